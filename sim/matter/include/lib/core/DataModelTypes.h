// The identifier types of the data model and of fabrics and nodes.
#pragma once

#include <stdint.h>

namespace chip {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using CommandId = uint32_t;
using EventId = uint32_t;
using DeviceTypeId = uint32_t;
using DataVersion = uint32_t;
using FieldId = uint32_t;
using ListIndex = uint16_t;
using EventNumber = uint64_t;
using GroupId = uint16_t;
using KeysetId = uint16_t;
using NodeId = uint64_t;
using FabricId = uint64_t;
using FabricIndex = uint8_t;
using CASEAuthTag = uint32_t;
using CompressedFabricId = uint64_t;

enum class VendorId : uint16_t {
    Common = 0x0000,
    TestVendor1 = 0xFFF1,
    TestVendor2 = 0xFFF2,
    TestVendor3 = 0xFFF3,
    TestVendor4 = 0xFFF4,
    NotSpecified = 0xFFFF,
};

// The invalid ids are all ones because 0 is a real id here: endpoint 0 is the root endpoint.
constexpr EndpointId kInvalidEndpointId = 0xFFFF;
constexpr EndpointId kRootEndpointId = 0;
constexpr ClusterId kInvalidClusterId = 0xFFFFFFFF;
constexpr AttributeId kInvalidAttributeId = 0xFFFFFFFF;
constexpr CommandId kInvalidCommandId = 0xFFFFFFFF;
constexpr EventId kInvalidEventId = 0xFFFFFFFF;

// Fabric indexes run the other way: 0 means none, and 255 also lies outside the valid range of 1
// to 254.
constexpr FabricIndex kUndefinedFabricIndex = 0;
constexpr FabricIndex kMinValidFabricIndex = 1;
constexpr FabricIndex kMaxValidFabricIndex = 254;
constexpr FabricId kUndefinedFabricId = 0;

constexpr NodeId kUndefinedNodeId = 0;
constexpr NodeId kMinOperationalNodeId = 0x0000000000000001ull;
constexpr NodeId kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFFull;
// The low 32 bits are zero at the bottom of this range and all ones at its top, so every 32-bit
// tag has a node id in it.
constexpr NodeId kMinCASEAuthTagNodeId = 0xFFFFFFFD00000000ull;
constexpr NodeId kMaxCASEAuthTagNodeId = 0xFFFFFFFDFFFFFFFFull;
constexpr NodeId kMinPAKEKeyId = 0xFFFFFFFB00000000ull;
constexpr NodeId kMaxPAKEKeyId = 0xFFFFFFFB0000FFFFull;
constexpr NodeId kMinGroupNodeId = 0xFFFFFFFFFFFF0000ull;

// The lower bound of 1 keeps kUndefinedNodeId out.
constexpr bool IsOperationalNodeId(NodeId id) {
    return id >= kMinOperationalNodeId && id <= kMaxOperationalNodeId;
}
constexpr bool IsCASEAuthTagNodeId(NodeId id) {
    return id >= kMinCASEAuthTagNodeId && id <= kMaxCASEAuthTagNodeId;
}
constexpr bool IsPAKEKeyId(NodeId id) {
    return id >= kMinPAKEKeyId && id <= kMaxPAKEKeyId;
}
// No upper bound is needed, since the group range runs to the largest 64-bit value.
constexpr bool IsGroupNodeId(NodeId id) {
    return id >= kMinGroupNodeId;
}
constexpr bool IsValidFabricId(FabricId id) {
    return id != kUndefinedFabricId;
}
constexpr bool IsValidFabricIndex(FabricIndex index) {
    return index >= kMinValidFabricIndex && index <= kMaxValidFabricIndex;
}
// The OR acts as an addition because the base's low 16 bits are zero: key id 5 gives
// 0xFFFFFFFB00000005. A 16-bit key id can't leave the PAKE range.
constexpr NodeId NodeIdFromPAKEKeyId(uint16_t keyId) {
    return kMinPAKEKeyId | keyId;
}
constexpr NodeId NodeIdFromCASEAuthTag(CASEAuthTag tag) {
    return kMinCASEAuthTagNodeId | tag;
}
// Keeps the low 32 bits and drops the rest without checking the range, so test the id with
// IsCASEAuthTagNodeId first; an operational id would also yield a number.
constexpr CASEAuthTag CASEAuthTagFromNodeId(NodeId id) {
    return static_cast<CASEAuthTag>(id);
}

}  // namespace chip
