// Views of contiguous data: a pointer and a length, mutable or not. A mutable span can shrink to
// the length actually written (reduce_size), which is how callers learn the size of a result.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace chip {

template <class T>
class Span {
public:
    using pointer = T*;

    constexpr Span() : mData(nullptr), mDataLen(0) {}
    constexpr Span(pointer data, size_t length) : mData(data), mDataLen(length) {}
    template <size_t N>
    constexpr explicit Span(T (&array)[N]) : mData(array), mDataLen(N) {}
    // A span of const elements from a span of mutable ones.
    template <class U, typename = decltype(static_cast<T*>(static_cast<U*>(nullptr)))>
    constexpr Span(const Span<U>& other) : mData(other.data()), mDataLen(other.size()) {}

    constexpr pointer data() const { return mData; }
    constexpr size_t size() const { return mDataLen; }
    constexpr bool empty() const { return mDataLen == 0; }
    constexpr pointer begin() const { return mData; }
    constexpr pointer end() const { return mData + mDataLen; }
    T& operator[](size_t index) const { return mData[index]; }
    T& front() const { return mData[0]; }
    T& back() const { return mData[mDataLen - 1]; }

    // Byte-wise equality of content (lengths must match).
    template <class U>
    bool data_equal(const Span<U>& other) const {
        return mDataLen == other.size() && (mDataLen == 0 || memcmp(mData, other.data(), mDataLen * sizeof(T)) == 0);
    }

    Span SubSpan(size_t offset, size_t length) const { return Span(mData + offset, length); }
    Span SubSpan(size_t offset) const { return Span(mData + offset, mDataLen - offset); }

    // Shrinks the view; `length` must not exceed the current size.
    void reduce_size(size_t length) {
        if(length < mDataLen) {
            mDataLen = length;
        }
    }

private:
    pointer mData;
    size_t mDataLen;
};

// A span of exactly N elements (a fixed-size key, a public key).
template <class T, size_t N>
class FixedSpan {
public:
    constexpr FixedSpan() : mData(nullptr) {}
    constexpr explicit FixedSpan(T* data) : mData(data) {}
    constexpr FixedSpan(T (&array)[N]) : mData(array) {}
    constexpr T* data() const { return mData; }
    constexpr size_t size() const { return N; }
    constexpr operator Span<T>() const { return Span<T>(mData, N); }

private:
    T* mData;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
using CharSpan = Span<const char>;
using MutableCharSpan = Span<char>;
template <size_t N>
using FixedByteSpan = FixedSpan<const uint8_t, N>;

// The span of a NUL-terminated text, without the terminator.
inline CharSpan CharSpanFromNullTerminatedString(const char* text) {
    return text == nullptr ? CharSpan() : CharSpan(text, strlen(text));
}

// Copies `source` into `destination` and shrinks it to the copied length; buffer-too-small is
// reported as false with nothing copied.
inline bool CopySpanToMutableSpan(ByteSpan source, MutableByteSpan& destination) {
    if(source.size() > destination.size()) {
        return false;
    }
    if(!source.empty()) {
        memmove(destination.data(), source.data(), source.size());
    }
    destination.reduce_size(source.size());
    return true;
}

inline bool CopyCharSpanToMutableCharSpan(CharSpan source, MutableCharSpan& destination) {
    if(source.size() > destination.size()) {
        return false;
    }
    if(!source.empty()) {
        memmove(destination.data(), source.data(), source.size());
    }
    destination.reduce_size(source.size());
    return true;
}

}  // namespace chip
