// Matter TLV writer.
#include "lib/core/TLVWriter.h"

#include <string.h>

#include "lib/support/CodeUtils.h"

namespace chip {
namespace TLV {

namespace {

// Counterpart of ReadLittleEndian: 0x1234 with width 2 is stored as 0x34 0x12. Bytes above `width`
// are dropped, so the caller must choose a width that holds the value.
void WriteLittleEndian(uint8_t* p, uint64_t value, size_t width) {
    for(size_t i = 0; i < width; i++) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Picks the narrowest length field used here: 255 takes 1 byte, 256 takes 2 and 65536 takes 4.
size_t LengthWidth(size_t len) {
    if(len <= 0xFF) {
        return 1;
    }
    if(len <= 0xFFFF) {
        return 2;
    }
    return 4;
}

TLVElementType StringType(TLVElementType oneByteType, size_t width) {
    // Relies on the enumerators for 1, 2 and 4 length bytes following each other, which makes the
    // offsets 0, 1 and 2.
    int8_t base = static_cast<int8_t>(oneByteType);
    switch(width) {
    case 1:
        return oneByteType;
    case 2:
        return static_cast<TLVElementType>(base + 1);
    default:
        return static_cast<TLVElementType>(base + 2);
    }
}

}  // namespace

// The buffer stays the caller's. From here on mLenWritten + mReserved never exceeds mMaxLen, and
// the subtractions in WriteData and ReserveBuffer depend on that.
void TLVWriter::Init(uint8_t* buf, size_t maxLen) {
    mBuf = buf;
    mMaxLen = maxLen;
    mLenWritten = 0;
    mReserved = 0;
    mContainerType = kTLVType_NotSpecified;
    mDepth = 0;
    ImplicitProfileId = kProfileIdNotSpecified;
}

CHIP_ERROR TLVWriter::WriteElementHead(TLVElementType type, Tag tag, uint64_t lenOrVal, size_t valueBytes) {
    TLVTagControl control = TagControlFor(tag, ImplicitProfileId);
    bool anonymous = control == TLVTagControl::Anonymous;
    bool context = control == TLVTagControl::ContextSpecific;
    // The end marker is exempt because it is anonymous even inside a structure, where members must
    // be tagged.
    if(type != TLVElementType::EndOfContainer &&
       ((mContainerType == kTLVType_NotSpecified && context) || (mContainerType == kTLVType_Array && !anonymous) ||
        (mContainerType == kTLVType_Structure && anonymous))) {
        return CHIP_ERROR_INVALID_TLV_TAG;
    }
    // Sized for the longest head: the control byte, an 8-byte tag and an 8-byte value. Building it
    // here and writing it in one go means that a head that does not fit leaves nothing behind.
    uint8_t head[1 + 8 + 8];
    size_t n = 0;
    head[n++] = static_cast<uint8_t>(static_cast<uint8_t>(control) | static_cast<uint8_t>(type));
    uint32_t number = TagNumFromTag(tag);
    uint32_t profile = ProfileIdFromTag(tag);
    switch(control) {
    case TLVTagControl::Anonymous:
        break;
    case TLVTagControl::ContextSpecific:
        head[n++] = static_cast<uint8_t>(number);
        break;
    case TLVTagControl::CommonProfile_2Bytes:
    case TLVTagControl::ImplicitProfile_2Bytes:
        WriteLittleEndian(head + n, number, 2);
        n += 2;
        break;
    case TLVTagControl::CommonProfile_4Bytes:
    case TLVTagControl::ImplicitProfile_4Bytes:
        WriteLittleEndian(head + n, number, 4);
        n += 4;
        break;
    case TLVTagControl::FullyQualified_6Bytes:
    case TLVTagControl::FullyQualified_8Bytes:
        // The vendor is the high half of the profile id and goes first, as ReadTag expects.
        WriteLittleEndian(head + n, profile >> 16, 2);
        WriteLittleEndian(head + n + 2, profile & 0xFFFF, 2);
        n += 4;
        if(control == TLVTagControl::FullyQualified_6Bytes) {
            WriteLittleEndian(head + n, number, 2);
            n += 2;
        } else {
            WriteLittleEndian(head + n, number, 4);
            n += 4;
        }
        break;
    }
    WriteLittleEndian(head + n, lenOrVal, valueBytes);
    n += valueBytes;
    return WriteData(head, n);
}

CHIP_ERROR TLVWriter::WriteData(const uint8_t* data, size_t len) {
    if(mBuf == nullptr) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    // Reserved bytes count as used, so ordinary writes fail before they reach them.
    if(len > mMaxLen - mReserved - mLenWritten) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    if(len > 0) {
        // memmove permits `data` to overlap the output buffer. The length test above allows a null
        // pointer for empty data.
        memmove(mBuf + mLenWritten, data, len);
    }
    mLenWritten += len;
    return CHIP_NO_ERROR;
}

// Uses the smallest width that holds the value: -1 becomes the Int8 byte 0xFF, while 200 exceeds
// 127 and becomes the Int16 bytes 0xC8 0x00. Cutting the two's complement value to its low bytes
// keeps the sign, which GetSigned restores.
CHIP_ERROR TLVWriter::PutSigned(Tag tag, int64_t value) {
    if(value >= INT8_MIN && value <= INT8_MAX) {
        return WriteElementHead(TLVElementType::Int8, tag, static_cast<uint64_t>(value), 1);
    }
    if(value >= INT16_MIN && value <= INT16_MAX) {
        return WriteElementHead(TLVElementType::Int16, tag, static_cast<uint64_t>(value), 2);
    }
    if(value >= INT32_MIN && value <= INT32_MAX) {
        return WriteElementHead(TLVElementType::Int32, tag, static_cast<uint64_t>(value), 4);
    }
    return WriteElementHead(TLVElementType::Int64, tag, static_cast<uint64_t>(value), 8);
}

// Unsigned values get one more bit than signed ones at each width, so 200 still takes one byte
// here and 300 takes two.
CHIP_ERROR TLVWriter::PutUnsigned(Tag tag, uint64_t value) {
    if(value <= UINT8_MAX) {
        return WriteElementHead(TLVElementType::UInt8, tag, value, 1);
    }
    if(value <= UINT16_MAX) {
        return WriteElementHead(TLVElementType::UInt16, tag, value, 2);
    }
    if(value <= UINT32_MAX) {
        return WriteElementHead(TLVElementType::UInt32, tag, value, 4);
    }
    return WriteElementHead(TLVElementType::UInt64, tag, value, 8);
}

CHIP_ERROR TLVWriter::Put(Tag tag, float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return WriteElementHead(TLVElementType::FloatingPointNumber32, tag, bits, 4);
}

CHIP_ERROR TLVWriter::Put(Tag tag, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return WriteElementHead(TLVElementType::FloatingPointNumber64, tag, bits, 8);
}

CHIP_ERROR TLVWriter::PutBoolean(Tag tag, bool value) {
    return WriteElementHead(value ? TLVElementType::BooleanTrue : TLVElementType::BooleanFalse, tag, 0, 0);
}

CHIP_ERROR TLVWriter::PutNull(Tag tag) {
    return WriteElementHead(TLVElementType::Null, tag, 0, 0);
}

CHIP_ERROR TLVWriter::PutBytes(Tag tag, const uint8_t* data, size_t len) {
    VerifyOrReturnError(data != nullptr || len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    size_t width = LengthWidth(len);
    // Remembered so that a failure in the data can take back the head, which would otherwise
    // announce bytes that never follow.
    size_t start = mLenWritten;
    ReturnErrorOnFailure(WriteElementHead(StringType(TLVElementType::ByteString_1ByteLength, width), tag, len, width));
    CHIP_ERROR err = WriteData(data, len);
    if(!err.IsSuccess()) {
        mLenWritten = start;
    }
    return err;
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text) {
    VerifyOrReturnError(text != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return PutString(tag, text, strlen(text));
}

CHIP_ERROR TLVWriter::PutString(Tag tag, const char* text, size_t len) {
    VerifyOrReturnError(text != nullptr || len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    size_t width = LengthWidth(len);
    size_t start = mLenWritten;
    ReturnErrorOnFailure(WriteElementHead(StringType(TLVElementType::UTF8String_1ByteLength, width), tag, len, width));
    CHIP_ERROR err = WriteData(reinterpret_cast<const uint8_t*>(text), len);
    if(!err.IsSuccess()) {
        mLenWritten = start;
    }
    return err;
}

CHIP_ERROR TLVWriter::StartContainer(Tag tag, TLVType containerType, TLVType& outerContainerType) {
    VerifyOrReturnError(TLVTypeIsContainer(containerType), CHIP_ERROR_WRONG_TLV_TYPE);
    // The cast needs container types to have the same numbers as their element types. The head is
    // written while mContainerType still names the parent, because the parent decides which tags
    // are allowed. The caller keeps the old type for EndContainer.
    ReturnErrorOnFailure(WriteElementHead(static_cast<TLVElementType>(containerType), tag, 0, 0));
    outerContainerType = mContainerType;
    mContainerType = containerType;
    mDepth++;
    return CHIP_NO_ERROR;
}

// The end marker takes one byte, and if it does not fit the container stays open. Passing back the
// wrong outer type would apply the wrong tag rules to the elements that follow.
CHIP_ERROR TLVWriter::EndContainer(TLVType outerContainerType) {
    VerifyOrReturnError(mDepth > 0 && TLVTypeIsContainer(mContainerType), CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(WriteElementHead(TLVElementType::EndOfContainer, AnonymousTag(), 0, 0));
    mContainerType = outerContainerType;
    mDepth--;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::CopyElement(TLVReader& reader) {
    return CopyElement(reader.GetTag(), reader);
}

// Writes the reader's current element under a new tag without decoding it. Everything after the
// old tag is copied byte for byte, including a container's members and its end marker.
CHIP_ERROR TLVWriter::CopyElement(Tag tag, TLVReader& reader) {
    TLVElementType type = reader.GetElementType();
    VerifyOrReturnError(type != TLVElementType::NotSpecified, CHIP_ERROR_INCORRECT_STATE);
    // The element's bytes after its head, up to its end.
    const uint8_t* start = reader.GetElementStart();
    // Skipping on a copy finds the end of the element and leaves the caller's reader where it was.
    TLVReader probe = reader;
    ReturnErrorOnFailure(probe.Skip());
    const uint8_t* end = probe.GetReadPoint();
    // The original head: its value or string length follows the tag.
    TLVTagControl control = static_cast<TLVTagControl>(start[0] & kTLVTagControlMask);
    size_t tagSize = 0;
    switch(control) {
    case TLVTagControl::Anonymous:
        break;
    case TLVTagControl::ContextSpecific:
        tagSize = 1;
        break;
    case TLVTagControl::CommonProfile_2Bytes:
    case TLVTagControl::ImplicitProfile_2Bytes:
        tagSize = 2;
        break;
    case TLVTagControl::CommonProfile_4Bytes:
    case TLVTagControl::ImplicitProfile_4Bytes:
        tagSize = 4;
        break;
    case TLVTagControl::FullyQualified_6Bytes:
        tagSize = 6;
        break;
    case TLVTagControl::FullyQualified_8Bytes:
        tagSize = 8;
        break;
    }
    // For a context-tagged UInt16 this is start + 2, and two value bytes follow. A string's length
    // field is part of the copied range.
    const uint8_t* valueStart = start + 1 + tagSize;
    size_t before = mLenWritten;
    // No value is passed, because the value or length bytes come with the raw copy below.
    CHIP_ERROR err = WriteElementHead(type, tag, 0, 0);
    if(err.IsSuccess()) {
        err = WriteData(valueStart, static_cast<size_t>(end - valueStart));
    }
    if(!err.IsSuccess()) {
        mLenWritten = before;
    }
    return err;
}

// The bytes are neither parsed nor checked against the tag rules, and the nesting depth does not
// change, so they should hold complete elements.
CHIP_ERROR TLVWriter::PutPreEncoded(const uint8_t* data, size_t len) {
    return WriteData(data, len);
}

CHIP_ERROR TLVWriter::Finalize() {
    VerifyOrReturnError(mDepth == 0, CHIP_ERROR_TLV_CONTAINER_OPEN);
    return CHIP_NO_ERROR;
}

// Holds back space for something written later. The caller must release it with UnreserveBuffer
// before writing, as WriteData will not touch it.
CHIP_ERROR TLVWriter::ReserveBuffer(size_t len) {
    VerifyOrReturnError(len <= mMaxLen - mLenWritten - mReserved, CHIP_ERROR_BUFFER_TOO_SMALL);
    mReserved += len;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVWriter::UnreserveBuffer(size_t len) {
    VerifyOrReturnError(len <= mReserved, CHIP_ERROR_INCORRECT_STATE);
    mReserved -= len;
    return CHIP_NO_ERROR;
}

}  // namespace TLV
}  // namespace chip
