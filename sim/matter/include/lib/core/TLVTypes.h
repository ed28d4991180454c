// Matter TLV: element types and the control byte.
//
// Every element starts with a control byte: the tag form in bits 5 to 7, the element type in bits
// 0 to 4. Integers are little-endian and as wide as the type says; strings carry a length of 1,
// 2, 4 or 8 bytes before their data; containers (structure, array, list) end with an
// end-of-container element.
#pragma once

#include <stdint.h>

namespace chip {
namespace TLV {

// The type of an element as seen by users of the reader and writer.
enum TLVType : int8_t {
    kTLVType_NotSpecified = -1,
    kTLVType_UnknownContainer = -2,
    kTLVType_SignedInteger = 0x00,
    kTLVType_UnsignedInteger = 0x04,
    kTLVType_Boolean = 0x08,
    kTLVType_FloatingPointNumber = 0x0A,
    kTLVType_UTF8String = 0x0C,
    kTLVType_ByteString = 0x10,
    kTLVType_Null = 0x14,
    kTLVType_Structure = 0x15,
    kTLVType_Array = 0x16,
    kTLVType_List = 0x17,
};

// The element type of the control byte (bits 0 to 4).
enum class TLVElementType : int8_t {
    NotSpecified = -1,
    Int8 = 0x00,
    Int16 = 0x01,
    Int32 = 0x02,
    Int64 = 0x03,
    UInt8 = 0x04,
    UInt16 = 0x05,
    UInt32 = 0x06,
    UInt64 = 0x07,
    BooleanFalse = 0x08,
    BooleanTrue = 0x09,
    FloatingPointNumber32 = 0x0A,
    FloatingPointNumber64 = 0x0B,
    UTF8String_1ByteLength = 0x0C,
    UTF8String_2ByteLength = 0x0D,
    UTF8String_4ByteLength = 0x0E,
    UTF8String_8ByteLength = 0x0F,
    ByteString_1ByteLength = 0x10,
    ByteString_2ByteLength = 0x11,
    ByteString_4ByteLength = 0x12,
    ByteString_8ByteLength = 0x13,
    Null = 0x14,
    Structure = 0x15,
    Array = 0x16,
    List = 0x17,
    EndOfContainer = 0x18,
};

// The tag form of the control byte (bits 5 to 7).
enum class TLVTagControl : uint8_t {
    Anonymous = 0x00,
    ContextSpecific = 0x20,
    CommonProfile_2Bytes = 0x40,
    CommonProfile_4Bytes = 0x60,
    ImplicitProfile_2Bytes = 0x80,
    ImplicitProfile_4Bytes = 0xA0,
    FullyQualified_6Bytes = 0xC0,
    FullyQualified_8Bytes = 0xE0,
};

constexpr uint8_t kTLVTypeMask = 0x1F;
constexpr uint8_t kTLVTagControlMask = 0xE0;

inline bool TLVTypeIsContainer(TLVType type) {
    return type == kTLVType_Structure || type == kTLVType_Array || type == kTLVType_List;
}

}  // namespace TLV
}  // namespace chip
