// Groups and group keys per fabric: the group table (id, name, endpoints), the key sets
// (the identity protection key is key set 0) and the map from groups to key sets, kept in
// persistent storage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

class GroupDataProvider {
public:
    static constexpr size_t kGroupNameMax = 16;
    static constexpr uint16_t kMaxGroupsPerFabric = 4;
    static constexpr uint16_t kMaxGroupKeysPerFabric = 3;
    static constexpr size_t kEpochKeysMax = 3;
    static constexpr size_t kMaxEndpointsPerGroup = 2;
    static constexpr KeysetId kIdentityProtectionKeySetId = 0;

    struct GroupInfo {
        GroupId group_id = 0;
        char name[kGroupNameMax + 1] = {};
        uint8_t endpoint_count = 0;
        EndpointId endpoints[kMaxEndpointsPerGroup] = {};
        bool HasEndpoint(EndpointId endpoint) const;
    };

    struct GroupKey {
        GroupId group_id = 0;
        KeysetId keyset_id = 0;
    };

    struct EpochKey {
        static constexpr size_t kLengthBytes = 16;
        uint64_t start_time = 0;
        uint8_t key[kLengthBytes] = {};
    };

    enum class SecurityPolicy : uint8_t { kTrustFirst = 0, kCacheAndSync = 1 };

    struct KeySet {
        KeysetId keyset_id = 0;
        SecurityPolicy policy = SecurityPolicy::kTrustFirst;
        uint8_t num_keys_used = 0;
        EpochKey epoch_keys[kEpochKeysMax];
    };

    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Finish();

    // Groups.
    CHIP_ERROR SetGroupInfo(FabricIndex fabric, const GroupInfo& info);
    CHIP_ERROR GetGroupInfo(FabricIndex fabric, GroupId group, GroupInfo& info) const;
    CHIP_ERROR RemoveGroupInfo(FabricIndex fabric, GroupId group);
    CHIP_ERROR AddEndpoint(FabricIndex fabric, GroupId group, EndpointId endpoint, CharSpan name);
    CHIP_ERROR RemoveEndpoint(FabricIndex fabric, GroupId group, EndpointId endpoint);
    CHIP_ERROR RemoveEndpoints(FabricIndex fabric, EndpointId endpoint);
    bool HasEndpoint(FabricIndex fabric, GroupId group, EndpointId endpoint) const;
    size_t GroupCount(FabricIndex fabric) const;
    CHIP_ERROR GetGroupAt(FabricIndex fabric, size_t index, GroupInfo& info) const;

    // The group key map.
    size_t GroupKeyCount(FabricIndex fabric) const;
    CHIP_ERROR GetGroupKeyAt(FabricIndex fabric, size_t index, GroupKey& mapping) const;
    CHIP_ERROR ReplaceGroupKeys(FabricIndex fabric, const GroupKey* mappings, size_t count);

    // Key sets; the epoch keys of a written key set are kept as given (they are the
    // operational keys' input, derived per fabric when used).
    CHIP_ERROR SetKeySet(FabricIndex fabric, const ByteSpan& compressedFabricId, const KeySet& keys);
    CHIP_ERROR GetKeySet(FabricIndex fabric, KeysetId keysetId, KeySet& keys) const;
    CHIP_ERROR RemoveKeySet(FabricIndex fabric, KeysetId keysetId);
    CHIP_ERROR GetIpkKeySet(FabricIndex fabric, KeySet& keys) const { return GetKeySet(fabric, kIdentityProtectionKeySetId, keys); }
    // The ids of the fabric's key sets.
    size_t KeySetIds(FabricIndex fabric, KeysetId* ids, size_t capacity) const;

    // Everything of the fabric.
    CHIP_ERROR RemoveFabric(FabricIndex fabric);

private:
    struct FabricGroups {
        uint8_t count = 0;
        GroupInfo groups[kMaxGroupsPerFabric];
    };
    struct FabricKeyMap {
        uint8_t count = 0;
        GroupKey keys[kMaxGroupsPerFabric];
    };
    CHIP_ERROR LoadGroups(FabricIndex fabric, FabricGroups& groups) const;
    CHIP_ERROR SaveGroups(FabricIndex fabric, const FabricGroups& groups);
    CHIP_ERROR LoadKeysetIndex(FabricIndex fabric, KeysetId* ids, size_t capacity, size_t& count) const;
    CHIP_ERROR SaveKeysetIndex(FabricIndex fabric, const KeysetId* ids, size_t count);
    CHIP_ERROR LoadKeyMap(FabricIndex fabric, FabricKeyMap& map) const;
    CHIP_ERROR SaveKeyMap(FabricIndex fabric, const FabricKeyMap& map);

    PersistentStorageDelegate* mStorage = nullptr;
};

GroupDataProvider* GetGroupDataProvider();
void SetGroupDataProvider(GroupDataProvider* provider);

}  // namespace Credentials
}  // namespace chip
