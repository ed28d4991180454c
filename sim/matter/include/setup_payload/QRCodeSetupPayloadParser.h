// Reads a QR code's text back into its payload (a commissioner's side; used by tests).
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "setup_payload/SetupPayload.h"

namespace chip {

class QRCodeSetupPayloadParser {
public:
    explicit QRCodeSetupPayloadParser(CharSpan text) : mText(text) {}
    // CHIP_ERROR_INVALID_ARGUMENT for a text without the "MT:" prefix or a payload that fails
    // the standard's checks; Base-38 errors as base38Decode reports them. Optional data after
    // the 88 bits is accepted and not interpreted.
    CHIP_ERROR populatePayload(SetupPayload& outPayload);

private:
    CharSpan mText;
};

class ManualSetupPayloadParser {
public:
    explicit ManualSetupPayloadParser(CharSpan digits) : mDigits(digits) {}
    // Hyphens and spaces are ignored. CHIP_ERROR_INVALID_STRING_LENGTH for a length other than
    // 11 or 21 digits, CHIP_ERROR_INTEGRITY_CHECK_FAILED for a wrong check digit,
    // CHIP_ERROR_INVALID_ARGUMENT for contents that fail the checks.
    CHIP_ERROR populatePayload(SetupPayload& outPayload);

private:
    CharSpan mDigits;
};

}  // namespace chip
