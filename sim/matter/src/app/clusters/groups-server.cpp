// The Groups cluster server over the group data provider, per accessing fabric.
#include <string.h>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app-common/zap-generated/callback.h"
#include "app/util/attribute-storage.h"
#include "credentials/GroupDataProvider.h"

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using namespace chip::app::Clusters::Groups;
using chip::Protocols::InteractionModel::Status;

namespace {

// Serves the group commands by turning each one into calls on the group data provider, scoped to
// the accessing fabric and the endpoint in the command path. No membership is kept here: the
// provider is fetched again for each command, and a null provider becomes a failure, a not-found
// status or an empty list. Both adding commands go through one AddGroup helper, so they share its
// checks and their order. The conditional one first reads the IdentifyTime attribute. Handlers put
// their result in a response or status and return true, even when the request is refused.
constexpr size_t kMaxGroupNameLength = Credentials::GroupDataProvider::kGroupNameMax;

// A group may be joined only when a key set is mapped to it.
bool KeyExists(FabricIndex fabric, GroupId group) {
    Credentials::GroupDataProvider* provider = Credentials::GetGroupDataProvider();
    if(provider == nullptr) {
        return false;
    }
    // The mappings are scanned linearly by index. An entry that cannot be read is skipped rather
    // than ending the scan, and the first match is enough when a group has several mappings.
    size_t count = provider->GroupKeyCount(fabric);
    for(size_t i = 0; i < count; i++) {
        Credentials::GroupDataProvider::GroupKey mapping;
        if(provider->GetGroupKeyAt(fabric, i, mapping).IsSuccess() && mapping.group_id == group) {
            return true;
        }
    }
    return false;
}

// The order of the checks decides which status the client sees. Group 0 with no key mapping gives
// ConstraintError, not UnsupportedAccess, because the key lookup comes last before the write.
Status AddGroup(FabricIndex fabric, EndpointId endpoint, GroupId group, CharSpan name) {
    Credentials::GroupDataProvider* provider = Credentials::GetGroupDataProvider();
    if(provider == nullptr) {
        return Status::Failure;
    }
    if(group == 0) {
        return Status::ConstraintError;
    }
    // A name of exactly the maximum length is accepted, and so is an empty one; only longer names
    // are refused, before the provider is touched.
    if(name.size() > kMaxGroupNameLength) {
        return Status::ConstraintError;
    }
    if(!KeyExists(fabric, group)) {
        return Status::UnsupportedAccess;
    }
    CHIP_ERROR err = provider->AddEndpoint(fabric, group, endpoint, name);
    // This one error is singled out so that the client can tell a lack of room from other
    // failures, which become a plain Failure.
    if(err == CHIP_ERROR_INVALID_LIST_LENGTH) {
        return Status::ResourceExhausted;
    }
    return err.IsSuccess() ? Status::Success : Status::Failure;
}

// A failed read of IdentifyTime counts as not identifying, the same as a time of 0.
bool Identifying(EndpointId endpoint) {
    uint16_t time = 0;
    return Identify::Attributes::IdentifyTime::Get(endpoint, &time) == Status::Success && time > 0;
}

}  // namespace

void emberAfGroupsClusterServerInitCallback(EndpointId endpoint) {
    // NameSupport and the feature map both announce group names, so they have to be changed
    // together.
    Attributes::NameSupport::Set(endpoint, BitFlags<NameSupportBitmap>(NameSupportBitmap::kGroupNames));
    Attributes::FeatureMap::Set(endpoint, static_cast<uint32_t>(Feature::kGroupNames));
}

bool emberAfGroupsClusterAddGroupCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                          const Commands::AddGroup::DecodableType& commandData) {
    Commands::AddGroupResponse::Type response;
    // The group ID is echoed even when the add is refused, and the status travels inside the
    // response instead of as a bare command status.
    response.groupID = commandData.groupID;
    response.status = static_cast<uint8_t>(AddGroup(commandObj->GetAccessingFabricIndex(), commandPath.mEndpointId,
                                                    commandData.groupID, commandData.groupName));
    commandObj->AddResponse(commandPath, response);
    return true;
}

bool emberAfGroupsClusterViewGroupCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                           const Commands::ViewGroup::DecodableType& commandData) {
    Commands::ViewGroupResponse::Type response;
    response.groupID = commandData.groupID;
    Credentials::GroupDataProvider::GroupInfo info;
    Credentials::GroupDataProvider* provider = Credentials::GetGroupDataProvider();
    // NotFound stands for a missing provider, an unknown group and a group this endpoint is not
    // in; groupName then stays unset.
    Status status = Status::NotFound;
    if(commandData.groupID == 0) {
        status = Status::ConstraintError;
    } else if(provider != nullptr &&
              provider->GetGroupInfo(commandObj->GetAccessingFabricIndex(), commandData.groupID, info).IsSuccess() &&
              info.HasEndpoint(commandPath.mEndpointId)) {
        status = Status::Success;
        // The span points into info.name without copying it, so info has to stay alive until
        // AddResponse has encoded the response.
        response.groupName = CharSpanFromNullTerminatedString(info.name);
    }
    response.status = static_cast<uint8_t>(status);
    commandObj->AddResponse(commandPath, response);
    return true;
}

// Walks the fabric's groups instead of the requested list, so the answer follows the provider's
// order, drops unknown IDs and does not repeat an ID for a repeated request. With groups 1, 2 and
// 3 on this endpoint, a request for 9, 2, 2 returns just 2, while an empty request returns all
// three.
bool emberAfGroupsClusterGetGroupMembershipCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                    const Commands::GetGroupMembership::DecodableType& commandData) {
    Credentials::GroupDataProvider* provider = Credentials::GetGroupDataProvider();
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    GroupId groups[Credentials::GroupDataProvider::kMaxGroupsPerFabric];
    size_t count = 0;
    // A total of 0 for a null provider keeps the loop below from ever dereferencing it.
    size_t total = provider != nullptr ? provider->GroupCount(fabric) : 0;
    size_t requested = 0;
    commandData.groupList.ComputeSize(&requested);
    for(size_t i = 0; i < total; i++) {
        Credentials::GroupDataProvider::GroupInfo info;
        if(!provider->GetGroupAt(fabric, i, info).IsSuccess() || !info.HasEndpoint(commandPath.mEndpointId)) {
            continue;
        }
        // An empty request makes every group of the endpoint wanted, and the search below is then
        // skipped.
        bool wanted = requested == 0;
        // The iterator only moves forward, so each group needs a fresh one.
        auto it = commandData.groupList.begin();
        while(!wanted && it.Next()) {
            wanted = it.GetValue() == info.group_id;
        }
        if(wanted) {
            groups[count++] = info.group_id;
        }
    }
    Commands::GetGroupMembershipResponse::Type response;
    // Capacity is unknown (null) as the table is shared by the fabric's endpoints.
    response.capacity.SetNull();
    // The list is a view of the first count entries of the local array, which must outlive
    // AddResponse.
    response.groupList = DataModel::List<const GroupId>(groups, count);
    commandObj->AddResponse(commandPath, response);
    return true;
}

bool emberAfGroupsClusterRemoveGroupCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                             const Commands::RemoveGroup::DecodableType& commandData) {
    Commands::RemoveGroupResponse::Type response;
    response.groupID = commandData.groupID;
    Credentials::GroupDataProvider* provider = Credentials::GetGroupDataProvider();
    // A missing provider or a failed removal is reported as NotFound; group 0 is refused before
    // the provider is asked.
    Status status = Status::NotFound;
    if(commandData.groupID == 0) {
        status = Status::ConstraintError;
    } else if(provider != nullptr &&
              provider->RemoveEndpoint(commandObj->GetAccessingFabricIndex(), commandData.groupID, commandPath.mEndpointId)
                  .IsSuccess()) {
        status = Status::Success;
    }
    response.status = static_cast<uint8_t>(status);
    commandObj->AddResponse(commandPath, response);
    return true;
}

bool emberAfGroupsClusterRemoveAllGroupsCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                 const Commands::RemoveAllGroups::DecodableType& commandData) {
    (void)commandData;
    Credentials::GroupDataProvider* provider = Credentials::GetGroupDataProvider();
    Status status = Status::Failure;
    // Removes this endpoint's memberships in the accessing fabric only; other fabrics are not
    // passed to the provider.
    if(provider != nullptr &&
       provider->RemoveEndpoints(commandObj->GetAccessingFabricIndex(), commandPath.mEndpointId).IsSuccess()) {
        status = Status::Success;
    }
    commandObj->AddStatus(commandPath, status);
    return true;
}

bool emberAfGroupsClusterAddGroupIfIdentifyingCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                       const Commands::AddGroupIfIdentifying::DecodableType& commandData) {
    // When the endpoint is not identifying, nothing is added and the client still gets Success.
    // Otherwise AddGroup's own status is returned.
    Status status = Status::Success;
    if(Identifying(commandPath.mEndpointId)) {
        status = AddGroup(commandObj->GetAccessingFabricIndex(), commandPath.mEndpointId, commandData.groupID,
                          commandData.groupName);
    }
    commandObj->AddStatus(commandPath, status);
    return true;
}
