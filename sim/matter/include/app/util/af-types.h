// The data model's configuration as the attribute store reads it: endpoint types made of
// cluster instances, each with its attribute metadata (id, type, size, flags, default), its
// functions (init, attribute changed, shutdown) and its command and event lists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "access/Privilege.h"
#include "lib/core/DataModelTypes.h"

namespace chip {
namespace app {
struct ConcreteAttributePath;
}
}  // namespace chip

using EmberAfAttributeType = uint8_t;
using EmberAfAttributeMask = uint8_t;
using EmberAfClusterMask = uint8_t;

// Attribute type codes (the data types of the standard).
enum : EmberAfAttributeType {
    ZCL_BOOLEAN_ATTRIBUTE_TYPE = 0x10,
    ZCL_BITMAP8_ATTRIBUTE_TYPE = 0x18,
    ZCL_BITMAP16_ATTRIBUTE_TYPE = 0x19,
    ZCL_BITMAP32_ATTRIBUTE_TYPE = 0x1B,
    ZCL_INT8U_ATTRIBUTE_TYPE = 0x20,
    ZCL_INT16U_ATTRIBUTE_TYPE = 0x21,
    ZCL_INT32U_ATTRIBUTE_TYPE = 0x23,
    ZCL_INT64U_ATTRIBUTE_TYPE = 0x27,
    ZCL_ENUM8_ATTRIBUTE_TYPE = 0x30,
    ZCL_CHAR_STRING_ATTRIBUTE_TYPE = 0x42,
    ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE = 0x44,
    ZCL_ARRAY_ATTRIBUTE_TYPE = 0x48,
    ZCL_STRUCT_ATTRIBUTE_TYPE = 0x4C,
    ZCL_VENDOR_ID_ATTRIBUTE_TYPE = 0xC2,
    ZCL_FABRIC_IDX_ATTRIBUTE_TYPE = 0xC5,
};

enum : EmberAfAttributeMask {
    ATTRIBUTE_MASK_WRITABLE = 0x01,
    ATTRIBUTE_MASK_NONVOLATILE = 0x02,
    ATTRIBUTE_MASK_MIN_MAX = 0x04,
    ATTRIBUTE_MASK_MUST_USE_TIMED_WRITE = 0x08,
    ATTRIBUTE_MASK_EXTERNAL_STORAGE = 0x10,
    ATTRIBUTE_MASK_SINGLETON = 0x20,
    ATTRIBUTE_MASK_NULLABLE = 0x40,
};

enum : EmberAfClusterMask {
    CLUSTER_MASK_INIT_FUNCTION = 0x01,
    CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION = 0x02,
    CLUSTER_MASK_SHUTDOWN_FUNCTION = 0x10,
    CLUSTER_MASK_PRE_ATTRIBUTE_CHANGED_FUNCTION = 0x20,
    CLUSTER_MASK_SERVER = 0x40,
    CLUSTER_MASK_CLIENT = 0x80,
};

// A default of up to 4 bytes inline; a longer one (or a string) points into the defaults table.
union EmberAfDefaultAttributeValue {
    const uint8_t* ptrToDefaultValue;
    uint32_t defaultValue;
};

struct EmberAfAttributeMinMaxValue {
    EmberAfDefaultAttributeValue defaultValue;
    EmberAfDefaultAttributeValue minValue;
    EmberAfDefaultAttributeValue maxValue;
};

union EmberAfDefaultOrMinMaxAttributeValue {
    const uint8_t* ptrToDefaultValue;
    uint32_t defaultValue;
    const EmberAfAttributeMinMaxValue* ptrToMinMaxValue;
};

struct EmberAfAttributeMetadata {
    EmberAfDefaultOrMinMaxAttributeValue defaultValue;
    chip::AttributeId attributeId;
    uint16_t size;
    EmberAfAttributeType attributeType;
    EmberAfAttributeMask mask;

    bool IsWritable() const { return (mask & ATTRIBUTE_MASK_WRITABLE) != 0; }
    bool IsNonVolatile() const { return (mask & ATTRIBUTE_MASK_NONVOLATILE) != 0; }
    bool HasMinMax() const { return (mask & ATTRIBUTE_MASK_MIN_MAX) != 0; }
    bool IsExternal() const { return (mask & ATTRIBUTE_MASK_EXTERNAL_STORAGE) != 0; }
    bool IsSingleton() const { return (mask & ATTRIBUTE_MASK_SINGLETON) != 0; }
    bool IsNullable() const { return (mask & ATTRIBUTE_MASK_NULLABLE) != 0; }
    bool IsString() const {
        return attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || attributeType == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
    }
};

using EmberAfGenericClusterFunction = void (*)();
using EmberAfClusterInitFunction = void (*)(chip::EndpointId endpoint);
using EmberAfClusterShutdownFunction = void (*)(chip::EndpointId endpoint);
using EmberAfClusterAttributeChangedCallback = void (*)(const chip::app::ConcreteAttributePath& path);

struct EmberAfCluster {
    chip::ClusterId clusterId;
    const EmberAfAttributeMetadata* attributes;
    uint16_t attributeCount;
    uint16_t clusterSize;
    EmberAfClusterMask mask;
    // In the order init, attribute changed, shutdown, for the functions the mask names.
    const EmberAfGenericClusterFunction* functions;
    // Each closed by 0xFFFFFFFF; null for none.
    const chip::CommandId* acceptedCommandList;
    const chip::CommandId* generatedCommandList;
    const chip::EventId* eventList;
    uint16_t eventCount;

    bool IsServer() const { return (mask & CLUSTER_MASK_SERVER) != 0; }
};

struct EmberAfEndpointType {
    const EmberAfCluster* cluster;
    uint8_t clusterCount;
    uint16_t endpointSize;
};

struct EmberAfDeviceType {
    chip::DeviceTypeId deviceId;
    uint8_t deviceVersion;
};

// The access table of one kind: a path (cluster and item) found there needs its privilege.
struct EmberAfAccessTable {
    const chip::ClusterId* clusters;
    const uint32_t* items;
    const chip::Access::Privilege* privileges;
    size_t count;
};

// Everything the application's generated configuration declares.
struct EmberAfGeneratedConfiguration {
    uint16_t fixedEndpointCount;
    const chip::EndpointId* fixedEndpoints;
    const uint16_t* fixedEndpointTypes;  // index into endpointTypes
    const chip::EndpointId* fixedParentEndpoints;  // kInvalidEndpointId: no parent
    const EmberAfDeviceType* fixedDeviceTypes;
    const uint8_t* fixedDeviceTypeListLengths;
    const uint8_t* fixedDeviceTypeListOffsets;
    const EmberAfEndpointType* endpointTypes;
    uint16_t endpointTypeCount;
    uint8_t* attributeData;
    uint16_t attributeDataSize;
    uint8_t* singletonAttributeData;
    uint16_t singletonAttributeDataSize;
    EmberAfAccessTable readAttribute;
    EmberAfAccessTable writeAttribute;
    EmberAfAccessTable invokeCommand;
    EmberAfAccessTable readEvent;
};

// Supplied by the application's data model.
const EmberAfGeneratedConfiguration& emberAfGeneratedConfiguration();

constexpr chip::CommandId kInvalidCommandListEnd = 0xFFFFFFFF;
