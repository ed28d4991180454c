// The Group Key Management cluster: the accessing fabric's group key map and group table as
// attributes, and its key sets through the KeySet commands. Key set 0 is the fabric's identity
// protection key: it is never written, removed or read back through these commands.
#include <string.h>

#include "app-common/zap-generated/callback.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"
#include "app/server/Server.h"
#include "credentials/GroupDataProvider.h"
#include "crypto/CHIPCryptoPAL.h"

using chip::Protocols::InteractionModel::Status;

namespace chip {
namespace app {
namespace Clusters {

namespace {

using namespace GroupKeyManagement;
using Credentials::GroupDataProvider;

// Serves the group tables of the accessing fabric from the group data provider and replaces its
// group key map on a write. The key sets named by that map must already exist, so a client sends
// KeySetWrite first and writes the map afterwards.
class GroupKeyManagementAttrAccess : public AttributeAccessInterface {
public:
    GroupKeyManagementAttrAccess() : AttributeAccessInterface(MakeOptional(kRootEndpointId), GroupKeyManagement::Id) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        GroupDataProvider* groups = Server::GetInstance().GetGroupDataProvider();
        // The fabric comes from the session behind the request, not from the path, and both lists
        // below contain entries of this fabric alone.
        FabricIndex fabric = encoder.AccessingFabricIndex();
        switch(path.mAttributeId) {
        case Attributes::GroupKeyMap::Id:
            return encoder.EncodeList([groups, fabric](const auto& list) -> CHIP_ERROR {
                // A session that belongs to no fabric, such as one still being commissioned, gets
                // an empty list and no error.
                if(!IsValidFabricIndex(fabric)) {
                    return CHIP_NO_ERROR;
                }
                for(size_t i = 0; i < groups->GroupKeyCount(fabric); i++) {
                    GroupDataProvider::GroupKey mapping;
                    ReturnErrorOnFailure(groups->GetGroupKeyAt(fabric, i, mapping));
                    Structs::GroupKeyMapStruct::Type item;
                    item.groupId = mapping.group_id;
                    item.groupKeySetID = mapping.keyset_id;
                    item.fabricIndex = fabric;
                    ReturnErrorOnFailure(list.Encode(item));
                }
                return CHIP_NO_ERROR;
            });
        case Attributes::GroupTable::Id:
            return encoder.EncodeList([groups, fabric](const auto& list) -> CHIP_ERROR {
                if(!IsValidFabricIndex(fabric)) {
                    return CHIP_NO_ERROR;
                }
                for(size_t i = 0; i < groups->GroupCount(fabric); i++) {
                    GroupDataProvider::GroupInfo info;
                    ReturnErrorOnFailure(groups->GetGroupAt(fabric, i, info));
                    Structs::GroupInfoMapStruct::Type item;
                    item.groupId = info.group_id;
                    // The list refers to the endpoints held in info, which stays alive until the
                    // item is encoded below.
                    item.endpoints = DataModel::List<const EndpointId>(info.endpoints, info.endpoint_count);
                    // The name is optional in the struct: a group without one omits the field
                    // instead of sending an empty string.
                    if(info.name[0] != '\0') {
                        item.groupName.SetValue(CharSpan(info.name, strlen(info.name)));
                    }
                    item.fabricIndex = fabric;
                    ReturnErrorOnFailure(list.Encode(item));
                }
                return CHIP_NO_ERROR;
            });
        case Attributes::MaxGroupsPerFabric::Id:
            return encoder.Encode(GroupDataProvider::kMaxGroupsPerFabric);
        case Attributes::MaxGroupKeysPerFabric::Id:
            return encoder.Encode(GroupDataProvider::kMaxGroupKeysPerFabric);
        default:
            return CHIP_NO_ERROR;
        }
    }

    // The accessing fabric's whole key map is replaced; each mapping names an existing key set
    // other than the identity protection key, and a group appears once.
    CHIP_ERROR Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) override {
        if(path.mAttributeId != Attributes::GroupKeyMap::Id) {
            return CHIP_NO_ERROR;
        }
        FabricIndex fabric = decoder.AccessingFabricIndex();
        // A read without a fabric gives empty lists, but a write has nowhere to put its entries
        // and is refused.
        VerifyOrReturnError(IsValidFabricIndex(fabric), CHIP_IM_GLOBAL_STATUS(UnsupportedAccess));
        GroupDataProvider* groups = Server::GetInstance().GetGroupDataProvider();
        DataModel::DecodableList<Structs::GroupKeyMapStruct::DecodableType> list;
        ReturnErrorOnFailure(decoder.Decode(list));
        // Entries are collected here and handed over only after the whole list has passed, so a
        // bad entry at the end leaves the existing map untouched.
        GroupDataProvider::GroupKey mappings[GroupDataProvider::kMaxGroupsPerFabric];
        size_t count = 0;
        auto it = list.begin();
        while(it.Next()) {
            const auto& item = it.GetValue();
            // Tested before the entry is stored, so a list of exactly kMaxGroupsPerFabric entries
            // is accepted and one more is answered with ResourceExhausted.
            VerifyOrReturnError(count < GroupDataProvider::kMaxGroupsPerFabric, CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
            VerifyOrReturnError(item.groupKeySetID != GroupDataProvider::kIdentityProtectionKeySetId && item.groupId != 0,
                                CHIP_IM_GLOBAL_STATUS(ConstraintError));
            GroupDataProvider::KeySet keys;
            // The key set is fetched only to learn whether it exists; its contents are not used.
            VerifyOrReturnError(groups->GetKeySet(fabric, item.groupKeySetID, keys).IsSuccess(),
                                CHIP_IM_GLOBAL_STATUS(ConstraintError));
            // Compares with the entries already accepted. Groups 5, 6, 5 fail at the third entry,
            // even if both mappings for 5 name the same key set. Two different groups may share
            // one key set.
            for(size_t i = 0; i < count; i++) {
                VerifyOrReturnError(mappings[i].group_id != item.groupId, CHIP_IM_GLOBAL_STATUS(ConstraintError));
            }
            mappings[count].group_id = item.groupId;
            mappings[count].keyset_id = item.groupKeySetID;
            count++;
        }
        // Next returns false both at the end of the list and on a decoding error. Without this
        // check a damaged list would look like a short one, and the map would be replaced with
        // only its first part.
        ReturnErrorOnFailure(it.GetStatus());
        return groups->ReplaceGroupKeys(fabric, mappings, count);
    }
};

// Checks one epoch key of a written key set: key and start time both given or both null.
bool TakeEpochKey(const DataModel::Nullable<ByteSpan>& key, const DataModel::Nullable<uint64_t>& start,
                  GroupDataProvider::EpochKey& out) {
    // A null in either field gives false. For the optional keys 1 and 2 the caller tests for null
    // first, so false always means a rejected key set there.
    if(key.IsNull() || start.IsNull()) {
        return false;
    }
    // The exact length is required because the copy below always takes kLengthBytes from the span.
    if(key.Value().size() != GroupDataProvider::EpochKey::kLengthBytes) {
        return false;
    }
    memcpy(out.key, key.Value().data(), GroupDataProvider::EpochKey::kLengthBytes);
    out.start_time = start.Value();
    return true;
}

// Checks a key set from the wire and fills the provider's form of it. Start times must rise
// strictly: 100, 200, 300 is accepted with three keys in use, while 100, 100 is refused at the
// second key. On failure the output may already hold some key bytes, so the caller has to clear it
// whatever the result.
Status ValidateAndTake(const Structs::GroupKeySetStruct::DecodableType& in, GroupDataProvider::KeySet& out) {
    if(in.groupKeySetID == GroupDataProvider::kIdentityProtectionKeySetId) {
        return Status::InvalidCommand;
    }
    if(in.groupKeySecurityPolicy != GroupKeySecurityPolicyEnum::kTrustFirst) {
        return Status::InvalidCommand;
    }
    out.keyset_id = in.groupKeySetID;
    out.policy = GroupDataProvider::SecurityPolicy::kTrustFirst;
    // Epoch key 0 is required; key 1 only with key 0, key 2 only with key 1.
    if(!TakeEpochKey(in.epochKey0, in.epochStartTime0, out.epoch_keys[0]) || out.epoch_keys[0].start_time == 0) {
        return Status::InvalidCommand;
    }
    // Counts the keys accepted so far and is raised as each optional key passes; KeySetRead later
    // uses it to decide which start times to report.
    out.num_keys_used = 1;
    // A key without its start time, or a start time without its key, is an error; both null simply
    // means the key is absent.
    if(in.epochKey1.IsNull() != in.epochStartTime1.IsNull()) {
        return Status::InvalidCommand;
    }
    if(!in.epochKey1.IsNull()) {
        if(!TakeEpochKey(in.epochKey1, in.epochStartTime1, out.epoch_keys[1]) ||
           out.epoch_keys[1].start_time <= out.epoch_keys[0].start_time) {
            return Status::InvalidCommand;
        }
        out.num_keys_used = 2;
    }
    // The second half of the test stops gaps: key 2 without key 1 is refused. This also guarantees
    // that the start time of key 1 has been filled in before it is compared below.
    if(in.epochKey2.IsNull() != in.epochStartTime2.IsNull() || (!in.epochKey2.IsNull() && in.epochKey1.IsNull())) {
        return Status::InvalidCommand;
    }
    if(!in.epochKey2.IsNull()) {
        if(!TakeEpochKey(in.epochKey2, in.epochStartTime2, out.epoch_keys[2]) ||
           out.epoch_keys[2].start_time <= out.epoch_keys[1].start_time) {
            return Status::InvalidCommand;
        }
        out.num_keys_used = 3;
    }
    return Status::Success;
}

}  // namespace

AttributeAccessInterface* MakeGroupKeyManagementAttrAccess() {
    return new GroupKeyManagementAttrAccess();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using namespace chip::app::Clusters::GroupKeyManagement;
using chip::Credentials::GroupDataProvider;

// Stores a key set for the accessing fabric: find the fabric, check the input, work out the
// compressed fabric id, save, clear the local copy, then answer. The handler returns true on each
// path because it has always sent a status by then.
bool emberAfGroupKeyManagementClusterKeySetWriteCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                         const Commands::KeySetWrite::DecodableType& commandData) {
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    const FabricInfo* info = Server::GetInstance().GetFabricTable().FindFabricWithIndex(fabric);
    // The fabric's own record is needed, not just a valid index, because the compressed id is
    // obtained from it further down.
    if(info == nullptr) {
        commandObj->AddStatus(commandPath, Status::UnsupportedAccess);
        return true;
    }
    GroupDataProvider::KeySet keys;
    Status status = ValidateAndTake(commandData.groupKeySet, keys);
    if(status != Status::Success) {
        // Validation may have copied one or more epoch keys before it failed, so the copy is wiped
        // on this path too. ClearSecretData is used because a plain memset on a variable about to
        // go out of scope may be optimised away.
        Crypto::ClearSecretData(&keys, sizeof(keys));
        commandObj->AddStatus(commandPath, status);
        return true;
    }
    uint8_t compressed[Crypto::kCompressedFabricIdentifierSize];
    // The span starts at the full buffer size and is passed on to SetKeySet along with the keys.
    MutableByteSpan compressedSpan(compressed);
    CHIP_ERROR err = info->GetCompressedFabricIdBytes(compressedSpan);
    if(err.IsSuccess()) {
        err = Server::GetInstance().GetGroupDataProvider()->SetKeySet(fabric, compressedSpan, keys);
    }
    // Placed after the last use of the keys and before the error is examined, so success and
    // failure both pass through it.
    Crypto::ClearSecretData(&keys, sizeof(keys));
    // Lack of room is told apart from other failures so that the client can learn to remove a key
    // set first. With no error, status still holds the Success from validation.
    if(err == CHIP_ERROR_NO_MEMORY || err == CHIP_ERROR_INVALID_LIST_LENGTH) {
        status = Status::ResourceExhausted;
    } else if(!err.IsSuccess()) {
        status = Status::Failure;
    }
    commandObj->AddStatus(commandPath, status);
    return true;
}

// Returns a key set's id, policy and start times. The response is built from a local copy that
// also contains the keys, and that copy is wiped before the answer is sent.
bool emberAfGroupKeyManagementClusterKeySetReadCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                        const Commands::KeySetRead::DecodableType& commandData) {
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    GroupDataProvider::KeySet keys;
    // The fabric test comes first and short-circuits the lookup. A session without a fabric and an
    // unknown key set get the same NotFound.
    if(!IsValidFabricIndex(fabric) ||
       !Server::GetInstance().GetGroupDataProvider()->GetKeySet(fabric, commandData.groupKeySetID, keys).IsSuccess()) {
        commandObj->AddStatus(commandPath, Status::NotFound);
        return true;
    }
    // The epoch keys themselves are never read back: null, with their start times.
    Commands::KeySetReadResponse::Type response;
    response.groupKeySet.groupKeySetID = keys.keyset_id;
    response.groupKeySet.groupKeySecurityPolicy = static_cast<GroupKeySecurityPolicyEnum>(keys.policy);
    // Only slots in use are reported. With two keys in use, start times 0 and 1 are set and the
    // third stays null.
    if(keys.num_keys_used > 0) response.groupKeySet.epochStartTime0.SetNonNull(keys.epoch_keys[0].start_time);
    if(keys.num_keys_used > 1) response.groupKeySet.epochStartTime1.SetNonNull(keys.epoch_keys[1].start_time);
    if(keys.num_keys_used > 2) response.groupKeySet.epochStartTime2.SetNonNull(keys.epoch_keys[2].start_time);
    Crypto::ClearSecretData(&keys, sizeof(keys));
    commandObj->AddResponse(commandPath, response);
    return true;
}

// Removes one of the accessing fabric's key sets, refusing the identity protection key before the
// provider is asked.
bool emberAfGroupKeyManagementClusterKeySetRemoveCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                          const Commands::KeySetRemove::DecodableType& commandData) {
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    if(commandData.groupKeySetID == GroupDataProvider::kIdentityProtectionKeySetId) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    CHIP_ERROR err = IsValidFabricIndex(fabric)
                         ? Server::GetInstance().GetGroupDataProvider()->RemoveKeySet(fabric, commandData.groupKeySetID)
                         : CHIP_ERROR_NOT_FOUND;
    // Each failure, whatever its cause, is reported as NotFound, including the one substituted
    // above for a session without a fabric.
    commandObj->AddStatus(commandPath, err.IsSuccess() ? Status::Success : Status::NotFound);
    return true;
}

// Lists the ids of the accessing fabric's key sets; without a valid fabric the count is 0 and the
// list is empty.
bool emberAfGroupKeyManagementClusterKeySetReadAllIndicesCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const Commands::KeySetReadAllIndices::DecodableType& commandData) {
    (void)commandData;
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    KeysetId ids[GroupDataProvider::kMaxGroupKeysPerFabric + 1];
    // The capacity is passed as a number of elements, not bytes, and the result is the number of
    // ids to report from the array.
    size_t count = IsValidFabricIndex(fabric)
                       ? Server::GetInstance().GetGroupDataProvider()->KeySetIds(fabric, ids, sizeof(ids) / sizeof(ids[0]))
                       : 0;
    Commands::KeySetReadAllIndicesResponse::Type response;
    // The list refers to the local array without copying it, so the response has to be added
    // before this function returns.
    response.groupKeySetIDs = DataModel::List<const uint16_t>(ids, count);
    commandObj->AddResponse(commandPath, response);
    return true;
}
