// The QR code's text: "MT:" and the Base-38 form of the 88-bit payload (version, vendor id,
// product id, commissioning flow, discovery capabilities, discriminator, passcode, padding,
// packed from the least significant bit of the first byte on).
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "setup_payload/SetupPayload.h"

namespace chip {

class QRCodeBasicSetupPayloadGenerator {
public:
    explicit QRCodeBasicSetupPayloadGenerator(const PayloadContents& payload, bool allowInvalidPayload = false)
        : mPayload(payload), mAllowInvalidPayload(allowInvalidPayload) {}
    // The text with its NUL into `outBuffer`, which is shrunk to the text's length. Invalid
    // contents: CHIP_ERROR_INVALID_ARGUMENT; too small a buffer: CHIP_ERROR_BUFFER_TOO_SMALL.
    CHIP_ERROR payloadBase38Representation(MutableCharSpan& outBuffer);

private:
    PayloadContents mPayload;
    bool mAllowInvalidPayload;
};

class QRCodeSetupPayloadGenerator {
public:
    explicit QRCodeSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}
    CHIP_ERROR payloadBase38Representation(MutableCharSpan& outBuffer) {
        return QRCodeBasicSetupPayloadGenerator(mPayload, mAllowInvalidPayload).payloadBase38Representation(outBuffer);
    }
    void SetAllowInvalidPayload(bool allow) { mAllowInvalidPayload = allow; }

private:
    SetupPayload mPayload;
    bool mAllowInvalidPayload = false;
};

}  // namespace chip
