// Groups, key sets and the group key map per fabric in persistent storage.
#include "credentials/GroupDataProvider.h"

#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"

namespace chip {
namespace Credentials {

namespace {

// Keeps a fabric's groups, its group-to-key-set map and its key sets as TLV records behind a
// PersistentStorageDelegate, reading them afresh on each lookup. Group edits load the whole list
// into a local copy, change it and write it back through LoadGroups and SaveGroups; the key map is
// instead replaced whole. Key sets get one record each plus an index record of their ids, which
// SetKeySet extends, RemoveKeySet shrinks and RemoveFabric walks. Init must supply the storage
// before other calls can work, and Finish drops it again.
GroupDataProvider* sGroupDataProvider;
// Shared by readers and writers of the group, key map and key set records, so whatever fits when
// written also fits when read back.
constexpr size_t kRecordSize = 256;

// Translates the storage layer's missing-key code into the general CHIP_ERROR_NOT_FOUND. The
// result is still a failure, so callers wrapped in ReturnErrorOnFailure stop on it.
CHIP_ERROR NotFoundIsEmpty(CHIP_ERROR err) {
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_ERROR_NOT_FOUND : err;
}

// Treats an absent key as success, so clearing a record that was never written, or clearing it
// twice, does not fail.
CHIP_ERROR DeleteIfThere(PersistentStorageDelegate* storage, const StorageKeyName& key) {
    CHIP_ERROR err = storage->SyncDeleteKeyValue(key.KeyName());
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
}

}  // namespace

// Returns null until SetGroupDataProvider has been called, because the static pointer starts out
// zero.
GroupDataProvider* GetGroupDataProvider() {
    return sGroupDataProvider;
}

// Stores the bare pointer without taking ownership; the provider must stay alive until another
// one, or null, is set.
void SetGroupDataProvider(GroupDataProvider* provider) {
    sGroupDataProvider = provider;
}

// Scans only the first endpoint_count slots; those beyond it are not part of the group.
bool GroupDataProvider::GroupInfo::HasEndpoint(EndpointId endpoint) const {
    for(uint8_t i = 0; i < endpoint_count; i++) {
        if(endpoints[i] == endpoint) {
            return true;
        }
    }
    return false;
}

// Keeps only the pointer, so the storage must outlive this provider's use of it or be dropped
// first with Finish.
CHIP_ERROR GroupDataProvider::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    return CHIP_NO_ERROR;
}

// Leaves the stored records alone. Later loads and saves fail with CHIP_ERROR_INCORRECT_STATE
// until Init is called again.
void GroupDataProvider::Finish() {
    mStorage = nullptr;
}

// Decodes the fabric's single group record into a fixed-size list. A missing record gives success
// with an empty list, which lets SetGroupInfo add the first group without a special case. On a
// decoding error the list may be partly filled, so callers must not use it.
CHIP_ERROR GroupDataProvider::LoadGroups(FabricIndex fabric, FabricGroups& groups) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    groups = FabricGroups();
    uint8_t buffer[kRecordSize];
    // Passed in as the buffer's capacity and set by the read to the stored length, which then
    // bounds the TLV reader.
    uint16_t size = sizeof(buffer);
    CHIP_ERROR err = mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricGroups(fabric).KeyName(), buffer, size);
    if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType list, item, endpoints;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    while((err = reader.Next()).IsSuccess()) {
        // Checked before the slot is taken, so a record with more groups than the array holds is
        // rejected instead of being written past its end.
        VerifyOrReturnError(groups.count < kMaxGroupsPerFabric, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        GroupInfo& g = groups.groups[groups.count++];
        ReturnErrorOnFailure(reader.EnterContainer(item));
        // Tags are expected in the exact order SaveGroups writes them: 0 for the id, 1 for the
        // name, 2 for the endpoints. Changing one side without the other makes stored records
        // unreadable.
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(0)));
        ReturnErrorOnFailure(reader.Get(g.group_id));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(1)));
        ReturnErrorOnFailure(reader.GetString(g.name, sizeof(g.name)));
        ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(2)));
        ReturnErrorOnFailure(reader.EnterContainer(endpoints));
        // Stops at the array's capacity; the ExitContainer below then skips any endpoints left
        // over in the record.
        while(reader.Next().IsSuccess() && g.endpoint_count < kMaxEndpointsPerGroup) {
            ReturnErrorOnFailure(reader.Get(g.endpoints[g.endpoint_count++]));
        }
        ReturnErrorOnFailure(reader.ExitContainer(endpoints));
        ReturnErrorOnFailure(reader.ExitContainer(item));
    }
    // Running out of elements is the normal way out of the loop. Any other code means damaged data
    // and is passed on.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(list);
}

// Rewrites the fabric's whole group list as one record. If the encoding outgrows the buffer, the
// writer fails and the function returns before storage is touched, so the previous record
// survives.
CHIP_ERROR GroupDataProvider::SaveGroups(FabricIndex fabric, const FabricGroups& groups) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    StorageKeyName key = DefaultStorageKeyAllocator::FabricGroups(fabric);
    // An empty list is represented by having no record, which LoadGroups reads back as zero
    // groups.
    if(groups.count == 0) {
        return DeleteIfThere(mStorage, key);
    }
    uint8_t buffer[kRecordSize];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType list, item, endpoints;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, list));
    for(uint8_t i = 0; i < groups.count; i++) {
        const GroupInfo& g = groups.groups[i];
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, item));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), g.group_id));
        ReturnErrorOnFailure(writer.PutString(TLV::ContextTag(1), g.name));
        ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, endpoints));
        for(uint8_t e = 0; e < g.endpoint_count; e++) {
            ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), g.endpoints[e]));
        }
        ReturnErrorOnFailure(writer.EndContainer(endpoints));
        ReturnErrorOnFailure(writer.EndContainer(item));
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
    return mStorage->SyncSetKeyValue(key.KeyName(), buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Replaces the entry with the same group_id or appends a new one, which keeps ids unique within a
// fabric. The stored entry is overwritten whole, name and endpoints included, so callers who want
// to keep parts must load it first as AddEndpoint does.
CHIP_ERROR GroupDataProvider::SetGroupInfo(FabricIndex fabric, const GroupInfo& info) {
    FabricGroups groups;
    ReturnErrorOnFailure(LoadGroups(fabric, groups));
    for(uint8_t i = 0; i < groups.count; i++) {
        if(groups.groups[i].group_id == info.group_id) {
            groups.groups[i] = info;
            return SaveGroups(fabric, groups);
        }
    }
    // Reached only for a new id, so a full list still accepts changes to groups it already holds.
    VerifyOrReturnError(groups.count < kMaxGroupsPerFabric, CHIP_ERROR_INVALID_LIST_LENGTH);
    groups.groups[groups.count++] = info;
    return SaveGroups(fabric, groups);
}

// Writes info only when the group is found; on failure the caller's value is unchanged.
CHIP_ERROR GroupDataProvider::GetGroupInfo(FabricIndex fabric, GroupId group, GroupInfo& info) const {
    FabricGroups groups;
    ReturnErrorOnFailure(LoadGroups(fabric, groups));
    for(uint8_t i = 0; i < groups.count; i++) {
        if(groups.groups[i].group_id == group) {
            info = groups.groups[i];
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_NOT_FOUND;
}

CHIP_ERROR GroupDataProvider::RemoveGroupInfo(FabricIndex fabric, GroupId group) {
    FabricGroups groups;
    ReturnErrorOnFailure(LoadGroups(fabric, groups));
    for(uint8_t i = 0; i < groups.count; i++) {
        if(groups.groups[i].group_id == group) {
            // Closes the gap by moving later entries down one place, which keeps their order. With
            // three groups and i = 1, entry 2 moves to slot 1 and count drops to 2.
            for(uint8_t j = static_cast<uint8_t>(i + 1); j < groups.count; j++) {
                groups.groups[j - 1] = groups.groups[j];
            }
            groups.count--;
            return SaveGroups(fabric, groups);
        }
    }
    return CHIP_ERROR_NOT_FOUND;
}

// Adds the endpoint to the group, creating the group if needed, and sets the group's name on the
// way. Adding an endpoint that is already a member succeeds and changes only the name; an empty
// name clears the stored one.
CHIP_ERROR GroupDataProvider::AddEndpoint(FabricIndex fabric, GroupId group, EndpointId endpoint, CharSpan name) {
    VerifyOrReturnError(name.size() <= kGroupNameMax, CHIP_ERROR_INVALID_ARGUMENT);
    GroupInfo info;
    CHIP_ERROR err = GetGroupInfo(fabric, group, info);
    // Only a missing group leads to a fresh entry. Other errors are returned, since carrying on
    // would replace a group that merely could not be read.
    if(err == CHIP_ERROR_NOT_FOUND) {
        info = GroupInfo();
        info.group_id = group;
    } else {
        ReturnErrorOnFailure(err);
    }
    // The whole array is cleared first so no tail of a longer old name remains. Without this,
    // renaming "Kitchen" to "Den" would leave "Denchen".
    memset(info.name, 0, sizeof(info.name));
    // Skips memcpy for an empty span, whose data pointer may be null.
    if(!name.empty()) {
        memcpy(info.name, name.data(), name.size());
    }
    if(!info.HasEndpoint(endpoint)) {
        // Nothing has been saved yet, so a full group is refused with its stored name and
        // endpoints intact.
        VerifyOrReturnError(info.endpoint_count < kMaxEndpointsPerGroup, CHIP_ERROR_INVALID_LIST_LENGTH);
        info.endpoints[info.endpoint_count++] = endpoint;
    }
    return SetGroupInfo(fabric, info);
}

// Removes one endpoint and deletes the group once its last endpoint is gone. CHIP_ERROR_NOT_FOUND
// covers both an unknown group and an endpoint that is not in it.
CHIP_ERROR GroupDataProvider::RemoveEndpoint(FabricIndex fabric, GroupId group, EndpointId endpoint) {
    GroupInfo info;
    ReturnErrorOnFailure(GetGroupInfo(fabric, group, info));
    VerifyOrReturnError(info.HasEndpoint(endpoint), CHIP_ERROR_NOT_FOUND);
    uint8_t kept = 0;
    // Compacts in place: kept never runs ahead of i, so no unread slot is overwritten. Removing 2
    // from {1, 2, 3} copies 3 into slot 1 and ends with kept = 2.
    for(uint8_t i = 0; i < info.endpoint_count; i++) {
        if(info.endpoints[i] != endpoint) {
            info.endpoints[kept++] = info.endpoints[i];
        }
    }
    info.endpoint_count = kept;
    if(kept == 0) {
        return RemoveGroupInfo(fabric, group);
    }
    return SetGroupInfo(fabric, info);
}

// Takes the endpoint out of each group that has it, with one load and save per affected group. If
// one removal fails, the groups handled before it stay changed.
CHIP_ERROR GroupDataProvider::RemoveEndpoints(FabricIndex fabric, EndpointId endpoint) {
    FabricGroups groups;
    ReturnErrorOnFailure(LoadGroups(fabric, groups));
    // Walks the local copy, which stays fixed while RemoveEndpoint edits the stored list. If the
    // first of two groups is deleted, the second moves to stored index 0 but is still found here
    // at index 1 and removed by its id.
    for(uint8_t i = 0; i < groups.count; i++) {
        if(groups.groups[i].HasEndpoint(endpoint)) {
            ReturnErrorOnFailure(RemoveEndpoint(fabric, groups.groups[i].group_id, endpoint));
        }
    }
    return CHIP_NO_ERROR;
}

// Answers false for an unknown group and also when the record cannot be read, so false does not
// prove that the endpoint is absent.
bool GroupDataProvider::HasEndpoint(FabricIndex fabric, GroupId group, EndpointId endpoint) const {
    GroupInfo info;
    return GetGroupInfo(fabric, group, info).IsSuccess() && info.HasEndpoint(endpoint);
}

// Reports zero on a failed load as well as for a fabric without groups.
size_t GroupDataProvider::GroupCount(FabricIndex fabric) const {
    FabricGroups groups;
    return LoadGroups(fabric, groups).IsSuccess() ? groups.count : 0;
}

// Indexes the list in stored order, reloading it on each call. Removing a group shifts the later
// ones down by one, so a caller that removes while walking upwards would skip entries.
CHIP_ERROR GroupDataProvider::GetGroupAt(FabricIndex fabric, size_t index, GroupInfo& info) const {
    FabricGroups groups;
    ReturnErrorOnFailure(LoadGroups(fabric, groups));
    VerifyOrReturnError(index < groups.count, CHIP_ERROR_NOT_FOUND);
    info = groups.groups[index];
    return CHIP_NO_ERROR;
}

// Works like LoadGroups for the group key map: no record means an empty map, and more entries than
// the array holds are an integrity error.
CHIP_ERROR GroupDataProvider::LoadKeyMap(FabricIndex fabric, FabricKeyMap& map) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    map = FabricKeyMap();
    uint8_t buffer[kRecordSize];
    uint16_t size = sizeof(buffer);
    CHIP_ERROR err = mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricGroupKeyMap(fabric).KeyName(), buffer, size);
    if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType list, item;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    while((err = reader.Next()).IsSuccess()) {
        VerifyOrReturnError(map.count < kMaxGroupsPerFabric, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        GroupKey& k = map.keys[map.count++];
        ReturnErrorOnFailure(reader.EnterContainer(item));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(0)));
        ReturnErrorOnFailure(reader.Get(k.group_id));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(1)));
        ReturnErrorOnFailure(reader.Get(k.keyset_id));
        ReturnErrorOnFailure(reader.ExitContainer(item));
    }
    // As in LoadGroups, only the end of the data counts as a proper finish.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(list);
}

// Writes tag 0 for the group id and tag 1 for the key set id, the order LoadKeyMap requires. An
// empty map deletes the record.
CHIP_ERROR GroupDataProvider::SaveKeyMap(FabricIndex fabric, const FabricKeyMap& map) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    StorageKeyName key = DefaultStorageKeyAllocator::FabricGroupKeyMap(fabric);
    if(map.count == 0) {
        return DeleteIfThere(mStorage, key);
    }
    uint8_t buffer[kRecordSize];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType list, item;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, list));
    for(uint8_t i = 0; i < map.count; i++) {
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, item));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), map.keys[i].group_id));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), map.keys[i].keyset_id));
        ReturnErrorOnFailure(writer.EndContainer(item));
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
    return mStorage->SyncSetKeyValue(key.KeyName(), buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Zero can also mean that the map could not be loaded.
size_t GroupDataProvider::GroupKeyCount(FabricIndex fabric) const {
    FabricKeyMap map;
    return LoadKeyMap(fabric, map).IsSuccess() ? map.count : 0;
}

CHIP_ERROR GroupDataProvider::GetGroupKeyAt(FabricIndex fabric, size_t index, GroupKey& mapping) const {
    FabricKeyMap map;
    ReturnErrorOnFailure(LoadKeyMap(fabric, map));
    VerifyOrReturnError(index < map.count, CHIP_ERROR_NOT_FOUND);
    mapping = map.keys[index];
    return CHIP_NO_ERROR;
}

// Builds the new map from the arguments alone, without loading the old one, so mappings left out
// of the call disappear. A count of zero never reads mappings and ends in deleting the record.
CHIP_ERROR GroupDataProvider::ReplaceGroupKeys(FabricIndex fabric, const GroupKey* mappings, size_t count) {
    // Must come before the loop, which fills a fixed array with no further check.
    VerifyOrReturnError(count <= kMaxGroupsPerFabric, CHIP_ERROR_INVALID_LIST_LENGTH);
    FabricKeyMap map;
    for(size_t i = 0; i < count; i++) {
        map.keys[map.count++] = mappings[i];
    }
    return SaveKeyMap(fabric, map);
}

// Writes a key set under its own storage key and, if its id is new, adds that id to the fabric's
// index. A set with an id already in the index is overwritten.
CHIP_ERROR GroupDataProvider::SetKeySet(FabricIndex fabric, const ByteSpan& compressedFabricId, const KeySet& keys) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // The upper bound also keeps the encoding loop inside the epoch_keys array.
    VerifyOrReturnError(keys.num_keys_used >= 1 && keys.num_keys_used <= kEpochKeysMax, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(compressedFabricId.size() == Crypto::kCompressedFabricIdentifierSize, CHIP_ERROR_INVALID_ARGUMENT);
    KeysetId existing[kMaxGroupKeysPerFabric];
    size_t count = KeySetIds(fabric, existing, ArraySize(existing));
    bool replacing = false;
    for(size_t i = 0; i < count; i++) {
        replacing = replacing || existing[i] == keys.keyset_id;
    }
    // Replacing a key set needs no new index slot, so it is allowed even when the fabric is at its
    // limit. For a new id this check also guarantees room for the append to existing further down.
    VerifyOrReturnError(replacing || count < kMaxGroupKeysPerFabric, CHIP_ERROR_INVALID_LIST_LENGTH);
    uint8_t buffer[kRecordSize];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer, list, item;
    // Errors are chained through err instead of returned at once, because buffer receives raw key
    // bytes and every path from here must reach the ClearSecretData call.
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(0), keys.keyset_id);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(1), static_cast<uint8_t>(keys.policy));
    if(err.IsSuccess()) err = writer.StartContainer(TLV::ContextTag(2), TLV::kTLVType_Array, list);
    for(uint8_t i = 0; err.IsSuccess() && i < keys.num_keys_used; i++) {
        err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, item);
        if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(0), keys.epoch_keys[i].start_time);
        if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(1), ByteSpan(keys.epoch_keys[i].key));
        if(err.IsSuccess()) err = writer.EndContainer(item);
    }
    if(err.IsSuccess()) err = writer.EndContainer(list);
    if(err.IsSuccess()) err = writer.EndContainer(outer);
    if(err.IsSuccess()) {
        err = mStorage->SyncSetKeyValue(DefaultStorageKeyAllocator::FabricKeyset(fabric, keys.keyset_id).KeyName(), buffer,
                                        static_cast<uint16_t>(writer.GetLengthWritten()));
    }
    // Wipes the encoded keys from the stack whether or not the write succeeded. ClearSecretData is
    // used because a plain memset on a buffer that is not read again may be optimised away.
    Crypto::ClearSecretData(buffer, sizeof(buffer));
    // The index changes only after the record is stored, so a failed record write adds no id that
    // has nothing behind it.
    if(err.IsSuccess() && !replacing) {
        existing[count++] = keys.keyset_id;
        err = SaveKeysetIndex(fabric, existing, count);
    }
    return err;
}

// Loads one key set by id. A missing record returns CHIP_ERROR_NOT_FOUND before keys is reset,
// while a later decoding failure can leave it partly filled, so its contents count only on
// success.
CHIP_ERROR GroupDataProvider::GetKeySet(FabricIndex fabric, KeysetId keysetId, KeySet& keys) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint8_t buffer[kRecordSize];
    uint16_t size = sizeof(buffer);
    ReturnErrorOnFailure(NotFoundIsEmpty(
        mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricKeyset(fabric, keysetId).KeyName(), buffer, size)));
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType outer, list, item;
    keys = KeySet();
    uint8_t policy = 0;
    // Uses the same chained err as SetKeySet, so the buffer holding key bytes is wiped after a
    // decoding failure too.
    CHIP_ERROR err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(0));
    if(err.IsSuccess()) err = reader.Get(keys.keyset_id);
    if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(1));
    if(err.IsSuccess()) err = reader.Get(policy);
    keys.policy = static_cast<SecurityPolicy>(policy);
    if(err.IsSuccess()) err = reader.Next(TLV::kTLVType_Array, TLV::ContextTag(2));
    if(err.IsSuccess()) err = reader.EnterContainer(list);
    while(err.IsSuccess() && reader.Next().IsSuccess() && keys.num_keys_used < kEpochKeysMax) {
        EpochKey& k = keys.epoch_keys[keys.num_keys_used++];
        ByteSpan key;
        err = reader.EnterContainer(item);
        if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(0));
        if(err.IsSuccess()) err = reader.Get(k.start_time);
        if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(1));
        if(err.IsSuccess()) err = reader.Get(key);
        // The copy below uses the stored length, so it must equal the size of the destination
        // array exactly.
        if(err.IsSuccess() && key.size() != sizeof(k.key)) err = CHIP_ERROR_INTEGRITY_CHECK_FAILED;
        // The span refers to bytes inside buffer, so the key has to be copied out before the
        // buffer is cleared.
        if(err.IsSuccess()) memcpy(k.key, key.data(), key.size());
        if(err.IsSuccess()) err = reader.ExitContainer(item);
    }
    Crypto::ClearSecretData(buffer, sizeof(buffer));
    return err;
}

// Deletes the key set's record, then rewrites the index without its id. If the record is missing,
// the call returns CHIP_ERROR_NOT_FOUND and leaves the index as it was.
CHIP_ERROR GroupDataProvider::RemoveKeySet(FabricIndex fabric, KeysetId keysetId) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(
        NotFoundIsEmpty(mStorage->SyncDeleteKeyValue(DefaultStorageKeyAllocator::FabricKeyset(fabric, keysetId).KeyName())));
    KeysetId ids[kMaxGroupKeysPerFabric];
    size_t count = KeySetIds(fabric, ids, ArraySize(ids));
    size_t kept = 0;
    // Filters in place; when the last id goes, kept is 0 and SaveKeysetIndex deletes the index
    // record.
    for(size_t i = 0; i < count; i++) {
        if(ids[i] != keysetId) {
            ids[kept++] = ids[i];
        }
    }
    return SaveKeysetIndex(fabric, ids, kept);
}

// Reads the list of key set ids. It uses mStorage without a null check, so callers must check
// first, as KeySetIds does.
CHIP_ERROR GroupDataProvider::LoadKeysetIndex(FabricIndex fabric, KeysetId* ids, size_t capacity, size_t& count) const {
    count = 0;
    // An anonymous TLV integer costs a control byte plus its value, so ids of up to two bytes take
    // at most 3 bytes each. With 2 bytes for the array's start and end, 64 bytes hold 20 ids.
    uint8_t buffer[64];
    uint16_t size = sizeof(buffer);
    CHIP_ERROR err = mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricKeysetIndex(fabric).KeyName(), buffer, size);
    if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType list;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    while((err = reader.Next()).IsSuccess()) {
        VerifyOrReturnError(count < capacity, CHIP_ERROR_BUFFER_TOO_SMALL);
        ReturnErrorOnFailure(reader.Get(ids[count++]));
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(list);
}

// Relies on the caller for the mStorage check. Its buffer has the same size as the one in
// LoadKeysetIndex, and the two must be changed together.
CHIP_ERROR GroupDataProvider::SaveKeysetIndex(FabricIndex fabric, const KeysetId* ids, size_t count) {
    StorageKeyName key = DefaultStorageKeyAllocator::FabricKeysetIndex(fabric);
    if(count == 0) {
        return DeleteIfThere(mStorage, key);
    }
    uint8_t buffer[64];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType list;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, list));
    for(size_t i = 0; i < count; i++) {
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), ids[i]));
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
    return mStorage->SyncSetKeyValue(key.KeyName(), buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Fills ids and returns how many are valid. Zero stands for no key sets, no storage or a failed
// load alike, and after a failed load ids may already hold some values that must be ignored.
size_t GroupDataProvider::KeySetIds(FabricIndex fabric, KeysetId* ids, size_t capacity) const {
    size_t count = 0;
    if(mStorage == nullptr || !LoadKeysetIndex(fabric, ids, capacity, count).IsSuccess()) {
        return 0;
    }
    return count;
}

// Erases the fabric's key sets, index, key map and groups. Records that are already absent do not
// count as errors, so the call also succeeds for a fabric that has none.
CHIP_ERROR GroupDataProvider::RemoveFabric(FabricIndex fabric) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    KeysetId ids[kMaxGroupKeysPerFabric];
    // The ids must be read before the index is deleted below, since they are what the key set
    // storage keys are built from.
    size_t count = KeySetIds(fabric, ids, ArraySize(ids));
    for(size_t i = 0; i < count; i++) {
        mStorage->SyncDeleteKeyValue(DefaultStorageKeyAllocator::FabricKeyset(fabric, ids[i]).KeyName());
    }
    ReturnErrorOnFailure(DeleteIfThere(mStorage, DefaultStorageKeyAllocator::FabricKeysetIndex(fabric)));
    ReturnErrorOnFailure(DeleteIfThere(mStorage, DefaultStorageKeyAllocator::FabricGroupKeyMap(fabric)));
    return DeleteIfThere(mStorage, DefaultStorageKeyAllocator::FabricGroups(fabric));
}

}  // namespace Credentials
}  // namespace chip
