// Reads Matter TLV from a buffer, one element at a time.
//
// Next() moves to the next element of the current container (CHIP_END_OF_TLV at its end);
// the Get functions read the current element. EnterContainer() descends into the current
// structure, array or list and ExitContainer() skips the rest of it and returns to the outer
// level. A reader never reads past its buffer: a truncated element is CHIP_ERROR_TLV_UNDERRUN.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/TLVTags.h"
#include "lib/core/TLVTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace TLV {

class TLVReader {
public:
    TLVReader() { Init(nullptr, 0); }
    void Init(const uint8_t* data, size_t dataLen);
    void Init(ByteSpan data) { Init(data.data(), data.size()); }
    // A reader over the same data in the same position.
    void Init(const TLVReader& other) { *this = other; }

    CHIP_ERROR Next();
    // Next, then the element must carry `expectedTag` (else CHIP_ERROR_UNEXPECTED_TLV_ELEMENT).
    CHIP_ERROR Next(Tag expectedTag);
    // Next, then the element must have `expectedType` (CHIP_ERROR_WRONG_TLV_TYPE) and `expectedTag`.
    CHIP_ERROR Next(TLVType expectedType, Tag expectedTag);
    // Moves past the current element (and its contents, for a container).
    CHIP_ERROR Skip();

    TLVType GetType() const;
    Tag GetTag() const { return mElemTag; }
    // Length of a string element's data; 0 for other elements.
    uint32_t GetLength() const;
    TLVElementType GetElementType() const { return mElemType; }

    CHIP_ERROR Get(bool& value) const;
    CHIP_ERROR Get(int8_t& value) const;
    CHIP_ERROR Get(int16_t& value) const;
    CHIP_ERROR Get(int32_t& value) const;
    CHIP_ERROR Get(int64_t& value) const;
    CHIP_ERROR Get(uint8_t& value) const;
    CHIP_ERROR Get(uint16_t& value) const;
    CHIP_ERROR Get(uint32_t& value) const;
    CHIP_ERROR Get(uint64_t& value) const;
    CHIP_ERROR Get(float& value) const;
    CHIP_ERROR Get(double& value) const;
    // A view of a byte string or UTF-8 string element's data (inside the reader's buffer).
    CHIP_ERROR Get(ByteSpan& value) const;
    // A UTF-8 string; a string that contains a NUL byte is CHIP_ERROR_INVALID_TLV_CHAR_STRING.
    CHIP_ERROR Get(CharSpan& value) const;
    CHIP_ERROR GetDataPtr(const uint8_t*& data) const;
    // Copies a string's bytes; `bufSize` must hold them (CHIP_ERROR_BUFFER_TOO_SMALL).
    CHIP_ERROR GetBytes(uint8_t* buf, size_t bufSize) const;
    // Copies a string with a terminating NUL; `bufSize` must hold both.
    CHIP_ERROR GetString(char* buf, size_t bufSize) const;
    bool IsNull() const { return mElemType == TLVElementType::Null; }

    CHIP_ERROR EnterContainer(TLVType& outerContainerType);
    CHIP_ERROR ExitContainer(TLVType outerContainerType);
    // A reader limited to the current container's contents; CloseContainer moves this reader
    // past the container.
    CHIP_ERROR OpenContainer(TLVReader& containerReader);
    CHIP_ERROR CloseContainer(TLVReader& containerReader);
    TLVType GetContainerType() const { return mContainerType; }
    // CHIP_NO_ERROR when the current element is the last of its container.
    CHIP_ERROR VerifyEndOfContainer();

    // The bytes consumed so far, and those left in the buffer.
    size_t GetLengthRead() const { return static_cast<size_t>(mReadPoint - mBufStart); }
    size_t GetRemainingLength() const { return static_cast<size_t>(mBufEnd - mReadPoint); }
    // The start of the current element (its control byte) in the buffer.
    const uint8_t* GetElementStart() const { return mElemStart; }
    const uint8_t* GetReadPoint() const { return mReadPoint; }

    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

private:
    CHIP_ERROR ReadElement();
    CHIP_ERROR SkipData();
    CHIP_ERROR SkipToEndOfContainer();
    CHIP_ERROR ReadTag(TLVTagControl control, const uint8_t*& p, Tag& tag) const;
    CHIP_ERROR GetUnsigned(uint64_t& value) const;
    CHIP_ERROR GetSigned(int64_t& value) const;
    bool IsContainerElement() const;
    bool IsStringElement() const;

    const uint8_t* mBufStart;
    const uint8_t* mBufEnd;
    const uint8_t* mReadPoint;
    const uint8_t* mElemStart;
    Tag mElemTag;
    uint64_t mElemLenOrVal;
    TLVElementType mElemType;
    TLVType mContainerType;
    // Set once Next() has seen the end of the current container.
    bool mContainerEnded;
};

// The tag form an element of this tag takes relative to `implicitProfileId` (for writers and
// tests).
TLVTagControl TagControlFor(Tag tag, uint32_t implicitProfileId);

}  // namespace TLV
}  // namespace chip
