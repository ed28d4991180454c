// The QR code's payload: the fields packed from the least significant bit on, in Base-38 behind
// the "MT:" prefix.
#include <string.h>

#include "lib/support/CodeUtils.h"
#include "setup_payload/Base38Encode.h"
#include "setup_payload/QRCodeSetupPayloadGenerator.h"
#include "setup_payload/QRCodeSetupPayloadParser.h"

namespace chip {

namespace {

// Counts the characters of "MT:" without a terminator, because the prefix is copied with memcpy
// and compared with memcmp.
constexpr size_t kPrefixLength = 3;

// Appends the low `count` bits of `value`, lowest first, and moves `offset` on. It only ever sets
// bits, so the buffer must start zeroed and have room for them. For example, value 5 in 3 bits at
// offset 6 sets bit 6 of byte 0 and bit 0 of byte 1.
void PutBits(uint8_t* bits, size_t& offset, uint64_t value, size_t count) {
    for(size_t i = 0; i < count; i++) {
        if((value >> i) & 1) {
            bits[offset / 8] = static_cast<uint8_t>(bits[offset / 8] | (1u << (offset % 8)));
        }
        offset++;
    }
}

// The mirror of PutBits: the first bit read becomes bit 0 of the result. The widening cast comes
// before the shift so that a bit can land above bit 31.
uint64_t TakeBits(const uint8_t* bits, size_t& offset, size_t count) {
    uint64_t value = 0;
    for(size_t i = 0; i < count; i++) {
        value |= static_cast<uint64_t>((bits[offset / 8] >> (offset % 8)) & 1) << i;
        offset++;
    }
    return value;
}

}  // namespace

// On success outBuffer is shrunk to the text written, prefix included. With mAllowInvalidPayload
// set the validity check is skipped and the fields are packed as they are.
CHIP_ERROR QRCodeBasicSetupPayloadGenerator::payloadBase38Representation(MutableCharSpan& outBuffer) {
    if(!mAllowInvalidPayload && !mPayload.isValidQRCodePayload()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    uint8_t bits[kTotalPayloadDataSizeInBytes] = {};
    size_t offset = 0;
    // The format carries no field tags, so the order and widths here must stay the same as in
    // populatePayload.
    PutBits(bits, offset, mPayload.version, kVersionFieldLengthInBits);
    PutBits(bits, offset, mPayload.vendorID, kVendorIDFieldLengthInBits);
    PutBits(bits, offset, mPayload.productID, kProductIDFieldLengthInBits);
    PutBits(bits, offset, static_cast<uint8_t>(mPayload.commissioningFlow), kCommissioningFlowFieldLengthInBits);
    // Missing rendezvous information gets this far only with mAllowInvalidPayload, and is then
    // written as 0.
    uint8_t rendezvous =
        mPayload.rendezvousInformation.HasValue() ? mPayload.rendezvousInformation.Value().Raw() : 0;
    PutBits(bits, offset, rendezvous, kRendezvousInfoFieldLengthInBits);
    PutBits(bits, offset, mPayload.discriminator.GetLongValue(), kPayloadDiscriminatorFieldLengthInBits);
    PutBits(bits, offset, mPayload.setUpPINCode, kSetupPINCodeFieldLengthInBits);
    PutBits(bits, offset, 0, kPaddingFieldLengthInBits);

    // Strictly greater, so that at least one character is left for the Base-38 text after the
    // prefix.
    VerifyOrReturnError(outBuffer.size() > kPrefixLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(outBuffer.data(), kQRCodePrefix, kPrefixLength);
    MutableCharSpan rest = outBuffer.SubSpan(kPrefixLength);
    ReturnErrorOnFailure(base38Encode(ByteSpan(bits, sizeof(bits)), rest));
    outBuffer.reduce_size(kPrefixLength + rest.size());
    return CHIP_NO_ERROR;
}

// Decodes into a local payload and assigns outPayload as the last step, so a text that is refused
// leaves the caller's object unchanged.
CHIP_ERROR QRCodeSetupPayloadParser::populatePayload(SetupPayload& outPayload) {
    // The size is tested first so that memcmp never reads past a short text; a bare "MT:" is
    // refused as well.
    VerifyOrReturnError(mText.size() > kPrefixLength && memcmp(mText.data(), kQRCodePrefix, kPrefixLength) == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    CharSpan encoded = mText.SubSpan(kPrefixLength);
    // The payload of several devices is joined with '*'; only the first one is read here.
    for(size_t i = 0; i < encoded.size(); i++) {
        if(encoded[i] == '*') {
            encoded = encoded.SubSpan(0, i);
            break;
        }
    }
    uint8_t buffer[128];
    // Refuses a text longer than the encoding of the whole buffer before any decoding starts.
    VerifyOrReturnError(encoded.size() <= base38EncodedLength(sizeof(buffer)), CHIP_ERROR_INVALID_STRING_LENGTH);
    MutableByteSpan bytes(buffer, sizeof(buffer));
    ReturnErrorOnFailure(base38Decode(encoded, bytes));
    // The buffer is not initialised, so the fields may be read only once enough bytes have been
    // decoded. Bytes beyond the fixed part are accepted and left unread.
    VerifyOrReturnError(bytes.size() >= static_cast<size_t>(kTotalPayloadDataSizeInBytes), CHIP_ERROR_INVALID_ARGUMENT);

    SetupPayload payload;
    size_t offset = 0;
    payload.version = static_cast<uint8_t>(TakeBits(buffer, offset, kVersionFieldLengthInBits));
    payload.vendorID = static_cast<uint16_t>(TakeBits(buffer, offset, kVendorIDFieldLengthInBits));
    payload.productID = static_cast<uint16_t>(TakeBits(buffer, offset, kProductIDFieldLengthInBits));
    payload.commissioningFlow =
        static_cast<CommissioningFlow>(TakeBits(buffer, offset, kCommissioningFlowFieldLengthInBits));
    // Set even when the bits are 0, because isValidQRCodePayload refuses a payload whose
    // rendezvous information is absent.
    payload.rendezvousInformation.SetValue(RendezvousInformationFlags(
        static_cast<uint8_t>(TakeBits(buffer, offset, kRendezvousInfoFieldLengthInBits))));
    payload.discriminator.SetLongValue(
        static_cast<uint16_t>(TakeBits(buffer, offset, kPayloadDiscriminatorFieldLengthInBits)));
    payload.setUpPINCode = static_cast<uint32_t>(TakeBits(buffer, offset, kSetupPINCodeFieldLengthInBits));
    uint64_t padding = TakeBits(buffer, offset, kPaddingFieldLengthInBits);
    VerifyOrReturnError(padding == 0, CHIP_ERROR_INVALID_ARGUMENT);
    // Unlike the generator, the parser has no way to skip this check.
    VerifyOrReturnError(payload.isValidQRCodePayload(), CHIP_ERROR_INVALID_ARGUMENT);
    outPayload = payload;
    return CHIP_NO_ERROR;
}

}  // namespace chip
