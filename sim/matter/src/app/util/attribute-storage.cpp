// The attribute store over the generated configuration.
#include "app/util/attribute-storage.h"

#include <string.h>

#include "app/util/generic-callbacks.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"
#include "lib/support/logging/CHIPLogging.h"

using namespace chip;
using chip::Protocols::InteractionModel::Status;

namespace {

constexpr uint16_t kMaxEndpoints = 4;
// Sizes gDataVersions, which has one entry for each cluster on each endpoint. Configuration aborts
// if the endpoints need more.
constexpr uint16_t kMaxClusterInstances = 32;
constexpr size_t kMaxListeners = 4;
constexpr uint16_t kInvalidIndex = 0xFFFF;

// One configured endpoint. The two offsets say where its share of the attribute RAM and of
// gDataVersions begins; both are running totals over the endpoints before it.
struct EndpointState {
    EndpointId id;
    const EmberAfEndpointType* type;
    uint16_t dataOffset;
    uint16_t firstVersion;  // index of its first cluster's data version
    bool enabled;
};

// Set by emberAfEndpointConfigure and dereferenced elsewhere without a null check, so
// configuration has to come before those calls.
const EmberAfGeneratedConfiguration* gConfig;
// May be null. Attributes then live in RAM only, because Persist and Restore return at once.
PersistentStorageDelegate* gStorage;
EndpointState gEndpoints[kMaxEndpoints];
uint16_t gEndpointCount;
DataVersion gDataVersions[kMaxClusterInstances];
app::AttributeChangeListener* gListeners[kMaxListeners];

// A disabled endpoint is treated like one that doesn't exist, so the lookups built on this
// function refuse both in the same way.
uint16_t EndpointIndex(EndpointId endpoint) {
    for(uint16_t i = 0; i < gEndpointCount; i++) {
        if(gEndpoints[i].id == endpoint && gEndpoints[i].enabled) {
            return i;
        }
    }
    return kInvalidIndex;
}

// Where an attribute's value lives: the endpoint's RAM region or the singleton store.
struct Location {
    // Locate can leave this partly filled, and the callers rely on it: a null metadata means the
    // cluster exists without the attribute, and a null data next to a valid metadata means the
    // value is external and isn't held here.
    const EmberAfCluster* cluster = nullptr;
    uint16_t clusterIndex = 0;
    const EmberAfAttributeMetadata* metadata = nullptr;
    uint8_t* data = nullptr;
};

// The offset is the sum of the sizes of the stored singletons that come earlier in the
// configuration: after singletons of 2 and 4 bytes, the next one starts at 6. The search stops at
// the first match, so endpoint types sharing a singleton share one value.
uint16_t SingletonOffset(ClusterId cluster, AttributeId attribute) {
    uint16_t offset = 0;
    for(uint16_t t = 0; t < gConfig->endpointTypeCount; t++) {
        const EmberAfEndpointType& type = gConfig->endpointTypes[t];
        for(uint8_t c = 0; c < type.clusterCount; c++) {
            const EmberAfCluster& cl = type.cluster[c];
            for(uint16_t a = 0; a < cl.attributeCount; a++) {
                const EmberAfAttributeMetadata& m = cl.attributes[a];
                if(!m.IsSingleton() || m.IsExternal()) {
                    continue;
                }
                if(cl.clusterId == cluster && m.attributeId == attribute) {
                    return offset;
                }
                offset = static_cast<uint16_t>(offset + m.size);
            }
        }
    }
    return kInvalidIndex;
}

// Returns false only if the endpoint or the server cluster is missing; an unknown attribute still
// returns true. The address isn't stored anywhere but added up on the way. For an endpoint
// starting at 10, a skipped cluster of 6 bytes and one 2-byte attribute before the wanted one, the
// value is at 10 + 6 + 2 = 18.
bool Locate(EndpointId endpoint, ClusterId cluster, AttributeId attribute, Location& out) {
    uint16_t e = EndpointIndex(endpoint);
    if(e == kInvalidIndex) {
        return false;
    }
    const EmberAfEndpointType* type = gEndpoints[e].type;
    uint16_t offset = gEndpoints[e].dataOffset;
    for(uint8_t c = 0; c < type->clusterCount; c++) {
        const EmberAfCluster& cl = type->cluster[c];
        if(cl.clusterId != cluster || !cl.IsServer()) {
            // A client cluster with the wanted ID is skipped as well, and its size still counts
            // towards the offset.
            offset = static_cast<uint16_t>(offset + cl.clusterSize);
            continue;
        }
        out.cluster = &cl;
        out.clusterIndex = static_cast<uint16_t>(gEndpoints[e].firstVersion + c);
        for(uint16_t a = 0; a < cl.attributeCount; a++) {
            const EmberAfAttributeMetadata& m = cl.attributes[a];
            if(m.attributeId == attribute) {
                out.metadata = &m;
                if(!m.IsExternal()) {
                    out.data = m.IsSingleton() ? gConfig->singletonAttributeData + SingletonOffset(cluster, attribute)
                                               : gConfig->attributeData + offset;
                }
                return true;
            }
            if(!m.IsExternal()) {
                offset = static_cast<uint16_t>(offset + m.size);
            }
        }
        return true;
    }
    return false;
}

// Reads little-endian whatever the processor's byte order: the bytes 0x34, 0x12 give 0x1234. At
// most the first four bytes count.
uint32_t ReadUnsigned(const uint8_t* data, uint16_t size) {
    uint32_t value = 0;
    for(uint16_t i = 0; i < size && i < 4; i++) {
        value |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    return value;
}

// The default value into the attribute's storage (little-endian integers; strings empty unless
// a default is given).
void LoadDefault(const EmberAfAttributeMetadata& m, uint8_t* data) {
    memset(data, 0, m.size);
    if(m.IsString()) {
        return;
    }
    // Tested before the size, because the default of an attribute with a range sits behind the
    // ptrToMinMaxValue pointer even when the value itself is small.
    if(m.HasMinMax()) {
        uint32_t value = m.defaultValue.ptrToMinMaxValue->defaultValue.defaultValue;
        for(uint16_t i = 0; i < m.size && i < 4; i++) {
            // Least significant byte first: a default of 0x0102 in two bytes is stored as 0x02,
            // 0x01.
            data[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    } else if(m.size <= 4) {
        for(uint16_t i = 0; i < m.size; i++) {
            data[i] = static_cast<uint8_t>(m.defaultValue.defaultValue >> (8 * i));
        }
    } else if(m.defaultValue.ptrToDefaultValue != nullptr) {
        // Longer defaults are kept big-endian in the defaults table.
        for(uint16_t i = 0; i < m.size; i++) {
            // Reversing the bytes gives these values the same little-endian layout as the shorter
            // integers, so the table's last byte goes to data[0].
            data[i] = m.defaultValue.ptrToDefaultValue[m.size - 1 - i];
        }
    }
}

// Gives the bytes in use, prefix included, not the capacity. A short string "abc" has length 1 + 3
// = 4. A prefix of 0xFF, or 0xFFFF for a long string, marks null and leaves the prefix alone, so
// null takes 1 or 2 bytes.
uint16_t StoredLength(const EmberAfAttributeMetadata& m, const uint8_t* data) {
    if(m.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE) {
        return static_cast<uint16_t>(1 + (data[0] == 0xFF ? 0 : data[0]));
    }
    if(m.attributeType == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE) {
        uint16_t length = static_cast<uint16_t>(data[0] | (data[1] << 8));
        return static_cast<uint16_t>(2 + (length == 0xFFFF ? 0 : length));
    }
    return m.size;
}

// Saves only the bytes in use. A storage error is logged and not passed on: the new value stays in
// RAM and emberAfWriteAttribute still reports success.
void Persist(EndpointId endpoint, ClusterId cluster, const EmberAfAttributeMetadata& m, const uint8_t* data) {
    if(gStorage == nullptr) {
        return;
    }
    StorageKeyName key = DefaultStorageKeyAllocator::AttributeValue(endpoint, cluster, m.attributeId);
    CHIP_ERROR err = gStorage->SyncSetKeyValue(key.KeyName(), data, StoredLength(m, data));
    if(!err.IsSuccess()) {
        ChipLogError(Zcl, "Failed to store attribute 0x%04lX of cluster 0x%04lX: %lx",
                     static_cast<unsigned long>(m.attributeId), static_cast<unsigned long>(cluster),
                     static_cast<unsigned long>(err.AsInteger()));
    }
}

// Replaces the default with the stored value if that fits the attribute's current definition. On
// any mismatch data is left alone, so LoadDefault must have run before.
void Restore(EndpointId endpoint, ClusterId cluster, const EmberAfAttributeMetadata& m, uint8_t* data) {
    if(gStorage == nullptr) {
        return;
    }
    StorageKeyName key = DefaultStorageKeyAllocator::AttributeValue(endpoint, cluster, m.attributeId);
    uint8_t buffer[300];
    uint16_t size = sizeof(buffer);
    // The size check also protects the copy below: a value saved when the attribute was larger
    // can't run over its neighbours in the RAM region.
    if(!gStorage->SyncGetKeyValue(key.KeyName(), buffer, size).IsSuccess() || size > m.size) {
        return;
    }
    // Fixed-size values must have their size; strings their own length.
    if(!m.IsString() && size != m.size) {
        return;
    }
    // A string's prefix must agree with the number of bytes read. A prefix of 5 needs 6 stored
    // bytes; with 4, the default stays.
    if(m.IsString() && StoredLength(m, buffer) != size) {
        return;
    }
    memcpy(data, buffer, size);
}

template <typename F>
void ForEachClusterInstance(F function) {
    // Visits endpoints and clusters in configuration order, client clusters included, and passes
    // the endpoint's ID, not its index.
    for(uint16_t e = 0; e < gEndpointCount; e++) {
        const EmberAfEndpointType* type = gEndpoints[e].type;
        for(uint8_t c = 0; c < type->clusterCount; c++) {
            function(gEndpoints[e].id, type->cluster[c]);
        }
    }
}

// The cluster's function of `bit`, found in the array by the bits set before it.
EmberAfGenericClusterFunction ClusterFunction(const EmberAfCluster& cluster, EmberAfClusterMask bit) {
    if((cluster.mask & bit) == 0 || cluster.functions == nullptr) {
        return nullptr;
    }
    // functions holds only the entries whose bits are set, in this order, so an entry's position
    // depends on the bits before it. With init and shutdown set but not attribute-changed,
    // shutdown is functions[1]; with all three it is functions[2]. Other mask bits take no place
    // in the array.
    const EmberAfClusterMask order[] = {CLUSTER_MASK_INIT_FUNCTION, CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION,
                                        CLUSTER_MASK_SHUTDOWN_FUNCTION};
    size_t index = 0;
    for(EmberAfClusterMask m : order) {
        if(m == bit) {
            return cluster.functions[index];
        }
        if(cluster.mask & m) {
            index++;
        }
    }
    return nullptr;
}

}  // namespace

// Lays the endpoints out in RAM, fills in all values and then starts the clusters. It resets the
// endpoint count and clears the attribute memory, so calling it again begins afresh from defaults
// and stored values.
void emberAfEndpointConfigure(PersistentStorageDelegate* storage) {
    gConfig = &emberAfGeneratedConfiguration();
    gStorage = storage;
    gEndpointCount = 0;
    uint16_t dataOffset = 0;
    uint16_t versions = 0;
    for(uint16_t i = 0; i < gConfig->fixedEndpointCount && i < kMaxEndpoints; i++) {
        EndpointState& e = gEndpoints[gEndpointCount++];
        e.id = gConfig->fixedEndpoints[i];
        e.type = &gConfig->endpointTypes[gConfig->fixedEndpointTypes[i]];
        // Each endpoint starts where the one before it ended: with sizes of 40 and 24 the offsets
        // are 0 and 40, and the region needs 64 bytes.
        e.dataOffset = dataOffset;
        e.firstVersion = versions;
        e.enabled = true;
        dataOffset = static_cast<uint16_t>(dataOffset + e.type->endpointSize);
        versions = static_cast<uint16_t>(versions + e.type->clusterCount);
    }
    // Checked before the first write to attribute RAM or gDataVersions. A configuration that
    // doesn't fit stops the device here instead of overwriting memory.
    VerifyOrDie(dataOffset <= gConfig->attributeDataSize && versions <= kMaxClusterInstances);
    memset(gConfig->attributeData, 0, gConfig->attributeDataSize);
    memset(gConfig->singletonAttributeData, 0, gConfig->singletonAttributeDataSize);
    for(uint16_t v = 0; v < versions; v++) {
        // A random start makes it unlikely that a client's data version from before a restart
        // matches by chance, which would let it keep outdated values.
        Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&gDataVersions[v]), sizeof(DataVersion));
    }
    ForEachClusterInstance([](EndpointId endpoint, const EmberAfCluster& cluster) {
        for(uint16_t a = 0; a < cluster.attributeCount; a++) {
            const EmberAfAttributeMetadata& m = cluster.attributes[a];
            Location location;
            // External attributes have no memory here, so they get neither a default nor a
            // restored value.
            if(m.IsExternal() || !Locate(endpoint, cluster.clusterId, m.attributeId, location)) {
                continue;
            }
            LoadDefault(m, location.data);
            if(m.IsNonVolatile()) {
                Restore(endpoint, cluster.clusterId, m, location.data);
            }
        }
    });
    // A separate pass, so that every attribute on every endpoint has its value before the first
    // init function runs and may read it.
    ForEachClusterInstance([](EndpointId endpoint, const EmberAfCluster& cluster) {
        emberAfClusterInitCallback(endpoint, cluster.clusterId);
        auto init = reinterpret_cast<EmberAfClusterInitFunction>(ClusterFunction(cluster, CLUSTER_MASK_INIT_FUNCTION));
        if(init != nullptr) {
            init(endpoint);
        }
    });
}

// Only calls the shutdown functions. Endpoints, values and listeners stay as they are, so the
// lookups still work afterwards.
void emberAfEndpointShutdown() {
    ForEachClusterInstance([](EndpointId endpoint, const EmberAfCluster& cluster) {
        auto shutdown =
            reinterpret_cast<EmberAfClusterShutdownFunction>(ClusterFunction(cluster, CLUSTER_MASK_SHUTDOWN_FUNCTION));
        if(shutdown != nullptr) {
            shutdown(endpoint);
        }
    });
}

uint16_t emberAfEndpointCount() {
    return gEndpointCount;
}

// Together with emberAfEndpointCount this lets a caller walk the endpoints; an index past the end
// gives kInvalidEndpointId.
EndpointId emberAfEndpointFromIndex(uint16_t index) {
    return index < gEndpointCount ? gEndpoints[index].id : kInvalidEndpointId;
}

// Returns 0xFFFF for an unknown or disabled endpoint, so check the result before using it as an
// index.
uint16_t emberAfIndexFromEndpoint(EndpointId endpoint) {
    return EndpointIndex(endpoint);
}

bool emberAfEndpointIsEnabled(EndpointId endpoint) {
    return EndpointIndex(endpoint) != kInvalidIndex;
}

const EmberAfEndpointType* emberAfFindEndpointType(EndpointId endpoint) {
    uint16_t e = EndpointIndex(endpoint);
    return e == kInvalidIndex ? nullptr : gEndpoints[e].type;
}

const EmberAfCluster* emberAfFindServerCluster(EndpointId endpoint, ClusterId cluster) {
    const EmberAfEndpointType* type = emberAfFindEndpointType(endpoint);
    if(type == nullptr) {
        return nullptr;
    }
    for(uint8_t c = 0; c < type->clusterCount; c++) {
        if(type->cluster[c].clusterId == cluster && type->cluster[c].IsServer()) {
            return &type->cluster[c];
        }
    }
    return nullptr;
}

bool emberAfContainsServer(EndpointId endpoint, ClusterId cluster) {
    return emberAfFindServerCluster(endpoint, cluster) != nullptr;
}

// Null can mean an unknown endpoint, cluster or attribute. emberAfReadAttribute tells these apart
// by status.
const EmberAfAttributeMetadata* emberAfLocateAttributeMetadata(EndpointId endpoint, ClusterId cluster,
                                                               AttributeId attribute) {
    Location location;
    return Locate(endpoint, cluster, attribute, location) ? location.metadata : nullptr;
}

Span<const EmberAfDeviceType> emberAfDeviceTypeListFromEndpoint(EndpointId endpoint) {
    // Goes through the fixed configuration because the offset and length tables share its index.
    // With offset 2 and length 1, the result is just entry 2 of fixedDeviceTypes. An unknown or
    // disabled endpoint gives an empty span.
    for(uint16_t i = 0; i < gConfig->fixedEndpointCount; i++) {
        if(gConfig->fixedEndpoints[i] == endpoint && EndpointIndex(endpoint) != kInvalidIndex) {
            return Span<const EmberAfDeviceType>(gConfig->fixedDeviceTypes + gConfig->fixedDeviceTypeListOffsets[i],
                                                 gConfig->fixedDeviceTypeListLengths[i]);
        }
    }
    return Span<const EmberAfDeviceType>();
}

// Takes an index, not an endpoint ID. Configuration fills gEndpoints in the order of
// fixedEndpoints, so it is the same index that emberAfEndpointFromIndex uses.
EndpointId emberAfParentEndpointFromIndex(uint16_t index) {
    return index < gConfig->fixedEndpointCount ? gConfig->fixedParentEndpoints[index] : kInvalidEndpointId;
}

bool emberAfCommandIsAccepted(const EmberAfCluster* cluster, CommandId command) {
    if(cluster == nullptr || cluster->acceptedCommandList == nullptr) {
        return false;
    }
    // The list has no length and ends at kInvalidCommandListEnd; without that entry the loop would
    // run past its end.
    for(const CommandId* c = cluster->acceptedCommandList; *c != kInvalidCommandListEnd; c++) {
        if(*c == command) {
            return true;
        }
    }
    return false;
}

DataVersion* emberAfDataVersionStorage(const app::ConcreteClusterPath& path) {
    uint16_t e = EndpointIndex(path.mEndpointId);
    if(e == kInvalidIndex) {
        return nullptr;
    }
    const EmberAfEndpointType* type = gEndpoints[e].type;
    for(uint8_t c = 0; c < type->clusterCount; c++) {
        if(type->cluster[c].clusterId == path.mClusterId) {
            // For an endpoint whose firstVersion is 5, the third cluster (c = 2) uses entry 7. The
            // caller gets a pointer into the array and can change the version through it.
            return &gDataVersions[gEndpoints[e].firstVersion + c];
        }
    }
    return nullptr;
}

// Only the pointer is kept, so a listener must be removed before it is destroyed. Once four other
// listeners fill the slots, a further one aborts.
void emberAfAddAttributeChangeListener(app::AttributeChangeListener* listener) {
    for(auto& slot : gListeners) {
        if(slot == nullptr || slot == listener) {
            slot = listener;
            return;
        }
    }
    VerifyOrDie(false);
}

void emberAfRemoveAttributeChangeListener(app::AttributeChangeListener* listener) {
    for(auto& slot : gListeners) {
        if(slot == listener) {
            // Leaves a gap that a later add can fill, which is why the reporting loop skips null
            // slots.
            slot = nullptr;
        }
    }
}

// Raises the version before calling the listeners, so one that reads it gets the new number. The
// attribute isn't looked up, so this also works for external ones, and listeners are told even
// when the cluster has no version entry.
void MatterReportingAttributeChangeCallback(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
    DataVersion* version = emberAfDataVersionStorage(app::ConcreteClusterPath(endpoint, cluster));
    if(version != nullptr) {
        (*version)++;
    }
    app::ConcreteAttributePath path(endpoint, cluster, attribute);
    for(app::AttributeChangeListener* listener : gListeners) {
        if(listener != nullptr) {
            listener->OnAttributeChanged(path);
        }
    }
}

uint16_t emberAfAttributeSize(EmberAfAttributeType type) {
    switch(type) {
    case ZCL_BOOLEAN_ATTRIBUTE_TYPE:
    case ZCL_BITMAP8_ATTRIBUTE_TYPE:
    case ZCL_INT8U_ATTRIBUTE_TYPE:
    case ZCL_ENUM8_ATTRIBUTE_TYPE:
    case ZCL_FABRIC_IDX_ATTRIBUTE_TYPE:
        return 1;
    case ZCL_BITMAP16_ATTRIBUTE_TYPE:
    case ZCL_INT16U_ATTRIBUTE_TYPE:
    case ZCL_VENDOR_ID_ATTRIBUTE_TYPE:
        return 2;
    case ZCL_BITMAP32_ATTRIBUTE_TYPE:
    case ZCL_INT32U_ATTRIBUTE_TYPE:
        return 4;
    case ZCL_INT64U_ATTRIBUTE_TYPE:
        return 8;
    default:
        // Zero means no fixed size: strings end up here, as do types not listed above.
        return 0;
    }
}

bool emberAfIsStringAttributeType(EmberAfAttributeType type) {
    return type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
}

// Null is stored as all bits set. In a nullable 16-bit attribute 0xFFFF is null while 0x00FF is
// the number 255; if the attribute isn't nullable, 0xFFFF is an ordinary value.
bool emberAfIsNullValue(const EmberAfAttributeMetadata& m, const uint8_t* data) {
    if(!m.IsNullable()) {
        return false;
    }
    if(m.attributeType == ZCL_BOOLEAN_ATTRIBUTE_TYPE) {
        return data[0] == 0xFF;
    }
    for(uint16_t i = 0; i < m.size; i++) {
        if(data[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

// The checks run from endpoint to cluster to attribute, so the status names the first part of the
// path that doesn't exist.
Status emberAfReadAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute, uint8_t* dataPtr,
                            uint16_t readLength) {
    if(EndpointIndex(endpoint) == kInvalidIndex) {
        return Status::UnsupportedEndpoint;
    }
    Location location;
    if(!Locate(endpoint, cluster, attribute, location)) {
        return Status::UnsupportedCluster;
    }
    if(location.metadata == nullptr) {
        return Status::UnsupportedAttribute;
    }
    if(location.data == nullptr) {
        return Status::UnsupportedRead;
    }
    uint16_t length = StoredLength(*location.metadata, location.data);
    // Compares with the bytes in use, not the capacity: a string with room for 32 characters that
    // holds 3 needs a buffer of just 4 bytes. If the buffer is too small, nothing is copied.
    if(readLength < length) {
        return Status::ResourceExhausted;
    }
    memcpy(dataPtr, location.data, length);
    return Status::Success;
}

namespace {

bool InRange(const EmberAfAttributeMetadata& m, const uint8_t* data) {
    if(!m.HasMinMax()) {
        return true;
    }
    // Null has to pass before the comparison, since its bits would read as a large number. With a
    // range of 1 to 100, a nullable 8-bit attribute accepts 0xFF as null but refuses 101.
    if(emberAfIsNullValue(m, data)) {
        return true;
    }
    const EmberAfAttributeMinMaxValue* range = m.defaultValue.ptrToMinMaxValue;
    uint32_t value = ReadUnsigned(data, m.size);
    return value >= range->minValue.defaultValue && value <= range->maxValue.defaultValue;
}

}  // namespace

// All checks come before the first change, so a refused write leaves the value, the storage and
// the data version as they were. An accepted one updates RAM, then storage, then notifies, which
// means that the callbacks already read the new value.
Status emberAfWriteAttribute(EndpointId endpoint, ClusterId cluster, AttributeId attribute, const uint8_t* dataPtr,
                             EmberAfAttributeType dataType) {
    if(EndpointIndex(endpoint) == kInvalidIndex) {
        return Status::UnsupportedEndpoint;
    }
    Location location;
    if(!Locate(endpoint, cluster, attribute, location)) {
        return Status::UnsupportedCluster;
    }
    if(location.metadata == nullptr) {
        return Status::UnsupportedAttribute;
    }
    const EmberAfAttributeMetadata& m = *location.metadata;
    if(location.data == nullptr) {
        return Status::UnsupportedWrite;
    }
    if(dataType != m.attributeType) {
        return Status::InvalidDataType;
    }
    // For a string the length comes from the caller's prefix, so dataPtr must really hold that
    // many bytes. With a size of 33, a prefix of 32 fits exactly and one of 33 gives 34 and is
    // refused.
    uint16_t length = StoredLength(m, dataPtr);
    if(length > m.size) {
        return Status::ConstraintError;
    }
    if(!InRange(m, dataPtr)) {
        return Status::ConstraintError;
    }
    // Writing the value already there succeeds without a storage write, a callback or a new data
    // version, which spares the flash and avoids needless reports.
    if(memcmp(location.data, dataPtr, length) == 0 && StoredLength(m, location.data) == length) {
        return Status::Success;
    }
    memcpy(location.data, dataPtr, length);
    if(m.IsNonVolatile()) {
        Persist(endpoint, cluster, m, location.data);
    }
    app::ConcreteAttributePath path(endpoint, cluster, attribute);
    auto changed = reinterpret_cast<EmberAfClusterAttributeChangedCallback>(
        ClusterFunction(*location.cluster, CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION));
    // The cluster's own function comes first, then the general callback, and last the reporting
    // step that raises the data version and calls the listeners.
    if(changed != nullptr) {
        changed(path);
    }
    MatterPostAttributeChangeCallback(path, m.attributeType, length, location.data);
    MatterReportingAttributeChangeCallback(endpoint, cluster, attribute);
    return Status::Success;
}
