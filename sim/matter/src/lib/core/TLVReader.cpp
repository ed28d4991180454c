// Matter TLV reader.
#include "lib/core/TLVReader.h"

#include <string.h>

#include "lib/support/CodeUtils.h"

namespace chip {
namespace TLV {

namespace {

// Assembles `width` bytes with the least significant first, so the result depends neither on the
// CPU's byte order nor on `p` being aligned. The bytes 0x34 0x12 with width 2 give 0x1234. Width 0
// reads nothing and gives 0, which ScanHead relies on for elements without a value field. Width
// must not exceed 8, and the caller must have checked that the bytes exist.
uint64_t ReadLittleEndian(const uint8_t* p, size_t width) {
    uint64_t value = 0;
    for(size_t i = 0; i < width; i++) {
        // The cast comes before the shift because a plain uint8_t would be promoted to int, where
        // the larger shifts of a wide value are undefined.
        value |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return value;
}

// ScanHead uses this size for its bounds check and ReadTag uses it to step over the tag, so both
// must get the same number. A fully qualified tag is 2 bytes of vendor, 2 of profile and then 2 or
// 4 of tag number, hence 6 or 8.
size_t TagSize(TLVTagControl control) {
    switch(control) {
    case TLVTagControl::Anonymous:
        return 0;
    case TLVTagControl::ContextSpecific:
        return 1;
    case TLVTagControl::CommonProfile_2Bytes:
    case TLVTagControl::ImplicitProfile_2Bytes:
        return 2;
    case TLVTagControl::CommonProfile_4Bytes:
    case TLVTagControl::ImplicitProfile_4Bytes:
        return 4;
    case TLVTagControl::FullyQualified_6Bytes:
        return 6;
    case TLVTagControl::FullyQualified_8Bytes:
        return 8;
    }
    return 0;
}

// Bytes that follow the tag in the element head: the value of a fixed-size element, the length
// field of a string; 0 for the others.
size_t HeadValueSize(TLVElementType type) {
    // For a string this is the width of the length field and not of the data. Booleans, null and
    // containers reach the default: a boolean's value is in the type itself, and a container's
    // members are elements of their own.
    switch(type) {
    case TLVElementType::Int8:
    case TLVElementType::UInt8:
    case TLVElementType::UTF8String_1ByteLength:
    case TLVElementType::ByteString_1ByteLength:
        return 1;
    case TLVElementType::Int16:
    case TLVElementType::UInt16:
    case TLVElementType::UTF8String_2ByteLength:
    case TLVElementType::ByteString_2ByteLength:
        return 2;
    case TLVElementType::Int32:
    case TLVElementType::UInt32:
    case TLVElementType::FloatingPointNumber32:
    case TLVElementType::UTF8String_4ByteLength:
    case TLVElementType::ByteString_4ByteLength:
        return 4;
    case TLVElementType::Int64:
    case TLVElementType::UInt64:
    case TLVElementType::FloatingPointNumber64:
    case TLVElementType::UTF8String_8ByteLength:
    case TLVElementType::ByteString_8ByteLength:
        return 8;
    default:
        return 0;
    }
}

// Only the upper bound is tested, so this relies on EndOfContainer being the highest element type.
bool IsValidElementType(uint8_t type) {
    return type <= static_cast<uint8_t>(TLVElementType::EndOfContainer);
}

// The range test needs the string enumerators to stay contiguous, from the first UTF-8 form to the
// last byte string form.
bool IsString(TLVElementType type) {
    return type >= TLVElementType::UTF8String_1ByteLength && type <= TLVElementType::ByteString_8ByteLength;
}

bool IsContainer(TLVElementType type) {
    return type == TLVElementType::Structure || type == TLVElementType::Array || type == TLVElementType::List;
}

// The head of the element at `p`: its type, tag form and value or string length; `next` is the
// first byte after the head (for strings: their data).
CHIP_ERROR ScanHead(const uint8_t* p, const uint8_t* end, TLVElementType& type, TLVTagControl& tagControl,
                    uint64_t& lenOrVal, const uint8_t*& next) {
    // Empty input counts as an underrun here. ReadElement therefore tests for the regular end of
    // the input before it calls this.
    if(p >= end) {
        return CHIP_ERROR_TLV_UNDERRUN;
    }
    uint8_t control = *p++;
    uint8_t typeBits = control & kTLVTypeMask;
    if(!IsValidElementType(typeBits)) {
        return CHIP_ERROR_INVALID_TLV_ELEMENT;
    }
    type = static_cast<TLVElementType>(typeBits);
    tagControl = static_cast<TLVTagControl>(control & kTLVTagControlMask);
    size_t tagSize = TagSize(tagControl);
    size_t valueSize = HeadValueSize(type);
    // One comparison covers the tag and the value field, so neither the reads below nor a later
    // ReadTag over the same bytes can pass `end`. A context-tagged UInt32, for example, needs 1 +
    // 4 = 5 bytes after the control byte.
    if(static_cast<size_t>(end - p) < tagSize + valueSize) {
        return CHIP_ERROR_TLV_UNDERRUN;
    }
    if(type == TLVElementType::EndOfContainer && tagControl != TLVTagControl::Anonymous) {
        return CHIP_ERROR_INVALID_TLV_ELEMENT;
    }
    p += tagSize;
    lenOrVal = ReadLittleEndian(p, valueSize);
    p += valueSize;
    // String data must lie wholly inside the buffer before the head is accepted. SkipData,
    // SkipContainers and GetBytes use the length without another check because of this. The
    // comparison is made in 64 bits, so an 8-byte length is not cut down before it is tested.
    if(IsString(type) && lenOrVal > static_cast<uint64_t>(end - p)) {
        return CHIP_ERROR_TLV_UNDERRUN;
    }
    // `next` is set only on success, while the other outputs may already have been written when an
    // error is returned.
    next = p;
    return CHIP_NO_ERROR;
}

// Moves `p` past the end-of-container element that closes the `depth` containers `p` is in,
// without recursion (the depth of nesting is the input's choice).
CHIP_ERROR SkipContainers(const uint8_t*& p, const uint8_t* end, uint32_t depth) {
    // With depth 1, the input Structure, Int8, EndOfContainer, EndOfContainer takes the depth
    // through 2, 2, 1 and 0. Each pass consumes at least a control byte, so the loop ends with
    // depth 0 or an error from ScanHead. Nested tags are only measured, neither decoded nor
    // checked for placement.
    while(depth > 0) {
        TLVElementType type;
        TLVTagControl tagControl;
        uint64_t lenOrVal;
        const uint8_t* next;
        ReturnErrorOnFailure(ScanHead(p, end, type, tagControl, lenOrVal, next));
        if(type == TLVElementType::EndOfContainer) {
            depth--;
        } else if(IsContainer(type)) {
            depth++;
        } else if(IsString(type)) {
            // String data has to be stepped over as a block; otherwise its bytes would be parsed
            // as elements and one of them could pass for an end of container.
            next += lenOrVal;
        }
        p = next;
    }
    return CHIP_NO_ERROR;
}

}  // namespace

// Chooses the encoded form from the kind of tag and the size of its number: 0xFFFF still fits the
// 2-byte form, 0x10000 needs 4 bytes. The common profile is tested before the implicit one, so its
// form wins if both ids are equal.
TLVTagControl TagControlFor(Tag tag, uint32_t implicitProfileId) {
    if(tag == AnonymousTag()) {
        return TLVTagControl::Anonymous;
    }
    if(IsContextTag(tag)) {
        return TLVTagControl::ContextSpecific;
    }
    uint32_t profile = ProfileIdFromTag(tag);
    uint32_t number = TagNumFromTag(tag);
    if(profile == kCommonProfileId) {
        return number <= 0xFFFF ? TLVTagControl::CommonProfile_2Bytes : TLVTagControl::CommonProfile_4Bytes;
    }
    // kProfileIdNotSpecified stands for "no implicit profile". Without the first test, a tag
    // carrying that id would get an implicit form, which ReadTag refuses when no profile is set.
    if(implicitProfileId != kProfileIdNotSpecified && profile == implicitProfileId) {
        return number <= 0xFFFF ? TLVTagControl::ImplicitProfile_2Bytes : TLVTagControl::ImplicitProfile_4Bytes;
    }
    return number <= 0xFFFF ? TLVTagControl::FullyQualified_6Bytes : TLVTagControl::FullyQualified_8Bytes;
}

// The reader keeps pointers into `data` and copies nothing, so the buffer must outlive the reader
// and the spans taken from it. No element is current until Next succeeds. ImplicitProfileId is
// reset too, so a caller has to set it after this call.
void TLVReader::Init(const uint8_t* data, size_t dataLen) {
    mBufStart = data;
    mBufEnd = data + dataLen;
    mReadPoint = data;
    mElemStart = data;
    mElemTag = AnonymousTag();
    mElemLenOrVal = 0;
    mElemType = TLVElementType::NotSpecified;
    mContainerType = kTLVType_NotSpecified;
    mContainerEnded = false;
    ImplicitProfileId = kProfileIdNotSpecified;
}

bool TLVReader::IsContainerElement() const {
    return IsContainer(mElemType);
}

bool TLVReader::IsStringElement() const {
    return IsString(mElemType);
}

// Folds the encoded widths into one kind of value, so Int8 and Int64 both count as signed
// integers. With no current element, as before the first Next or after Skip, the result is
// kTLVType_NotSpecified.
TLVType TLVReader::GetType() const {
    switch(mElemType) {
    case TLVElementType::Int8:
    case TLVElementType::Int16:
    case TLVElementType::Int32:
    case TLVElementType::Int64:
        return kTLVType_SignedInteger;
    case TLVElementType::UInt8:
    case TLVElementType::UInt16:
    case TLVElementType::UInt32:
    case TLVElementType::UInt64:
        return kTLVType_UnsignedInteger;
    case TLVElementType::BooleanFalse:
    case TLVElementType::BooleanTrue:
        return kTLVType_Boolean;
    case TLVElementType::FloatingPointNumber32:
    case TLVElementType::FloatingPointNumber64:
        return kTLVType_FloatingPointNumber;
    case TLVElementType::UTF8String_1ByteLength:
    case TLVElementType::UTF8String_2ByteLength:
    case TLVElementType::UTF8String_4ByteLength:
    case TLVElementType::UTF8String_8ByteLength:
        return kTLVType_UTF8String;
    case TLVElementType::ByteString_1ByteLength:
    case TLVElementType::ByteString_2ByteLength:
    case TLVElementType::ByteString_4ByteLength:
    case TLVElementType::ByteString_8ByteLength:
        return kTLVType_ByteString;
    case TLVElementType::Null:
        return kTLVType_Null;
    case TLVElementType::Structure:
        return kTLVType_Structure;
    case TLVElementType::Array:
        return kTLVType_Array;
    case TLVElementType::List:
        return kTLVType_List;
    default:
        return kTLVType_NotSpecified;
    }
}

// An empty string and an element that is no string both give 0, so the type has to be checked to
// tell them apart.
uint32_t TLVReader::GetLength() const {
    return IsStringElement() ? static_cast<uint32_t>(mElemLenOrVal) : 0;
}

// Does no bounds check of its own: ScanHead must have accepted the same head first. `p` moves past
// the tag on success and stays put on error.
CHIP_ERROR TLVReader::ReadTag(TLVTagControl control, const uint8_t*& p, Tag& tag) const {
    switch(control) {
    case TLVTagControl::Anonymous:
        tag = AnonymousTag();
        break;
    case TLVTagControl::ContextSpecific:
        tag = ContextTag(p[0]);
        break;
    case TLVTagControl::CommonProfile_2Bytes:
        tag = CommonTag(static_cast<uint32_t>(ReadLittleEndian(p, 2)));
        break;
    case TLVTagControl::CommonProfile_4Bytes:
        tag = CommonTag(static_cast<uint32_t>(ReadLittleEndian(p, 4)));
        break;
    case TLVTagControl::ImplicitProfile_2Bytes:
    case TLVTagControl::ImplicitProfile_4Bytes:
        // An implicit tag carries only its number, so it cannot be resolved until the profile has
        // been set on the reader.
        if(ImplicitProfileId == kProfileIdNotSpecified) {
            return CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG;
        }
        tag = ProfileTag(ImplicitProfileId, static_cast<uint32_t>(ReadLittleEndian(
                                                p, control == TLVTagControl::ImplicitProfile_2Bytes ? 2 : 4)));
        break;
    case TLVTagControl::FullyQualified_6Bytes:
    case TLVTagControl::FullyQualified_8Bytes: {
        // Vendor comes first, then profile, then the number. The writer produces the same order by
        // splitting the combined profile id into its high and low 16 bits.
        uint16_t vendor = static_cast<uint16_t>(ReadLittleEndian(p, 2));
        uint16_t profile = static_cast<uint16_t>(ReadLittleEndian(p + 2, 2));
        uint32_t number = static_cast<uint32_t>(
            ReadLittleEndian(p + 4, control == TLVTagControl::FullyQualified_6Bytes ? 2 : 4));
        tag = ProfileTag(vendor, profile, number);
        break;
    }
    }
    p += TagSize(control);
    return CHIP_NO_ERROR;
}

// Reads the head of the element at the read point: control byte, tag, and the value or length
// that follows it. Leaves the read point after the head (strings: at their data).
CHIP_ERROR TLVReader::ReadElement() {
    // Running out of bytes is the normal end at the top level. Inside a container the closing
    // element is still due, so there it is an underrun.
    if(mReadPoint >= mBufEnd) {
        return mContainerType == kTLVType_NotSpecified ? CHIP_END_OF_TLV : CHIP_ERROR_TLV_UNDERRUN;
    }
    TLVElementType type;
    TLVTagControl tagControl;
    uint64_t lenOrVal;
    const uint8_t* next;
    ReturnErrorOnFailure(ScanHead(mReadPoint, mBufEnd, type, tagControl, lenOrVal, next));
    Tag tag;
    if(type == TLVElementType::EndOfContainer) {
        // At the top level there is no open container that this element could close.
        if(mContainerType == kTLVType_NotSpecified) {
            return CHIP_ERROR_INVALID_TLV_ELEMENT;
        }
    } else {
        const uint8_t* tagBytes = mReadPoint + 1;
        ReturnErrorOnFailure(ReadTag(tagControl, tagBytes, tag));
        // Placement rules of tags: none at the top level is context-specific, array members
        // are anonymous, structure members are not.
        bool anonymous = tagControl == TLVTagControl::Anonymous;
        bool context = tagControl == TLVTagControl::ContextSpecific;
        // Lists appear in none of the three conditions and so take tags of every form.
        // TLVWriter::WriteElementHead applies the same rules and has to be changed together with
        // this test.
        if((mContainerType == kTLVType_NotSpecified && context) || (mContainerType == kTLVType_Array && !anonymous) ||
           (mContainerType == kTLVType_Structure && anonymous)) {
            return CHIP_ERROR_INVALID_TLV_TAG;
        }
    }
    // The members change only after all checks have passed, so a rejected element leaves the read
    // point at its control byte. mElemStart is kept because TLVWriter::CopyElement needs the
    // original head.
    mElemStart = mReadPoint;
    mReadPoint = next;
    mElemType = type;
    mElemTag = tag;
    mElemLenOrVal = lenOrVal;
    return CHIP_NO_ERROR;
}

// Moves the read point past the rest of the current element.
CHIP_ERROR TLVReader::SkipData() {
    // Fixed-size elements need no step here, since ReadElement has already moved past their value.
    // For a container the read point is just inside it, which is why the skip starts at depth 1.
    if(IsStringElement()) {
        mReadPoint += mElemLenOrVal;
    } else if(IsContainerElement()) {
        ReturnErrorOnFailure(SkipContainers(mReadPoint, mBufEnd, 1));
    }
    // Clearing the type makes a repeated call do nothing; otherwise the length of a string would
    // be added to the read point twice.
    mElemType = TLVElementType::NotSpecified;
    return CHIP_NO_ERROR;
}

// Moves to the next element of the same container. A container that was not entered is skipped
// whole, so its members never show up here. Once the closing element has been read, further calls
// keep returning CHIP_END_OF_TLV until the container is exited.
CHIP_ERROR TLVReader::Next() {
    if(mContainerEnded) {
        return CHIP_END_OF_TLV;
    }
    ReturnErrorOnFailure(SkipData());
    CHIP_ERROR err = ReadElement();
    if(!err.IsSuccess()) {
        mElemType = TLVElementType::NotSpecified;
        return err;
    }
    if(mElemType == TLVElementType::EndOfContainer) {
        // Records that the read point is already behind the closing element, so that ExitContainer
        // does not search for another one and consume part of the outer container.
        mContainerEnded = true;
        mElemType = TLVElementType::NotSpecified;
        mElemTag = AnonymousTag();
        return CHIP_END_OF_TLV;
    }
    return CHIP_NO_ERROR;
}

// On a tag mismatch the reader has already advanced: the unexpected element is current and can
// still be examined or read.
CHIP_ERROR TLVReader::Next(Tag expectedTag) {
    ReturnErrorOnFailure(Next());
    return mElemTag == expectedTag ? CHIP_NO_ERROR : CHIP_ERROR_UNEXPECTED_TLV_ELEMENT;
}

// The tag is compared before the type, so an element that differs in both is reported as
// unexpected and not as having the wrong type.
CHIP_ERROR TLVReader::Next(TLVType expectedType, Tag expectedTag) {
    ReturnErrorOnFailure(Next(expectedTag));
    return GetType() == expectedType ? CHIP_NO_ERROR : CHIP_ERROR_WRONG_TLV_TYPE;
}

// Leaves no current element, so a second Skip without a Next in between fails with
// CHIP_ERROR_INCORRECT_STATE.
CHIP_ERROR TLVReader::Skip() {
    if(mElemType == TLVElementType::NotSpecified) {
        return mContainerEnded ? CHIP_END_OF_TLV : CHIP_ERROR_INCORRECT_STATE;
    }
    return SkipData();
}

CHIP_ERROR TLVReader::SkipToEndOfContainer() {
    if(mContainerEnded) {
        return CHIP_NO_ERROR;
    }
    // The current element must be finished first, because the read point may be at string data or
    // inside an unentered container. After that, one level remains to be closed.
    ReturnErrorOnFailure(SkipData());
    return SkipContainers(mReadPoint, mBufEnd, 1);
}

// Consumes no bytes, since ReadElement already left the read point at the first member. The reader
// remembers only the innermost container type and has no stack, so the caller must keep
// `outerContainerType` and hand it back to ExitContainer.
CHIP_ERROR TLVReader::EnterContainer(TLVType& outerContainerType) {
    if(!IsContainerElement()) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    outerContainerType = mContainerType;
    mContainerType = GetType();
    mElemType = TLVElementType::NotSpecified;
    mElemTag = AnonymousTag();
    mContainerEnded = false;
    return CHIP_NO_ERROR;
}

// May be called at any point in the container, with members unread or after Next has reported the
// end. Clearing mContainerEnded lets Next carry on with the outer container's elements.
CHIP_ERROR TLVReader::ExitContainer(TLVType outerContainerType) {
    if(mContainerType == kTLVType_NotSpecified) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    ReturnErrorOnFailure(SkipToEndOfContainer());
    mContainerType = outerContainerType;
    mContainerEnded = false;
    mElemType = TLVElementType::NotSpecified;
    mElemTag = AnonymousTag();
    return CHIP_NO_ERROR;
}

// The copy walks the members while this reader stays on the container element. CloseContainer
// carries the position back; without it, the next Next here skips the container from its start.
CHIP_ERROR TLVReader::OpenContainer(TLVReader& containerReader) {
    if(!IsContainerElement()) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    containerReader = *this;
    TLVType outer;
    return containerReader.EnterContainer(outer);
}

CHIP_ERROR TLVReader::CloseContainer(TLVReader& containerReader) {
    if(!IsContainerElement()) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    ReturnErrorOnFailure(containerReader.ExitContainer(mContainerType));
    // Takes over the position behind the closing element. The type must be cleared along with it,
    // or SkipData would look for the end of the container a second time.
    mReadPoint = containerReader.mReadPoint;
    mElemType = TLVElementType::NotSpecified;
    mElemTag = AnonymousTag();
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::VerifyEndOfContainer() {
    // Works on a copy, so this reader keeps its current element and position. At the top level,
    // the end of the input also counts as success.
    TLVReader probe = *this;
    CHIP_ERROR err = probe.Next();
    if(err == CHIP_END_OF_TLV) {
        return CHIP_NO_ERROR;
    }
    return err.IsSuccess() ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : err;
}

CHIP_ERROR TLVReader::Get(bool& value) const {
    if(mElemType == TLVElementType::BooleanFalse) {
        value = false;
    } else if(mElemType == TLVElementType::BooleanTrue) {
        value = true;
    } else {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetUnsigned(uint64_t& value) const {
    if(GetType() != kTLVType_UnsignedInteger) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    value = mElemLenOrVal;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetSigned(int64_t& value) const {
    if(GetType() != kTLVType_SignedInteger) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    // The raw value was zero-extended when read, so the sign has to be restored at the encoded
    // width. The byte 0xFF is held as 255 and becomes -1 as Int8, while an Int16 of 0x00FF stays
    // 255.
    switch(mElemType) {
    case TLVElementType::Int8:
        value = static_cast<int8_t>(mElemLenOrVal);
        break;
    case TLVElementType::Int16:
        value = static_cast<int16_t>(mElemLenOrVal);
        break;
    case TLVElementType::Int32:
        value = static_cast<int32_t>(mElemLenOrVal);
        break;
    default:
        value = static_cast<int64_t>(mElemLenOrVal);
        break;
    }
    return CHIP_NO_ERROR;
}

template <typename T>
static CHIP_ERROR NarrowUnsigned(uint64_t wide, T& value) {
    // The inner `~` works on int for the narrow types, and the outer cast brings it back to T's
    // maximum: for uint8_t, -1 becomes 255. A value of 256 is then refused and `value` stays
    // unchanged.
    if(wide > static_cast<uint64_t>(static_cast<T>(~static_cast<T>(0)))) {
        return CHIP_ERROR_INVALID_INTEGER_VALUE;
    }
    value = static_cast<T>(wide);
    return CHIP_NO_ERROR;
}

template <typename T>
static CHIP_ERROR NarrowSigned(int64_t wide, T& value) {
    // Checks the range by a round trip: 200 as int8_t turns into -56, which differs from 200 and
    // is refused.
    T narrow = static_cast<T>(wide);
    if(static_cast<int64_t>(narrow) != wide) {
        return CHIP_ERROR_INVALID_INTEGER_VALUE;
    }
    value = narrow;
    return CHIP_NO_ERROR;
}

// What counts is the value and not its encoded width, so a UInt32 element holding 7 can be read
// into a uint8_t. The wider unsigned overloads work the same way.
CHIP_ERROR TLVReader::Get(uint8_t& value) const {
    uint64_t wide;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return NarrowUnsigned(wide, value);
}

CHIP_ERROR TLVReader::Get(uint16_t& value) const {
    uint64_t wide;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return NarrowUnsigned(wide, value);
}

CHIP_ERROR TLVReader::Get(uint32_t& value) const {
    uint64_t wide;
    ReturnErrorOnFailure(GetUnsigned(wide));
    return NarrowUnsigned(wide, value);
}

CHIP_ERROR TLVReader::Get(uint64_t& value) const {
    return GetUnsigned(value);
}

// Signed getters refuse unsigned elements even if the value would fit, because GetSigned tests the
// kind of element first.
CHIP_ERROR TLVReader::Get(int8_t& value) const {
    int64_t wide;
    ReturnErrorOnFailure(GetSigned(wide));
    return NarrowSigned(wide, value);
}

CHIP_ERROR TLVReader::Get(int16_t& value) const {
    int64_t wide;
    ReturnErrorOnFailure(GetSigned(wide));
    return NarrowSigned(wide, value);
}

CHIP_ERROR TLVReader::Get(int32_t& value) const {
    int64_t wide;
    ReturnErrorOnFailure(GetSigned(wide));
    return NarrowSigned(wide, value);
}

CHIP_ERROR TLVReader::Get(int64_t& value) const {
    return GetSigned(value);
}

CHIP_ERROR TLVReader::Get(float& value) const {
    // A 64-bit element is not narrowed to float, whereas the double overload accepts both widths
    // because widening is exact.
    if(mElemType != TLVElementType::FloatingPointNumber32) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    uint32_t bits = static_cast<uint32_t>(mElemLenOrVal);
    memcpy(&value, &bits, sizeof(value));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(double& value) const {
    if(mElemType == TLVElementType::FloatingPointNumber32) {
        float single;
        ReturnErrorOnFailure(Get(single));
        value = single;
        return CHIP_NO_ERROR;
    }
    if(mElemType != TLVElementType::FloatingPointNumber64) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    uint64_t bits = mElemLenOrVal;
    memcpy(&value, &bits, sizeof(value));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetDataPtr(const uint8_t*& data) const {
    if(!IsStringElement()) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    // An empty string yields a null pointer. The pointer is taken from the read point, which is at
    // the data only while the string is the current element.
    data = mElemLenOrVal == 0 ? nullptr : mReadPoint;
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(ByteSpan& value) const {
    const uint8_t* data;
    ReturnErrorOnFailure(GetDataPtr(data));
    value = ByteSpan(data, static_cast<size_t>(mElemLenOrVal));
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::Get(CharSpan& value) const {
    // The ByteSpan overload accepts both kinds of string, so UTF-8 has to be required here.
    if(GetType() != kTLVType_UTF8String) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    ByteSpan bytes;
    ReturnErrorOnFailure(Get(bytes));
    // A zero byte inside the text is refused, since code treating it as a C string would see it
    // end early. The span itself has no terminator.
    if(!bytes.empty() && memchr(bytes.data(), 0, bytes.size()) != nullptr) {
        return CHIP_ERROR_INVALID_TLV_CHAR_STRING;
    }
    value = CharSpan(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetBytes(uint8_t* buf, size_t bufSize) const {
    if(!IsStringElement()) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    // A string that does not fit is an error and is never cut short.
    if(mElemLenOrVal > bufSize) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    if(mElemLenOrVal > 0) {
        memcpy(buf, mReadPoint, static_cast<size_t>(mElemLenOrVal));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR TLVReader::GetString(char* buf, size_t bufSize) const {
    if(!IsStringElement()) {
        return CHIP_ERROR_WRONG_TLV_TYPE;
    }
    // One byte is kept for the terminator, so 8 characters need a bufSize of 9. Testing for 0
    // first keeps `bufSize - 1` from wrapping round.
    if(bufSize == 0 || mElemLenOrVal > bufSize - 1) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    ReturnErrorOnFailure(GetBytes(reinterpret_cast<uint8_t*>(buf), bufSize));
    buf[mElemLenOrVal] = '\0';
    return CHIP_NO_ERROR;
}

}  // namespace TLV
}  // namespace chip
