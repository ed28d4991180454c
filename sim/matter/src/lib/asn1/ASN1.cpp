// DER writer and reader.
#include "lib/asn1/ASN1.h"

#include <string.h>

#include "lib/support/CodeUtils.h"

namespace chip {
namespace ASN1 {

namespace {

// Bytes taken by the length field itself: 1 for 127, 2 for 200, 3 for 300.
size_t LengthOfLength(size_t length) {
    if(length < 0x80) {
        return 1;
    }
    size_t n = 1;
    for(size_t v = length; v > 0; v >>= 8) {
        n++;
    }
    return n;
}

// Expects lengthOfLength from LengthOfLength. 300 is 0x012C and needs 3 bytes: the first is 0x80 |
// 2, then the value is filled in from the back, giving 82 01 2C.
void EncodeLength(uint8_t* p, size_t length, size_t lengthOfLength) {
    if(lengthOfLength == 1) {
        p[0] = static_cast<uint8_t>(length);
        return;
    }
    p[0] = static_cast<uint8_t>(0x80 | (lengthOfLength - 1));
    for(size_t i = lengthOfLength - 1; i > 0; i--) {
        p[i] = static_cast<uint8_t>(length);
        length >>= 8;
    }
}

}  // namespace

void ASN1Writer::Init(uint8_t* buf, size_t maxLen) {
    mBuf = buf;
    mMaxLen = maxLen;
    mLength = 0;
    mDepth = 0;
    mError = CHIP_NO_ERROR;
}

// All output passes through here apart from the length that EndConstructedType patches in. The
// first error sticks in mError and makes later writes fail until Init, so a skipped check cannot
// yield output with a gap.
CHIP_ERROR ASN1Writer::Write(const uint8_t* data, size_t length) {
    ReturnErrorOnFailure(mError);
    // mLength never exceeds mMaxLen, so the subtraction cannot wrap, whereas adding length to
    // mLength could.
    if(mBuf == nullptr || length > mMaxLen - mLength) {
        mError = ASN1_ERROR_OVERFLOW;
        return mError;
    }
    if(length > 0) {
        memmove(mBuf + mLength, data, length);
    }
    mLength += length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ASN1Writer::WriteHead(uint8_t tag, size_t length) {
    // One tag byte and up to nine for the length: a marker plus the eight bytes of a 64-bit
    // size_t.
    uint8_t head[1 + 9];
    size_t lol = LengthOfLength(length);
    head[0] = tag;
    EncodeLength(head + 1, length, lol);
    return Write(head, 1 + lol);
}

CHIP_ERROR ASN1Writer::PutValue(uint8_t tag, const uint8_t* value, size_t length) {
    ReturnErrorOnFailure(WriteHead(tag, length));
    return Write(value, length);
}

CHIP_ERROR ASN1Writer::PutInteger(int64_t value) {
    uint8_t bytes[8];
    for(int i = 0; i < 8; i++) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (56 - 8 * i));
    }
    // The shortest two's complement form: drop leading bytes that only repeat the sign.
    size_t start = 0;
    // 128 keeps one zero byte and becomes 00 80, since 80 alone would read as −128; −1 shrinks to
    // FF. Stopping at 7 leaves one byte for zero.
    while(start < 7 && ((bytes[start] == 0x00 && (bytes[start + 1] & 0x80) == 0) ||
                        (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0))) {
        start++;
    }
    return PutValue(kASN1UniversalTag_Integer, bytes + start, 8 - start);
}

// Takes an unsigned number of any size. The bytes 00 00 9A lose their zeros, then gain one back
// because the top bit of 9A would make the number negative: 02 02 00 9A. Empty input is written as
// zero.
CHIP_ERROR ASN1Writer::PutPositiveIntegerBytes(ByteSpan bigEndian) {
    size_t start = 0;
    while(start + 1 < bigEndian.size() && bigEndian[start] == 0) {
        start++;
    }
    if(bigEndian.empty()) {
        const uint8_t zero = 0;
        return PutValue(kASN1UniversalTag_Integer, &zero, 1);
    }
    bool pad = (bigEndian[start] & 0x80) != 0;
    ReturnErrorOnFailure(WriteHead(kASN1UniversalTag_Integer, bigEndian.size() - start + (pad ? 1 : 0)));
    if(pad) {
        const uint8_t zero = 0;
        ReturnErrorOnFailure(Write(&zero, 1));
    }
    return Write(bigEndian.data() + start, bigEndian.size() - start);
}

CHIP_ERROR ASN1Writer::PutBoolean(bool value) {
    const uint8_t byte = value ? 0xFF : 0x00;
    return PutValue(kASN1UniversalTag_Boolean, &byte, 1);
}

CHIP_ERROR ASN1Writer::PutNull() {
    return PutValue(kASN1UniversalTag_Null, nullptr, 0);
}

CHIP_ERROR ASN1Writer::PutObjectId(ByteSpan encodedOid) {
    return PutValue(kASN1UniversalTag_ObjectId, encodedOid.data(), encodedOid.size());
}

// unusedBits counts the padding bits at the end of the last byte; it is stored in front of the
// value and is part of the encoded length, hence the + 1.
CHIP_ERROR ASN1Writer::PutBitString(uint8_t unusedBits, ByteSpan value) {
    ReturnErrorOnFailure(WriteHead(kASN1UniversalTag_BitString, value.size() + 1));
    ReturnErrorOnFailure(Write(&unusedBits, 1));
    return Write(value.data(), value.size());
}

// Trailing zero bits are dropped, as DER asks for named bits. Flags 0x60 set bits 5 and 6, giving
// the byte 06 with one unused bit: 03 02 01 06. With no flags set, the string has no value bytes.
CHIP_ERROR ASN1Writer::PutBitStringFlags(uint32_t flags) {
    // Named bit i is the i-th bit from the top of the first byte.
    uint8_t bytes[4] = {};
    int highest = -1;
    for(int i = 0; i < 32; i++) {
        if(flags & (1u << i)) {
            bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (0x80 >> (i % 8)));
            highest = i;
        }
    }
    if(highest < 0) {
        return PutBitString(0, ByteSpan());
    }
    size_t length = static_cast<size_t>(highest / 8 + 1);
    uint8_t unused = static_cast<uint8_t>(7 - highest % 8);
    return PutBitString(unused, ByteSpan(bytes, length));
}

// The length is not known yet, so one byte is reserved for it and the offset of the contents is
// pushed on mOpen. EndConstructedType must be called once for each start, innermost first.
CHIP_ERROR ASN1Writer::StartConstructedType(uint8_t tag) {
    ReturnErrorOnFailure(mError);
    if(mDepth >= kMaxConstructedDepth) {
        mError = ASN1_ERROR_MAX_DEPTH_EXCEEDED;
        return mError;
    }
    const uint8_t head[2] = {tag, 0};
    ReturnErrorOnFailure(Write(head, sizeof(head)));
    mOpen[mDepth++] = mLength;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ASN1Writer::StartEncapsulatedType(uint8_t tag) {
    ReturnErrorOnFailure(StartConstructedType(tag));
    // The unused-bits byte is written after the offset was pushed, so EndConstructedType counts it
    // as part of the contents.
    if(tag == kASN1UniversalTag_BitString) {
        const uint8_t unusedBits = 0;
        return Write(&unusedBits, 1);
    }
    return CHIP_NO_ERROR;
}

// Fills in the length of the innermost open element. With 200 bytes of contents the field needs 2
// bytes, so the contents move up by one and 81 C8 is written from the reserved byte on. Offsets of
// outer elements lie before the moved bytes and stay valid.
CHIP_ERROR ASN1Writer::EndConstructedType() {
    ReturnErrorOnFailure(mError);
    VerifyOrReturnError(mDepth > 0, CHIP_ERROR_INCORRECT_STATE);
    size_t start = mOpen[--mDepth];
    size_t length = mLength - start;
    size_t lol = LengthOfLength(length);
    if(lol > 1) {
        // The reserved length byte is too short: move the contents up.
        if(lol - 1 > mMaxLen - mLength) {
            mError = ASN1_ERROR_OVERFLOW;
            return mError;
        }
        memmove(mBuf + start + lol - 1, mBuf + start, length);
        mLength += lol - 1;
    }
    EncodeLength(mBuf + start - 1, length, lol);
    return CHIP_NO_ERROR;
}

// The buffer is not copied, so it must outlive the reader and the spans taken from it. No element
// is current until Next succeeds.
void ASN1Reader::Init(const uint8_t* buf, size_t len) {
    mEnd = buf + len;
    mNext = buf;
    mElemStart = buf;
    mValue = buf;
    mValueLen = 0;
    mTag = 0;
    mHaveElement = false;
    mDepth = 0;
}

// Reads one head and steps over its value without descending into it. The members change only
// after the checks have passed, so a malformed element leaves the reader where it was.
CHIP_ERROR ASN1Reader::Next() {
    const uint8_t* p = mNext;
    if(p >= mEnd) {
        mHaveElement = false;
        return ASN1_END;
    }
    uint8_t tag = *p++;
    // Low five bits all set announce a tag number that continues in further bytes, which this
    // reader does not handle.
    VerifyOrReturnError((tag & 0x1F) != 0x1F, ASN1_ERROR_UNSUPPORTED_ENCODING);
    VerifyOrReturnError(p < mEnd, ASN1_ERROR_INVALID_ENCODING);
    size_t length = *p++;
    if(length & 0x80) {
        size_t count = length & 0x7F;
        // Definite lengths of up to four bytes, in their shortest form.
        VerifyOrReturnError(count >= 1 && count <= 4, ASN1_ERROR_UNSUPPORTED_ENCODING);
        VerifyOrReturnError(static_cast<size_t>(mEnd - p) >= count, ASN1_ERROR_INVALID_ENCODING);
        length = 0;
        for(size_t i = 0; i < count; i++) {
            length = (length << 8) | *p++;
        }
        VerifyOrReturnError(length >= 0x80, ASN1_ERROR_INVALID_ENCODING);
    }
    // Measured against mEnd, which is the end of the entered container, so a child cannot reach
    // past its parent.
    VerifyOrReturnError(length <= static_cast<size_t>(mEnd - p), ASN1_ERROR_INVALID_ENCODING);
    mElemStart = mNext;
    mTag = tag;
    mValue = p;
    mValueLen = length;
    mNext = p + length;
    mHaveElement = true;
    return CHIP_NO_ERROR;
}

// For a required element: reaching the end counts as an encoding error. An element with another
// tag has already been stepped over, so a second call does not test the same element again.
CHIP_ERROR ASN1Reader::Next(uint8_t tag) {
    CHIP_ERROR err = Next();
    if(err == ASN1_END) {
        return ASN1_ERROR_INVALID_ENCODING;
    }
    ReturnErrorOnFailure(err);
    return mTag == tag ? CHIP_NO_ERROR : ASN1_ERROR_UNEXPECTED_TAG;
}

// mNext already points behind the container, so saving it lets ExitConstructedType carry on there
// even if part of the contents was not read.
CHIP_ERROR ASN1Reader::EnterConstructedType() {
    VerifyOrReturnError(mHaveElement && (mTag & kASN1Constructed) != 0, ASN1_ERROR_INVALID_ENCODING);
    VerifyOrReturnError(mDepth < kMaxConstructedDepth, ASN1_ERROR_MAX_DEPTH_EXCEEDED);
    mSavedEnd[mDepth] = mEnd;
    mSavedNext[mDepth] = mNext;
    mDepth++;
    mEnd = mValue + mValueLen;
    mNext = mValue;
    mHaveElement = false;
    return CHIP_NO_ERROR;
}

// For DER wrapped inside an octet or bit string; ExitConstructedType leaves it too. A bit string
// must have no unused bits, and that leading count byte is skipped.
CHIP_ERROR ASN1Reader::EnterEncapsulatedType() {
    VerifyOrReturnError(mHaveElement && (mTag == kASN1UniversalTag_OctetString || mTag == kASN1UniversalTag_BitString),
                        ASN1_ERROR_INVALID_ENCODING);
    VerifyOrReturnError(mDepth < kMaxConstructedDepth, ASN1_ERROR_MAX_DEPTH_EXCEEDED);
    const uint8_t* start = mValue;
    if(mTag == kASN1UniversalTag_BitString) {
        VerifyOrReturnError(mValueLen >= 1 && mValue[0] == 0, ASN1_ERROR_INVALID_ENCODING);
        start++;
    }
    mSavedEnd[mDepth] = mEnd;
    mSavedNext[mDepth] = mNext;
    mDepth++;
    mEnd = mValue + mValueLen;
    mNext = start;
    mHaveElement = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ASN1Reader::ExitConstructedType() {
    VerifyOrReturnError(mDepth > 0, CHIP_ERROR_INCORRECT_STATE);
    mDepth--;
    mEnd = mSavedEnd[mDepth];
    mNext = mSavedNext[mDepth];
    mHaveElement = false;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ASN1Reader::GetInteger(int64_t& value) const {
    VerifyOrReturnError(mHaveElement && mTag == kASN1UniversalTag_Integer, ASN1_ERROR_UNEXPECTED_TAG);
    VerifyOrReturnError(mValueLen >= 1 && mValueLen <= 8, ASN1_ERROR_INVALID_ENCODING);
    // Starting from −1 extends the sign: FF 7F goes from −1 to −1 to −129. Starting from 0 would
    // give 65407.
    int64_t v = (mValue[0] & 0x80) ? -1 : 0;
    for(size_t i = 0; i < mValueLen; i++) {
        v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | mValue[i]);
    }
    value = v;
    return CHIP_NO_ERROR;
}

// Returns a view into the reader's buffer without the sign byte: 00 9A yields 9A. The number zero
// keeps its single 00, and negative numbers are refused.
CHIP_ERROR ASN1Reader::GetPositiveIntegerBytes(ByteSpan& value) const {
    VerifyOrReturnError(mHaveElement && mTag == kASN1UniversalTag_Integer, ASN1_ERROR_UNEXPECTED_TAG);
    VerifyOrReturnError(mValueLen >= 1 && (mValue[0] & 0x80) == 0, ASN1_ERROR_INVALID_ENCODING);
    // DER's minimal form: a leading zero only in front of a set top bit.
    VerifyOrReturnError(!(mValueLen > 1 && mValue[0] == 0 && (mValue[1] & 0x80) == 0), ASN1_ERROR_INVALID_ENCODING);
    if(mValue[0] == 0 && mValueLen > 1) {
        value = ByteSpan(mValue + 1, mValueLen - 1);
    } else {
        value = ByteSpan(mValue, mValueLen);
    }
    return CHIP_NO_ERROR;
}

}  // namespace ASN1
}  // namespace chip
