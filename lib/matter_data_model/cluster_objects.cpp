// The payload codecs of the served clusters, field by field with the standard's field ids.
#include "app-common/zap-generated/cluster-objects.h"

#include "matter_data_model/payload_codec.h"

namespace chip {
namespace app {
namespace Clusters {

using Codec::F;

// Defines TYPE::Encode, which writes the fields as one struct under the caller's tag and returns
// the codec's error unchanged. The arguments are expanded inside the member function, so F(0,
// identifyTime) pairs id 0 with this object's own identifyTime. __VA_OPT__ emits the separating
// comma when there are fields and drops it when there are none: Toggle becomes
// EncodeStruct(writer, tag), where a trailing comma would not compile. The ids are part of the
// wire format, so renumbering a field changes what the peer reads.
#define ENCODER(TYPE, ...)                                                       \
    CHIP_ERROR TYPE::Encode(TLV::TLVWriter& writer, TLV::Tag tag) const {        \
        return Codec::EncodeStruct(writer, tag __VA_OPT__(, ) __VA_ARGS__);      \
    }
// Defines TYPE::Decode, non-const because the decoded values go into the members named in F. Where
// a payload has a separate type for each direction, ENCODER is applied to Type and DECODER to
// DecodableType, as for GetGroupMembership with its groupList. Such a pair of rows must carry the
// same ids: GetGroupMembershipResponse has capacity at 0 and groupList at 1 in both, and changing
// one row alone would make encoder and decoder disagree. NetworkInterface and GroupInfoMapStruct
// have an ENCODER row alone, so they get no Decode from this table.
#define DECODER(TYPE, ...)                                                       \
    CHIP_ERROR TYPE::Decode(TLV::TLVReader& reader) {                            \
        return Codec::DecodeStruct(reader __VA_OPT__(, ) __VA_ARGS__);           \
    }
// Takes the field list once for both directions, which keeps the ids of encoder and decoder equal.
// Without fields it passes on an empty argument, as in ENCODER(Type, ), and __VA_OPT__ counts that
// as no arguments, so On, Off and Toggle expand without a stray comma. Ids are written out and do
// not follow from position: NOCStruct starts at 1 and then jumps from 2 to kFabric. A new field
// therefore needs the id the standard assigns to it, not simply the next number.
#define CODEC(TYPE, ...)            \
    ENCODER(TYPE, __VA_ARGS__)      \
    DECODER(TYPE, __VA_ARGS__)

// Id of the fabric index in fabric-scoped structs and events, such as AccessControlEntryStruct,
// where ids 1 to 4 are followed by kFabric. It stands apart from the ordinary numbering, so a
// field can be added without moving it. A member called fabricIndex does not by itself call for
// this id: it is plain field 0 in Leave and RemoveFabric and plain field 1 in NOCResponse, where
// the index is ordinary payload. Swapping one form for the other changes the encoded id, and the
// receiver would not find the field.
constexpr uint8_t kFabric = kFabricIndexFieldId;

// Identify.
CODEC(Identify::Commands::Identify::Type, F(0, identifyTime))
CODEC(Identify::Commands::TriggerEffect::Type, F(0, effectIdentifier), F(1, effectVariant))

// Groups.
CODEC(Groups::Commands::AddGroup::Type, F(0, groupID), F(1, groupName))
CODEC(Groups::Commands::ViewGroup::Type, F(0, groupID))
ENCODER(Groups::Commands::GetGroupMembership::Type, F(0, groupList))
DECODER(Groups::Commands::GetGroupMembership::DecodableType, F(0, groupList))
CODEC(Groups::Commands::RemoveGroup::Type, F(0, groupID))
CODEC(Groups::Commands::RemoveAllGroups::Type)
CODEC(Groups::Commands::AddGroupIfIdentifying::Type, F(0, groupID), F(1, groupName))
CODEC(Groups::Commands::AddGroupResponse::Type, F(0, status), F(1, groupID))
CODEC(Groups::Commands::ViewGroupResponse::Type, F(0, status), F(1, groupID), F(2, groupName))
ENCODER(Groups::Commands::GetGroupMembershipResponse::Type, F(0, capacity), F(1, groupList))
DECODER(Groups::Commands::GetGroupMembershipResponse::DecodableType, F(0, capacity), F(1, groupList))
CODEC(Groups::Commands::RemoveGroupResponse::Type, F(0, status), F(1, groupID))

// On/Off.
CODEC(OnOff::Commands::Off::Type)
CODEC(OnOff::Commands::On::Type)
CODEC(OnOff::Commands::Toggle::Type)
CODEC(OnOff::Commands::OffWithEffect::Type, F(0, effectIdentifier), F(1, effectVariant))
CODEC(OnOff::Commands::OnWithRecallGlobalScene::Type)
CODEC(OnOff::Commands::OnWithTimedOff::Type, F(0, onOffControl), F(1, onTime), F(2, offWaitTime))

// Descriptor.
CODEC(Descriptor::Structs::DeviceTypeStruct::Type, F(0, deviceType), F(1, revision))

// Access Control.
CODEC(AccessControl::Structs::AccessControlTargetStruct::Type, F(0, cluster), F(1, endpoint), F(2, deviceType))
ENCODER(AccessControl::Structs::AccessControlEntryStruct::Type, F(1, privilege), F(2, authMode), F(3, subjects),
        F(4, targets), F(kFabric, fabricIndex))
DECODER(AccessControl::Structs::AccessControlEntryStruct::DecodableType, F(1, privilege), F(2, authMode),
        F(3, subjects), F(4, targets), F(kFabric, fabricIndex))
CODEC(AccessControl::Events::AccessControlEntryChanged::Type, F(1, adminNodeID), F(2, adminPasscodeID), F(3, changeType),
      F(kFabric, fabricIndex))

// Basic Information.
CODEC(BasicInformation::Structs::CapabilityMinimaStruct::Type, F(0, caseSessionsPerFabric), F(1, subscriptionsPerFabric))
CODEC(BasicInformation::Events::StartUp::Type, F(0, softwareVersion))
CODEC(BasicInformation::Events::ShutDown::Type)
CODEC(BasicInformation::Events::Leave::Type, F(0, fabricIndex))
CODEC(BasicInformation::Events::ReachableChanged::Type, F(0, reachableNewValue))

// General Commissioning.
CODEC(GeneralCommissioning::Structs::BasicCommissioningInfo::Type, F(0, failSafeExpiryLengthSeconds),
      F(1, maxCumulativeFailsafeSeconds))
CODEC(GeneralCommissioning::Commands::ArmFailSafe::Type, F(0, expiryLengthSeconds), F(1, breadcrumb))
CODEC(GeneralCommissioning::Commands::ArmFailSafeResponse::Type, F(0, errorCode), F(1, debugText))
CODEC(GeneralCommissioning::Commands::SetRegulatoryConfig::Type, F(0, newRegulatoryConfig), F(1, countryCode),
      F(2, breadcrumb))
CODEC(GeneralCommissioning::Commands::SetRegulatoryConfigResponse::Type, F(0, errorCode), F(1, debugText))
CODEC(GeneralCommissioning::Commands::CommissioningComplete::Type)
CODEC(GeneralCommissioning::Commands::CommissioningCompleteResponse::Type, F(0, errorCode), F(1, debugText))

// General Diagnostics.
ENCODER(GeneralDiagnostics::Structs::NetworkInterface::Type, F(0, name), F(1, isOperational),
        F(2, offPremiseServicesReachableIPv4), F(3, offPremiseServicesReachableIPv6), F(4, hardwareAddress),
        F(5, IPv4Addresses), F(6, IPv6Addresses), F(7, type))
CODEC(GeneralDiagnostics::Commands::TestEventTrigger::Type, F(0, enableKey), F(1, eventTrigger))
CODEC(GeneralDiagnostics::Commands::TimeSnapshot::Type)
CODEC(GeneralDiagnostics::Commands::TimeSnapshotResponse::Type, F(0, systemTimeMs), F(1, posixTimeMs))
CODEC(GeneralDiagnostics::Events::BootReason::Type, F(0, bootReason))

// Administrator Commissioning.
CODEC(AdministratorCommissioning::Commands::OpenCommissioningWindow::Type, F(0, commissioningTimeout),
      F(1, PAKEPasscodeVerifier), F(2, discriminator), F(3, iterations), F(4, salt))
CODEC(AdministratorCommissioning::Commands::RevokeCommissioning::Type)

// Operational Credentials.
CODEC(OperationalCredentials::Structs::NOCStruct::Type, F(1, noc), F(2, icac), F(kFabric, fabricIndex))
CODEC(OperationalCredentials::Structs::FabricDescriptorStruct::Type, F(1, rootPublicKey), F(2, vendorID), F(3, fabricID),
      F(4, nodeID), F(5, label), F(kFabric, fabricIndex))
CODEC(OperationalCredentials::Commands::AttestationRequest::Type, F(0, attestationNonce))
CODEC(OperationalCredentials::Commands::AttestationResponse::Type, F(0, attestationElements), F(1, attestationSignature))
CODEC(OperationalCredentials::Commands::CertificateChainRequest::Type, F(0, certificateType))
CODEC(OperationalCredentials::Commands::CertificateChainResponse::Type, F(0, certificate))
CODEC(OperationalCredentials::Commands::CSRRequest::Type, F(0, CSRNonce), F(1, isForUpdateNOC))
CODEC(OperationalCredentials::Commands::CSRResponse::Type, F(0, NOCSRElements), F(1, attestationSignature))
CODEC(OperationalCredentials::Commands::AddNOC::Type, F(0, NOCValue), F(1, ICACValue), F(2, IPKValue),
      F(3, caseAdminSubject), F(4, adminVendorId))
CODEC(OperationalCredentials::Commands::UpdateNOC::Type, F(0, NOCValue), F(1, ICACValue))
CODEC(OperationalCredentials::Commands::NOCResponse::Type, F(0, statusCode), F(1, fabricIndex), F(2, debugText))
CODEC(OperationalCredentials::Commands::UpdateFabricLabel::Type, F(0, label))
CODEC(OperationalCredentials::Commands::RemoveFabric::Type, F(0, fabricIndex))
CODEC(OperationalCredentials::Commands::AddTrustedRootCertificate::Type, F(0, rootCACertificate))

// Group Key Management.
CODEC(GroupKeyManagement::Structs::GroupKeyMapStruct::Type, F(1, groupId), F(2, groupKeySetID), F(kFabric, fabricIndex))
ENCODER(GroupKeyManagement::Structs::GroupInfoMapStruct::Type, F(1, groupId), F(2, endpoints), F(3, groupName),
        F(kFabric, fabricIndex))
CODEC(GroupKeyManagement::Structs::GroupKeySetStruct::Type, F(0, groupKeySetID), F(1, groupKeySecurityPolicy),
      F(2, epochKey0), F(3, epochStartTime0), F(4, epochKey1), F(5, epochStartTime1), F(6, epochKey2),
      F(7, epochStartTime2))
CODEC(GroupKeyManagement::Commands::KeySetWrite::Type, F(0, groupKeySet))
CODEC(GroupKeyManagement::Commands::KeySetRead::Type, F(0, groupKeySetID))
CODEC(GroupKeyManagement::Commands::KeySetReadResponse::Type, F(0, groupKeySet))
CODEC(GroupKeyManagement::Commands::KeySetRemove::Type, F(0, groupKeySetID))
CODEC(GroupKeyManagement::Commands::KeySetReadAllIndices::Type)
ENCODER(GroupKeyManagement::Commands::KeySetReadAllIndicesResponse::Type, F(0, groupKeySetIDs))
DECODER(GroupKeyManagement::Commands::KeySetReadAllIndicesResponse::DecodableType, F(0, groupKeySetIDs))

#undef CODEC
#undef ENCODER
#undef DECODER

}  // namespace Clusters
}  // namespace app
}  // namespace chip
