// The keys under which the stack's parts keep their data: global ones under "g/", per fabric
// under "f/<index>/" (hexadecimal), so that removing a fabric removes all of its keys.
#pragma once

#include <stdio.h>

#include "lib/core/DataModelTypes.h"

namespace chip {

class StorageKeyName {
public:
    StorageKeyName(const StorageKeyName&) = default;
    const char* KeyName() const { return mKeyName; }
    bool IsInitialized() const { return mKeyName[0] != 0; }

private:
    friend class DefaultStorageKeyAllocator;
    StorageKeyName() = default;
    char mKeyName[33] = {};
};

// Builds a key from a format that the compiler checks against its arguments.
#define CHIP_STORAGE_KEY(...)                                               \
    [&] {                                                                   \
        StorageKeyName name;                                                \
        snprintf(name.mKeyName, sizeof(name.mKeyName), __VA_ARGS__);        \
        return name;                                                        \
    }()

class DefaultStorageKeyAllocator {
public:
    // Fabric table.
    static StorageKeyName FabricIndexInfo() { return CHIP_STORAGE_KEY("g/fidx"); }
    static StorageKeyName FabricNOC(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/n", fabric); }
    static StorageKeyName FabricICAC(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/i", fabric); }
    static StorageKeyName FabricRCAC(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/r", fabric); }
    static StorageKeyName FabricMetadata(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/m", fabric); }
    static StorageKeyName FabricOpKey(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/o", fabric); }
    static StorageKeyName FailSafeCommitMarkerKey() { return CHIP_STORAGE_KEY("g/fs/c"); }
    static StorageKeyName LastKnownGoodTimeKey() { return CHIP_STORAGE_KEY("g/lkgt"); }

    // Access control.
    static StorageKeyName AccessControlAclEntry(FabricIndex fabric, size_t index) {
        return CHIP_STORAGE_KEY("f/%x/ac/0/%x", fabric, static_cast<unsigned>(index));
    }

    // Group data: per fabric its groups and key sets, and the list of fabrics that have any.
    static StorageKeyName FabricGroups(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/g", fabric); }
    static StorageKeyName FabricGroupKeyMap(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/gkm", fabric); }
    static StorageKeyName FabricKeyset(FabricIndex fabric, uint16_t keyset) {
        return CHIP_STORAGE_KEY("f/%x/k/%x", fabric, keyset);
    }
    static StorageKeyName FabricKeysetIndex(FabricIndex fabric) { return CHIP_STORAGE_KEY("f/%x/ki", fabric); }
    static StorageKeyName GroupFabricList() { return CHIP_STORAGE_KEY("g/gfl"); }

    // Session resumption.
    static StorageKeyName FabricSession(FabricIndex fabric, NodeId node) {
        return CHIP_STORAGE_KEY("f/%x/s/%08lX%08lX", fabric, static_cast<unsigned long>(node >> 32),
                                         static_cast<unsigned long>(node & 0xFFFFFFFF));
    }
    static StorageKeyName SessionResumptionIndex() { return CHIP_STORAGE_KEY("g/sri"); }
    static StorageKeyName SessionResumption(const char* resumptionIdBase64) {
        return CHIP_STORAGE_KEY("g/s/%s", resumptionIdBase64);
    }

    // Subscription resumption.
    static StorageKeyName SubscriptionResumption(size_t index) {
        return CHIP_STORAGE_KEY("g/su/%x", static_cast<unsigned>(index));
    }
    static StorageKeyName SubscriptionResumptionMaxCount() { return CHIP_STORAGE_KEY("g/sum"); }

    // Attribute values kept across restarts: endpoint, cluster, attribute in hexadecimal.
    static StorageKeyName AttributeValue(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
        return CHIP_STORAGE_KEY("g/a/%x/%lx/%lx", endpoint, static_cast<unsigned long>(cluster),
                                         static_cast<unsigned long>(attribute));
    }

    // User labels of the device information provider.
    static StorageKeyName UserLabelLengthKey(EndpointId endpoint) { return CHIP_STORAGE_KEY("g/userlbl/%x", endpoint); }
    static StorageKeyName UserLabelIndexKey(EndpointId endpoint, uint32_t index) {
        return CHIP_STORAGE_KEY("g/userlbl/%x/%lx", endpoint, static_cast<unsigned long>(index));
    }
};

#undef CHIP_STORAGE_KEY

}  // namespace chip
