// Little-endian reading and writing over a byte buffer, with the bounds checked once per call:
// a reader past its end, or a writer past its room, stays failed and reports it at the end.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace chip {
namespace Encoding {

// Serialises integers to and from little-endian bytes through chained calls on a cursor. The
// writer and the reader each hold a caller's buffer, an offset and a success flag. A call that
// does not fit clears the flag and leaves the offset alone, and later calls then do nothing. A
// caller can therefore chain a whole message and test Fit or IsSuccess once before using the
// result.
class LittleEndianWriter {
public:
    LittleEndianWriter(uint8_t* buffer, size_t capacity) : mBuffer(buffer), mCapacity(capacity) {}
    LittleEndianWriter& Put8(uint8_t value) { return Put(value, 1); }
    LittleEndianWriter& Put16(uint16_t value) { return Put(value, 2); }
    LittleEndianWriter& Put32(uint32_t value) { return Put(value, 4); }
    LittleEndianWriter& Put64(uint64_t value) { return Put(value, 8); }
    LittleEndianWriter& PutBytes(const uint8_t* bytes, size_t length) {
        if(!Reserve(length)) return *this;
        // An empty input may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if(length > 0) memcpy(mBuffer + mLength, bytes, length);
        mLength += length;
        return *this;
    }
    bool Fit() const { return mFit; }
    size_t Needed() const { return mLength; }

private:
    LittleEndianWriter& Put(uint64_t value, size_t width) {
        if(!Reserve(width)) return *this;
        for(size_t i = 0; i < width; i++) {
            // Lowest byte first: 0x1234 with width 2 is stored as 0x34, then 0x12.
            mBuffer[mLength++] = static_cast<uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    bool Reserve(size_t length) {
        // mLength never exceeds mCapacity, so the subtraction cannot wrap, whereas mLength +
        // length could for a huge length.
        if(!mFit || length > mCapacity - mLength) {
            mFit = false;
            return false;
        }
        return true;
    }
    uint8_t* mBuffer;
    size_t mCapacity;
    size_t mLength = 0;
    bool mFit = true;
};

class LittleEndianReader {
public:
    LittleEndianReader(const uint8_t* buffer, size_t length) : mBuffer(buffer), mLength(length) {}
    LittleEndianReader& Read8(uint8_t* value) { return Read(value); }
    LittleEndianReader& Read16(uint16_t* value) { return Read(value); }
    LittleEndianReader& Read32(uint32_t* value) { return Read(value); }
    LittleEndianReader& Read64(uint64_t* value) { return Read(value); }
    // Points at the next `length` bytes and skips them.
    LittleEndianReader& Skip(size_t length, const uint8_t** at = nullptr) {
        if(!mOk || length > mLength - mOffset) {
            mOk = false;
            return *this;
        }
        if(at != nullptr) *at = mBuffer + mOffset;
        mOffset += length;
        return *this;
    }
    bool IsSuccess() const { return mOk; }
    size_t OctetsRead() const { return mOffset; }
    size_t Remaining() const { return mLength - mOffset; }

private:
    template <typename T>
    LittleEndianReader& Read(T* value) {
        // On failure the output is left unwritten, so an uninitialised variable stays so until
        // IsSuccess is checked.
        if(!mOk || sizeof(T) > mLength - mOffset) {
            mOk = false;
            return *this;
        }
        uint64_t result = 0;
        for(size_t i = 0; i < sizeof(T); i++) {
            result |= static_cast<uint64_t>(mBuffer[mOffset + i]) << (8 * i);
        }
        *value = static_cast<T>(result);
        mOffset += sizeof(T);
        return *this;
    }
    const uint8_t* mBuffer;
    size_t mLength;
    size_t mOffset = 0;
    bool mOk = true;
};

}  // namespace Encoding
}  // namespace chip
