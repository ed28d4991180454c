// Typed accessors of the attributes the cluster servers and the Matter service keep in the
// attribute store: a value's stored bytes (little-endian, its storage size) read and written
// through the store, with the null marker 0xFF of booleans and of StartUpOnOff.
#include "app-common/zap-generated/attributes/Accessors.h"

#include <string.h>

#include "app-common/zap-generated/cluster-objects.h"
#include "app/util/attribute-storage.h"

using chip::Protocols::InteractionModel::Status;

namespace chip {
namespace app {
namespace Clusters {

namespace {

constexpr uint8_t kNullByte = 0xFF;

// Reads sizeof(T) bytes, so the type of the caller's variable decides the size: two bytes for a
// uint16_t, four for a uint32_t. The bytes are copied as they are stored; 300 (0x012C) is held as
// 2C 01, which a little-endian processor reads back directly.
template <typename T>
Status GetStored(EndpointId endpoint, ClusterId cluster, AttributeId attribute, T* value) {
    // Reading into a local buffer first leaves *value untouched when the store reports an error.
    uint8_t bytes[sizeof(T)];
    Status status = emberAfReadAttribute(endpoint, cluster, attribute, bytes, sizeof(bytes));
    if(status == Status::Success) {
        memcpy(value, bytes, sizeof(T));
    }
    return status;
}

// The write call is given no length, so `type` has to name an attribute type exactly as wide as T.
// Callers with enums or bitmaps therefore pass the plain integer behind them.
template <typename T>
Status SetStored(EndpointId endpoint, ClusterId cluster, AttributeId attribute, T value, EmberAfAttributeType type) {
    uint8_t bytes[sizeof(T)];
    memcpy(bytes, &value, sizeof(T));
    return emberAfWriteAttribute(endpoint, cluster, attribute, bytes, type);
}

// Reads one byte: 0 gives false, 0xFF gives ConstraintError because a plain bool cannot express
// null, and other values give true. On an error *value is not written.
Status GetBoolean(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool* value) {
    uint8_t byte;
    Status status = emberAfReadAttribute(endpoint, cluster, attribute, &byte, 1);
    if(status != Status::Success) {
        return status;
    }
    if(byte == kNullByte) {
        return Status::ConstraintError;
    }
    *value = byte != 0;
    return Status::Success;
}

Status SetBoolean(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool value) {
    // Only 0 or 1 is ever stored, so the null marker cannot get in this way.
    uint8_t byte = value ? 1 : 0;
    return emberAfWriteAttribute(endpoint, cluster, attribute, &byte, ZCL_BOOLEAN_ATTRIBUTE_TYPE);
}

}  // namespace

namespace Identify {
namespace Attributes {
Status IdentifyTime::Get(EndpointId endpoint, uint16_t* value) {
    return GetStored(endpoint, Identify::Id, IdentifyTime::Id, value);
}
Status IdentifyTime::Set(EndpointId endpoint, uint16_t value) {
    return SetStored(endpoint, Identify::Id, IdentifyTime::Id, value, ZCL_INT16U_ATTRIBUTE_TYPE);
}
Status IdentifyType::Set(EndpointId endpoint, IdentifyTypeEnum value) {
    // The cast makes T one byte wide, to match the enum8 type.
    return SetStored(endpoint, Identify::Id, IdentifyType::Id, static_cast<uint8_t>(value), ZCL_ENUM8_ATTRIBUTE_TYPE);
}
}  // namespace Attributes
}  // namespace Identify

namespace Groups {
namespace Attributes {
Status NameSupport::Set(EndpointId endpoint, BitFlags<NameSupportBitmap> value) {
    // Raw() yields the integer behind the flags, whose width has to match the bitmap8 type.
    return SetStored(endpoint, Groups::Id, NameSupport::Id, value.Raw(), ZCL_BITMAP8_ATTRIBUTE_TYPE);
}
Status FeatureMap::Set(EndpointId endpoint, uint32_t value) {
    return SetStored(endpoint, Groups::Id, FeatureMap::Id, value, ZCL_BITMAP32_ATTRIBUTE_TYPE);
}
}  // namespace Attributes
}  // namespace Groups

namespace OnOff {
namespace Attributes {
Status OnOff::Get(EndpointId endpoint, bool* value) {
    // The cluster id needs the Clusters:: prefix: inside this namespace plain OnOff means the
    // attribute of the same name, so OnOff::Id is the attribute's id.
    return GetBoolean(endpoint, Clusters::OnOff::Id, OnOff::Id, value);
}
Status OnOff::Set(EndpointId endpoint, bool value) {
    return SetBoolean(endpoint, Clusters::OnOff::Id, OnOff::Id, value);
}
Status GlobalSceneControl::Get(EndpointId endpoint, bool* value) {
    return GetBoolean(endpoint, Clusters::OnOff::Id, GlobalSceneControl::Id, value);
}
Status GlobalSceneControl::Set(EndpointId endpoint, bool value) {
    return SetBoolean(endpoint, Clusters::OnOff::Id, GlobalSceneControl::Id, value);
}
Status OnTime::Get(EndpointId endpoint, uint16_t* value) {
    return GetStored(endpoint, Clusters::OnOff::Id, OnTime::Id, value);
}
Status OnTime::Set(EndpointId endpoint, uint16_t value) {
    return SetStored(endpoint, Clusters::OnOff::Id, OnTime::Id, value, ZCL_INT16U_ATTRIBUTE_TYPE);
}
Status OffWaitTime::Get(EndpointId endpoint, uint16_t* value) {
    return GetStored(endpoint, Clusters::OnOff::Id, OffWaitTime::Id, value);
}
Status OffWaitTime::Set(EndpointId endpoint, uint16_t value) {
    return SetStored(endpoint, Clusters::OnOff::Id, OffWaitTime::Id, value, ZCL_INT16U_ATTRIBUTE_TYPE);
}
// Null is a regular value here: the marker gives Success with `value` set to null, where
// GetBoolean would return ConstraintError. If the read fails, `value` keeps what it held.
Status StartUpOnOff::Get(EndpointId endpoint, DataModel::Nullable<StartUpOnOffEnum>& value) {
    uint8_t byte;
    Status status = emberAfReadAttribute(endpoint, Clusters::OnOff::Id, StartUpOnOff::Id, &byte, 1);
    if(status != Status::Success) {
        return status;
    }
    if(byte == kNullByte) {
        value.SetNull();
    } else {
        value.SetNonNull(static_cast<StartUpOnOffEnum>(byte));
    }
    return Status::Success;
}
Status StartUpOnOff::Set(EndpointId endpoint, StartUpOnOffEnum value) {
    // 0xFF is the null marker, not a value.
    if(static_cast<uint8_t>(value) == kNullByte) {
        // Stored as a value, it would come back from Get as null; callers who want null use
        // SetNull.
        return Status::ConstraintError;
    }
    return SetStored(endpoint, Clusters::OnOff::Id, StartUpOnOff::Id, static_cast<uint8_t>(value), ZCL_ENUM8_ATTRIBUTE_TYPE);
}
Status StartUpOnOff::SetNull(EndpointId endpoint) {
    // kNullByte is a uint8_t, so one byte is written under the same enum8 type as in Set, and Get
    // turns it back into null.
    return SetStored(endpoint, Clusters::OnOff::Id, StartUpOnOff::Id, kNullByte, ZCL_ENUM8_ATTRIBUTE_TYPE);
}
Status FeatureMap::Get(EndpointId endpoint, uint32_t* value) {
    return GetStored(endpoint, Clusters::OnOff::Id, FeatureMap::Id, value);
}
}  // namespace Attributes
}  // namespace OnOff

namespace GeneralCommissioning {
namespace Attributes {
Status Breadcrumb::Set(EndpointId endpoint, uint64_t value) {
    // T is uint64_t here, so eight bytes are handed over, as the int64u type requires.
    return SetStored(endpoint, GeneralCommissioning::Id, Breadcrumb::Id, value, ZCL_INT64U_ATTRIBUTE_TYPE);
}
}  // namespace Attributes
}  // namespace GeneralCommissioning

}  // namespace Clusters
}  // namespace app
}  // namespace chip
