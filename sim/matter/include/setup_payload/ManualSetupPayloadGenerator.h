// The manual pairing code: decimal chunks of the short discriminator and the passcode (and the
// vendor and product ids for a non-standard commissioning flow), closed by a Verhoeff check
// digit: 11 digits, or 21 with the ids.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "setup_payload/SetupPayload.h"

namespace chip {

class ManualSetupPayloadGenerator {
public:
    explicit ManualSetupPayloadGenerator(const PayloadContents& payload) : mPayload(payload) {}
    // The digits with their NUL into `outBuffer`, which is shrunk to their count.
    CHIP_ERROR payloadDecimalStringRepresentation(MutableCharSpan& outBuffer);
    void SetAllowInvalidPayload(bool allow) { mAllowInvalidPayload = allow; }
    void SetForceShortCode(bool force) { mForceShortCode = force; }

private:
    PayloadContents mPayload;
    bool mAllowInvalidPayload = false;
    bool mForceShortCode = false;
};

}  // namespace chip
