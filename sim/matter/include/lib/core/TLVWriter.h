// Writes Matter TLV into a caller's buffer.
//
// Integers are written in the smallest width that holds the value. StartContainer() opens a
// structure, array or list and EndContainer() closes it; Finalize() requires every container to
// be closed. A write that does not fit leaves the writer's length where it was and reports
// CHIP_ERROR_BUFFER_TOO_SMALL (the buffer's content past that length is then undefined).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/TLVReader.h"
#include "lib/core/TLVTags.h"
#include "lib/core/TLVTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace TLV {

class TLVWriter {
public:
    TLVWriter() { Init(nullptr, 0); }
    void Init(uint8_t* buf, size_t maxLen);
    void Init(MutableByteSpan buf) { Init(buf.data(), buf.size()); }

    CHIP_ERROR Put(Tag tag, int8_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, int16_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, int32_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, int64_t value) { return PutSigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint8_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint16_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint32_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, uint64_t value) { return PutUnsigned(tag, value); }
    CHIP_ERROR Put(Tag tag, float value);
    CHIP_ERROR Put(Tag tag, double value);
    CHIP_ERROR Put(Tag tag, ByteSpan value) { return PutBytes(tag, value.data(), value.size()); }
    CHIP_ERROR Put(Tag tag, CharSpan value) { return PutString(tag, value.data(), value.size()); }
    CHIP_ERROR PutBoolean(Tag tag, bool value);
    CHIP_ERROR PutBytes(Tag tag, const uint8_t* data, size_t len);
    CHIP_ERROR PutString(Tag tag, const char* text);
    CHIP_ERROR PutString(Tag tag, const char* text, size_t len);
    CHIP_ERROR PutNull(Tag tag);

    CHIP_ERROR StartContainer(Tag tag, TLVType containerType, TLVType& outerContainerType);
    CHIP_ERROR EndContainer(TLVType outerContainerType);
    // Writes a whole element of a reader (a container with its contents), under its own tag or
    // under `tag`.
    CHIP_ERROR CopyElement(TLVReader& reader);
    CHIP_ERROR CopyElement(Tag tag, TLVReader& reader);
    // Writes already encoded TLV bytes as they are (a pre-encoded element).
    CHIP_ERROR PutPreEncoded(const uint8_t* data, size_t len);

    CHIP_ERROR Finalize();
    size_t GetLengthWritten() const { return mLenWritten; }
    size_t GetRemainingFreeLength() const { return mMaxLen - mLenWritten; }
    TLVType GetContainerType() const { return mContainerType; }
    bool IsContainerOpen() const { return mContainerType != kTLVType_NotSpecified; }

    // Keeps `len` bytes of the buffer back (for something that will be written after the TLV).
    CHIP_ERROR ReserveBuffer(size_t len);
    CHIP_ERROR UnreserveBuffer(size_t len);

    uint32_t ImplicitProfileId = kProfileIdNotSpecified;

private:
    CHIP_ERROR PutSigned(Tag tag, int64_t value);
    CHIP_ERROR PutUnsigned(Tag tag, uint64_t value);
    CHIP_ERROR WriteElementHead(TLVElementType type, Tag tag, uint64_t lenOrVal, size_t valueBytes);
    CHIP_ERROR WriteData(const uint8_t* data, size_t len);

    uint8_t* mBuf;
    size_t mMaxLen;
    size_t mLenWritten;
    size_t mReserved;
    TLVType mContainerType;
    // Nesting depth of open containers (checked against EndContainer).
    uint32_t mDepth;
};

}  // namespace TLV
}  // namespace chip
