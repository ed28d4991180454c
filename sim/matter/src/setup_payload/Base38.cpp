// Base-38 of the QR code's payload.
#include <string.h>

#include "lib/support/CodeUtils.h"
#include "setup_payload/Base38Encode.h"

namespace chip {

namespace {

const char kCodes[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr uint8_t kRadix = 38;
// Characters per chunk of 1, 2 and 3 bytes.
constexpr size_t kCharsPerChunk[] = {0, 2, 4, 5};
constexpr size_t kMaxBytesInChunk = 3;

// Returns the digit value 0 to 37, or -1. The zero character is excluded first because strchr
// would find the string's terminator and give 38.
int DecodeChar(char c) {
    const char* found = c == '\0' ? nullptr : strchr(kCodes, c);
    return found == nullptr ? -1 : static_cast<int>(found - kCodes);
}

}  // namespace

size_t base38EncodedLength(size_t bytes) {
    // Five bytes make one full chunk and a rest of two: 5 + 4 = 9 characters.
    return (bytes / kMaxBytesInChunk) * kCharsPerChunk[kMaxBytesInChunk] + kCharsPerChunk[bytes % kMaxBytesInChunk];
}

CHIP_ERROR base38Encode(ByteSpan in, MutableCharSpan& out) {
    size_t needed = base38EncodedLength(in.size());
    // Strictly greater, to leave room for the terminator, which the final size does not count.
    VerifyOrReturnError(out.size() > needed, CHIP_ERROR_BUFFER_TOO_SMALL);
    char* p = out.data();
    for(size_t offset = 0; offset < in.size(); offset += kMaxBytesInChunk) {
        size_t chunkBytes = in.size() - offset < kMaxBytesInChunk ? in.size() - offset : kMaxBytesInChunk;
        uint32_t value = 0;
        // The chunk's first byte is the lowest. Bytes 0x01 0x02 give 0x0201 = 513.
        for(size_t i = chunkBytes; i > 0; i--) {
            value = (value << 8) | in[offset + i - 1];
        }
        // The lowest digit comes first, and the count is fixed, so zeros pad the end: 513 = 13 *
        // 38 + 19 becomes "JD00".
        for(size_t i = 0; i < kCharsPerChunk[chunkBytes]; i++) {
            *p++ = kCodes[value % kRadix];
            value /= kRadix;
        }
    }
    *p = '\0';
    out.reduce_size(needed);
    return CHIP_NO_ERROR;
}

CHIP_ERROR base38Decode(CharSpan in, MutableByteSpan& out) {
    size_t fullChunks = in.size() / kCharsPerChunk[kMaxBytesInChunk];
    size_t rest = in.size() % kCharsPerChunk[kMaxBytesInChunk];
    size_t restBytes;
    if(rest == 0) {
        restBytes = 0;
    } else if(rest == kCharsPerChunk[1]) {
        restBytes = 1;
    } else if(rest == kCharsPerChunk[2]) {
        restBytes = 2;
    } else {
        // A rest of 1 or 3 characters matches no chunk size.
        return CHIP_ERROR_INVALID_STRING_LENGTH;
    }
    size_t bytes = fullChunks * kMaxBytesInChunk + restBytes;
    VerifyOrReturnError(out.size() >= bytes, CHIP_ERROR_BUFFER_TOO_SMALL);
    size_t written = 0;
    for(size_t offset = 0; offset < in.size();) {
        size_t chars = in.size() - offset >= kCharsPerChunk[kMaxBytesInChunk] ? kCharsPerChunk[kMaxBytesInChunk] : rest;
        size_t chunkBytes = chars == kCharsPerChunk[kMaxBytesInChunk] ? kMaxBytesInChunk : restBytes;
        uint64_t value = 0;
        // Runs backwards because the last character is the highest digit.
        for(size_t i = chars; i > 0; i--) {
            int digit = DecodeChar(in[offset + i - 1]);
            VerifyOrReturnError(digit >= 0, CHIP_ERROR_INVALID_INTEGER_VALUE);
            value = value * kRadix + static_cast<uint64_t>(digit);
        }
        // Five characters can express up to 79235167, but three bytes hold only 16777215, so
        // larger values are refused.
        VerifyOrReturnError(value < (1ull << (8 * chunkBytes)), CHIP_ERROR_INVALID_INTEGER_VALUE);
        for(size_t i = 0; i < chunkBytes; i++) {
            out[written++] = static_cast<uint8_t>(value >> (8 * i));
        }
        offset += chars;
    }
    out.reduce_size(written);
    return CHIP_NO_ERROR;
}

}  // namespace chip
