// DER: a writer that builds nested elements in one buffer (the length of a constructed element
// is filled in when it ends) and a reader that walks elements without copying. Used for the
// X.509 form of certificates, certificate signing requests and ECDSA signatures.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace ASN1 {

// Universal tags.
enum : uint8_t {
    kASN1UniversalTag_Boolean = 0x01,
    kASN1UniversalTag_Integer = 0x02,
    kASN1UniversalTag_BitString = 0x03,
    kASN1UniversalTag_OctetString = 0x04,
    kASN1UniversalTag_Null = 0x05,
    kASN1UniversalTag_ObjectId = 0x06,
    kASN1UniversalTag_UTF8String = 0x0C,
    kASN1UniversalTag_Sequence = 0x10,
    kASN1UniversalTag_Set = 0x11,
    kASN1UniversalTag_PrintableString = 0x13,
    kASN1UniversalTag_IA5String = 0x16,
    kASN1UniversalTag_UTCTime = 0x17,
    kASN1UniversalTag_GeneralizedTime = 0x18,
};

enum : uint8_t {
    kASN1TagClass_Universal = 0x00,
    kASN1TagClass_Application = 0x40,
    kASN1TagClass_ContextSpecific = 0x80,
    kASN1TagClass_Private = 0xC0,
};
constexpr uint8_t kASN1Constructed = 0x20;

constexpr uint8_t kMaxConstructedDepth = 10;

// The error when DER does not hold what it should, or ends too early.
#define ASN1_ERROR_INVALID_ENCODING CHIP_SDK_ERROR(kASN1, 0x01)
#define ASN1_ERROR_OVERFLOW CHIP_SDK_ERROR(kASN1, 0x02)
#define ASN1_ERROR_UNSUPPORTED_ENCODING CHIP_SDK_ERROR(kASN1, 0x03)
#define ASN1_END CHIP_SDK_ERROR(kASN1, 0x04)
#define ASN1_ERROR_MAX_DEPTH_EXCEEDED CHIP_SDK_ERROR(kASN1, 0x05)
#define ASN1_ERROR_UNEXPECTED_TAG CHIP_SDK_ERROR(kASN1, 0x06)

class ASN1Writer {
public:
    void Init(uint8_t* buf, size_t maxLen);
    void Init(MutableByteSpan buf) { Init(buf.data(), buf.size()); }

    // `tag` is the whole identifier byte (class, constructed bit, number below 31).
    CHIP_ERROR PutValue(uint8_t tag, const uint8_t* value, size_t length);
    CHIP_ERROR PutInteger(int64_t value);
    // A non-negative integer from big-endian bytes (leading zeros dropped, a zero byte added
    // where the top bit is set).
    CHIP_ERROR PutPositiveIntegerBytes(ByteSpan bigEndian);
    CHIP_ERROR PutBoolean(bool value);
    CHIP_ERROR PutNull();
    CHIP_ERROR PutObjectId(ByteSpan encodedOid);
    CHIP_ERROR PutOctetString(ByteSpan value) { return PutValue(kASN1UniversalTag_OctetString, value.data(), value.size()); }
    CHIP_ERROR PutBitString(uint8_t unusedBits, ByteSpan value);
    // A BIT STRING of named bits (bit 0 first), with trailing zero bits removed as DER wants.
    CHIP_ERROR PutBitStringFlags(uint32_t flags);
    CHIP_ERROR PutString(uint8_t tag, const char* text, size_t length) {
        return PutValue(tag, reinterpret_cast<const uint8_t*>(text), length);
    }

    // Bytes that are DER already (a whole element), as they are.
    CHIP_ERROR PutRaw(ByteSpan der) { return Write(der.data(), der.size()); }

    CHIP_ERROR StartConstructedType(uint8_t tag);
    CHIP_ERROR EndConstructedType();
    // An OCTET STRING or BIT STRING (unused bits 0) that holds DER, as X.509 extensions and keys use.
    CHIP_ERROR StartEncapsulatedType(uint8_t tag);
    CHIP_ERROR EndEncapsulatedType() { return EndConstructedType(); }

    size_t GetLengthWritten() const { return mLength; }
    CHIP_ERROR Status() const { return mError; }

private:
    CHIP_ERROR Write(const uint8_t* data, size_t length);
    CHIP_ERROR WriteHead(uint8_t tag, size_t length);

    uint8_t* mBuf = nullptr;
    size_t mMaxLen = 0;
    size_t mLength = 0;
    // Where each open element's contents start; one length byte is reserved before them.
    size_t mOpen[kMaxConstructedDepth];
    uint8_t mDepth = 0;
    CHIP_ERROR mError;
};

class ASN1Reader {
public:
    void Init(const uint8_t* buf, size_t len);
    void Init(ByteSpan buf) { Init(buf.data(), buf.size()); }

    // The next element at this level; ASN1_END after the last.
    CHIP_ERROR Next();
    // Next, which must carry `tag` (ASN1_ERROR_UNEXPECTED_TAG otherwise).
    CHIP_ERROR Next(uint8_t tag);
    uint8_t GetTag() const { return mTag; }
    const uint8_t* GetValue() const { return mValue; }
    size_t GetValueLen() const { return mValueLen; }
    ByteSpan GetValueSpan() const { return ByteSpan(mValue, mValueLen); }
    // The whole current element, head included.
    ByteSpan GetElement() const { return ByteSpan(mElemStart, static_cast<size_t>(mValue + mValueLen - mElemStart)); }

    // Walks the current element's contents (constructed, or an OCTET/BIT STRING that holds DER).
    CHIP_ERROR EnterConstructedType();
    CHIP_ERROR EnterEncapsulatedType();
    CHIP_ERROR ExitConstructedType();

    CHIP_ERROR GetInteger(int64_t& value) const;
    // A non-negative INTEGER as big-endian bytes without its leading zero byte.
    CHIP_ERROR GetPositiveIntegerBytes(ByteSpan& value) const;

private:
    const uint8_t* mEnd = nullptr;
    const uint8_t* mNext = nullptr;
    const uint8_t* mElemStart = nullptr;
    const uint8_t* mValue = nullptr;
    size_t mValueLen = 0;
    uint8_t mTag = 0;
    bool mHaveElement = false;
    const uint8_t* mSavedEnd[kMaxConstructedDepth];
    const uint8_t* mSavedNext[kMaxConstructedDepth];
    uint8_t mDepth = 0;
};

}  // namespace ASN1
}  // namespace chip
