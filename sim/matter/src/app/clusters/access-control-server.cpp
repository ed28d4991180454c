// The Access Control cluster: the accessing fabric's entries as the ACL attribute (read and
// written as a whole list) and the limits.
#include "access/AccessControl.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"

namespace chip {
namespace app {
namespace Clusters {

namespace {

using Entry = Access::AccessControl::Entry;
using AccessControl::AccessControlEntryAuthModeEnum;
using AccessControl::AccessControlEntryPrivilegeEnum;
namespace AclStructs = AccessControl::Structs;

// Maps a stored privilege to its wire value for EncodeEntry. kAdminister has no case of its own
// and comes out through the default branch, so a privilege added to Access::Privilege without a
// case here would be reported as kAdminister.
AccessControlEntryPrivilegeEnum ToCluster(Access::Privilege p) {
    switch(p) {
    case Access::Privilege::kView:
        return AccessControlEntryPrivilegeEnum::kView;
    case Access::Privilege::kProxyView:
        return AccessControlEntryPrivilegeEnum::kProxyView;
    case Access::Privilege::kOperate:
        return AccessControlEntryPrivilegeEnum::kOperate;
    case Access::Privilege::kManage:
        return AccessControlEntryPrivilegeEnum::kManage;
    default:
        return AccessControlEntryPrivilegeEnum::kAdminister;
    }
}

// The reverse of ToCluster, but strict: here the value comes from a client, so an unlisted one
// returns false and leaves out unchanged. Write turns that false into ConstraintError.
bool FromCluster(AccessControlEntryPrivilegeEnum p, Access::Privilege& out) {
    switch(p) {
    case AccessControlEntryPrivilegeEnum::kView:
        out = Access::Privilege::kView;
        return true;
    case AccessControlEntryPrivilegeEnum::kProxyView:
        out = Access::Privilege::kProxyView;
        return true;
    case AccessControlEntryPrivilegeEnum::kOperate:
        out = Access::Privilege::kOperate;
        return true;
    case AccessControlEntryPrivilegeEnum::kManage:
        out = Access::Privilege::kManage;
        return true;
    case AccessControlEntryPrivilegeEnum::kAdminister:
        out = Access::Privilege::kAdminister;
        return true;
    default:
        return false;
    }
}

// Builds the wire form of one stored entry and appends it to the list that Read is encoding. The
// subjects and targets in item are only views of e.subjects and the local targets array, so both
// must stay alive until list.Encode returns.
CHIP_ERROR EncodeEntry(const Entry& e, const AttributeValueEncoder::ListEncodeHelper& list) {
    AclStructs::AccessControlEntryStruct::Type item;
    item.privilege = ToCluster(e.privilege);
    // Only group mode is told apart; every other stored mode is reported as CASE. Write stores
    // just these two modes, so what it accepts reads back unchanged.
    item.authMode = e.authMode == Access::AuthMode::kGroup ? AccessControlEntryAuthModeEnum::kGroup
                                                           : AccessControlEntryAuthModeEnum::kCase;
    // With no subjects the field is left null instead of being sent as an empty list. A client
    // that wrote an empty list therefore reads back null; targets behave the same way.
    if(e.subjectCount > 0) {
        item.subjects.SetNonNull(DataModel::List<const uint64_t>(e.subjects, e.subjectCount));
    }
    // Declared at function scope, not inside the targetCount check below, because item.targets
    // points into it. The loop relies on targetCount being at most kMaxTargetsPerEntry, a limit
    // Write enforces while decoding.
    AclStructs::AccessControlTargetStruct::Type targets[Access::AccessControl::kMaxTargetsPerEntry];
    for(uint8_t t = 0; t < e.targetCount; t++) {
        const Access::AccessControl::Target& target = e.targets[t];
        // The flags say which fields of a target carry a value, and the others stay null. A target
        // with only kCluster set and cluster 6 is sent as cluster 6, endpoint null, device type
        // null.
        if(target.flags & Access::AccessControl::Target::kCluster) targets[t].cluster.SetNonNull(target.cluster);
        if(target.flags & Access::AccessControl::Target::kEndpoint) targets[t].endpoint.SetNonNull(target.endpoint);
        if(target.flags & Access::AccessControl::Target::kDeviceType) targets[t].deviceType.SetNonNull(target.deviceType);
    }
    if(e.targetCount > 0) {
        item.targets.SetNonNull(DataModel::List<const AclStructs::AccessControlTargetStruct::Type>(targets, e.targetCount));
    }
    item.fabricIndex = e.fabricIndex;
    return list.Encode(item);
}

// Serves the cluster on the root endpoint only. It keeps no state of its own: Read and Write work
// directly on the object from Access::GetAccessControl().
class AccessControlAttrAccess : public AttributeAccessInterface {
public:
    AccessControlAttrAccess() : AttributeAccessInterface(MakeOptional(kRootEndpointId), AccessControl::Id) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        switch(path.mAttributeId) {
        case AccessControl::Attributes::Acl::Id: {
            FabricIndex fabric = encoder.AccessingFabricIndex();
            // The index i counts within the accessing fabric, not across the whole table, so a
            // client sees only its own fabric's entries. The first entry that can't be read or
            // encoded ends the list with that error.
            return encoder.EncodeList([fabric](const auto& list) -> CHIP_ERROR {
                Access::AccessControl& acl = Access::GetAccessControl();
                for(size_t i = 0; i < acl.EntryCount(fabric); i++) {
                    Entry e;
                    ReturnErrorOnFailure(acl.ReadEntry(fabric, i, e));
                    ReturnErrorOnFailure(EncodeEntry(e, list));
                }
                return CHIP_NO_ERROR;
            });
        }
        case AccessControl::Attributes::SubjectsPerAccessControlEntry::Id:
            // This limit and the next two come from the same constants that Write checks against,
            // so the advertised capacity and the enforced one change together.
            return encoder.Encode(static_cast<uint16_t>(Access::AccessControl::kMaxSubjectsPerEntry));
        case AccessControl::Attributes::TargetsPerAccessControlEntry::Id:
            return encoder.Encode(static_cast<uint16_t>(Access::AccessControl::kMaxTargetsPerEntry));
        case AccessControl::Attributes::AccessControlEntriesPerFabric::Id:
            return encoder.Encode(static_cast<uint16_t>(Access::AccessControl::kMaxEntriesPerFabric));
        case Globals::Attributes::ClusterRevision:
            return encoder.Encode(uint16_t(1));
        // Returning success without encoding anything is how an AttributeAccessInterface declines
        // an attribute it doesn't handle.
        default:
            return CHIP_NO_ERROR;
        }
    }

    // The whole list of the accessing fabric's entries is replaced.
    CHIP_ERROR Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) override {
        if(path.mAttributeId != AccessControl::Attributes::Acl::Id) {
            return CHIP_NO_ERROR;
        }
        FabricIndex fabric = decoder.AccessingFabricIndex();
        // Entries belong to a fabric, so a session without one, whose index is 0, has no list to
        // replace and is refused before anything is decoded.
        VerifyOrReturnError(IsValidFabricIndex(fabric), CHIP_IM_GLOBAL_STATUS(UnsupportedAccess));
        DataModel::DecodableList<AclStructs::AccessControlEntryStruct::DecodableType> list;
        ReturnErrorOnFailure(decoder.Decode(list));
        // The new list is gathered here first and handed over only once every item has passed. Any
        // early return below therefore leaves the stored entries as they were.
        Entry entries[Access::AccessControl::kMaxEntriesPerFabric];
        size_t count = 0;
        auto it = list.begin();
        while(it.Next()) {
            // Checked before count is advanced, so the array can't be overrun: if the limit were
            // 4, a fifth item would find count at 4 and fail with ResourceExhausted.
            VerifyOrReturnError(count < Access::AccessControl::kMaxEntriesPerFabric, CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
            const auto& item = it.GetValue();
            Entry& e = entries[count++];
            e = Entry();
            // The fabric is taken from the session, never from the item, so a client can't write
            // entries for another fabric.
            e.fabricIndex = fabric;
            VerifyOrReturnError(FromCluster(item.privilege, e.privilege), CHIP_IM_GLOBAL_STATUS(ConstraintError));
            if(item.authMode == AccessControlEntryAuthModeEnum::kCase) {
                e.authMode = Access::AuthMode::kCase;
            } else if(item.authMode == AccessControlEntryAuthModeEnum::kGroup) {
                e.authMode = Access::AuthMode::kGroup;
            } else {
                // Modes other than CASE and group, such as PASE, can't be stored through this
                // attribute.
                return CHIP_IM_GLOBAL_STATUS(ConstraintError);
            }
            if(!item.subjects.IsNull()) {
                auto s = item.subjects.Value().begin();
                while(s.Next()) {
                    VerifyOrReturnError(e.subjectCount < Access::AccessControl::kMaxSubjectsPerEntry,
                                        CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
                    e.subjects[e.subjectCount++] = s.GetValue();
                }
                // Next() returns false both at the end of a list and on a decoding error. Without
                // this check a malformed list would pass as a shorter one; the target and entry
                // loops need theirs for the same reason.
                ReturnErrorOnFailure(s.GetStatus());
            }
            if(!item.targets.IsNull()) {
                auto t = item.targets.Value().begin();
                while(t.Next()) {
                    VerifyOrReturnError(e.targetCount < Access::AccessControl::kMaxTargetsPerEntry,
                                        CHIP_IM_GLOBAL_STATUS(ResourceExhausted));
                    Access::AccessControl::Target& target = e.targets[e.targetCount++];
                    const auto& value = t.GetValue();
                    // Mirrors EncodeEntry: a non-null field sets its flag and its value. Cluster 6
                    // with endpoint 1 gives kCluster and kEndpoint, while deviceType stays
                    // unflagged. The flags are combined with |=, so they rely on the fresh Entry
                    // assigned above.
                    if(!value.cluster.IsNull()) {
                        target.flags |= Access::AccessControl::Target::kCluster;
                        target.cluster = value.cluster.Value();
                    }
                    if(!value.endpoint.IsNull()) {
                        target.flags |= Access::AccessControl::Target::kEndpoint;
                        target.endpoint = value.endpoint.Value();
                    }
                    if(!value.deviceType.IsNull()) {
                        target.flags |= Access::AccessControl::Target::kDeviceType;
                        target.deviceType = value.deviceType.Value();
                    }
                }
                ReturnErrorOnFailure(t.GetStatus());
            }
            // Run last because it judges the finished entry, with its mode, privilege, subjects
            // and targets all filled in.
            VerifyOrReturnError(Access::AccessControl::IsValid(e), CHIP_IM_GLOBAL_STATUS(ConstraintError));
        }
        ReturnErrorOnFailure(it.GetStatus());
        // An empty list is not rejected here; it arrives at this call with count 0.
        return Access::GetAccessControl().ReplaceEntries(fabric, entries, count);
    }
};

}  // namespace

// Gives other files access to the class, which is hidden in the unnamed namespace. The object is
// allocated on the heap and nothing in this file deletes it.
AttributeAccessInterface* MakeAccessControlAttrAccess() {
    return new AccessControlAttrAccess();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip
