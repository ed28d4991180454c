// The manual pairing code. Digits from the left: one digit with the "ids present" bit (value 4)
// and the short discriminator's upper two bits; five digits with its lower two bits (above bit
// 13) and the passcode's lower 14 bits; four digits with the passcode's upper 13 bits; for a
// non-standard flow the vendor id and the product id in five digits each; the check digit.
#include <string.h>

#include "lib/support/CodeUtils.h"
#include "setup_payload/ManualSetupPayloadGenerator.h"
#include "setup_payload/QRCodeSetupPayloadParser.h"
#include "setup_payload/Verhoeff.h"

namespace chip {

namespace {

constexpr size_t kShortCodeLength = 11;
constexpr size_t kLongCodeLength = 21;
constexpr uint32_t kVidPidPresentBit = 1u << 2;
constexpr int kPinLowBits = 14;

// Fills from the right, so short values get leading zeros: 1 in four digits is "0001". No
// terminator is added.
void PutDecimal(char* out, uint32_t value, size_t digits) {
    for(size_t i = digits; i > 0; i--) {
        out[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

bool TakeDecimal(const char* text, size_t digits, uint32_t& value) {
    value = 0;
    for(size_t i = 0; i < digits; i++) {
        if(text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return true;
}

}  // namespace

CHIP_ERROR ManualSetupPayloadGenerator::payloadDecimalStringRepresentation(MutableCharSpan& outBuffer) {
    if(!mAllowInvalidPayload && !mPayload.isValidManualCode()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    // A forced short code leaves the ids out even for a non-standard flow.
    bool withIds = !mForceShortCode && mPayload.commissioningFlow != CommissioningFlow::kStandard;
    size_t length = withIds ? kLongCodeLength : kShortCodeLength;
    VerifyOrReturnError(outBuffer.size() > length, CHIP_ERROR_BUFFER_TOO_SMALL);

    uint32_t shortDiscriminator = mPayload.discriminator.GetShortValue();
    uint32_t pin = mPayload.setUpPINCode;
    // Discriminator 10 is binary 1010: its upper bits give 2 here, or 6 with the ids bit.
    uint32_t chunk1 = (withIds ? kVidPidPresentBit : 0) | (shortDiscriminator >> 2);
    // For discriminator 10 and passcode 20000 this is (2 << 14) + 3616 = 36384, and the next chunk
    // is 1, so the code begins 2 36384 0001.
    uint32_t chunk2 = ((shortDiscriminator & 0x3) << kPinLowBits) | (pin & ((1u << kPinLowBits) - 1));
    uint32_t chunk3 = pin >> kPinLowBits;

    char* p = outBuffer.data();
    PutDecimal(p, chunk1, 1);
    PutDecimal(p + 1, chunk2, 5);
    PutDecimal(p + 6, chunk3, 4);
    size_t n = 10;
    if(withIds) {
        PutDecimal(p + n, mPayload.vendorID, 5);
        PutDecimal(p + n + 5, mPayload.productID, 5);
        n += 10;
    }
    // The check digit covers all digits before it, ids included.
    p[n] = Verhoeff10::ComputeCheckChar(p, n);
    p[n + 1] = '\0';
    outBuffer.reduce_size(n + 1);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ManualSetupPayloadParser::populatePayload(SetupPayload& outPayload) {
    char digits[kLongCodeLength + 1];
    size_t n = 0;
    for(size_t i = 0; i < mDigits.size(); i++) {
        char c = mDigits[i];
        if(c == '-' || c == ' ') {
            continue;
        }
        // Tested before storing, so separators are free but a 22nd other character is refused.
        VerifyOrReturnError(n < kLongCodeLength, CHIP_ERROR_INVALID_STRING_LENGTH);
        digits[n++] = c;
    }
    VerifyOrReturnError(n == kShortCodeLength || n == kLongCodeLength, CHIP_ERROR_INVALID_STRING_LENGTH);
    for(size_t i = 0; i < n; i++) {
        VerifyOrReturnError(digits[i] >= '0' && digits[i] <= '9', CHIP_ERROR_INVALID_INTEGER_VALUE);
    }
    VerifyOrReturnError(Verhoeff10::ValidateCheckChar(digits, n), CHIP_ERROR_INTEGRITY_CHECK_FAILED);

    uint32_t chunk1, chunk2, chunk3;
    // The results need no check, as every character was found to be a digit above.
    TakeDecimal(digits, 1, chunk1);
    TakeDecimal(digits + 1, 5, chunk2);
    TakeDecimal(digits + 6, 4, chunk3);
    bool withIds = (chunk1 & kVidPidPresentBit) != 0;
    // The first digit and the length have to agree on whether ids are present.
    VerifyOrReturnError(withIds == (n == kLongCodeLength), CHIP_ERROR_INVALID_ARGUMENT);
    // Five digits reach 99999 and four reach 9999, beyond the 16 and 13 bits they stand for.
    VerifyOrReturnError(chunk2 < (1u << 16) && chunk3 < (1u << 13), CHIP_ERROR_INVALID_INTEGER_VALUE);

    SetupPayload payload;
    // Reverses the split: first digit 2 and chunk 36384 give (2 << 2) | 2 = 10.
    payload.discriminator.SetShortValue(static_cast<uint8_t>(((chunk1 & 0x3) << 2) | (chunk2 >> kPinLowBits)));
    payload.setUpPINCode = (chunk3 << kPinLowBits) | (chunk2 & ((1u << kPinLowBits) - 1));
    if(withIds) {
        uint32_t vendor, product;
        TakeDecimal(digits + 10, 5, vendor);
        TakeDecimal(digits + 15, 5, product);
        VerifyOrReturnError(vendor <= 0xFFFF && product <= 0xFFFF, CHIP_ERROR_INVALID_INTEGER_VALUE);
        payload.vendorID = static_cast<uint16_t>(vendor);
        payload.productID = static_cast<uint16_t>(product);
        // The code shows only that the flow is not standard, so kCustom is set for any code with
        // ids.
        payload.commissioningFlow = CommissioningFlow::kCustom;
    }
    // The caller's payload is assigned only after this last check, so a refused code leaves it
    // unchanged.
    VerifyOrReturnError(payload.isValidManualCode(), CHIP_ERROR_INVALID_ARGUMENT);
    outPayload = payload;
    return CHIP_NO_ERROR;
}

}  // namespace chip
