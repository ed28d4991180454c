// Ids and payload types of the served clusters: per cluster its id, attribute ids, command
// request and response types, structures and events. Every type has its TLV encoder (Encode,
// an anonymous or tagged structure with the standard's field ids as context tags) and decoder
// (Decode: fields by their tags, other elements skipped). The application's data model supplies
// the codecs.
#pragma once

#include <stdint.h>

#include "app-common/zap-generated/cluster-enums.h"
#include "app/data-model/Decode.h"
#include "app/data-model/Encode.h"
#include "app/data-model/List.h"
#include "app/data-model/Nullable.h"
#include "lib/core/DataModelTypes.h"
#include "lib/core/Optional.h"
#include "lib/core/TLV.h"
#include "lib/support/BitFlags.h"
#include "lib/support/Span.h"

// Gives a command payload its two ids as compile-time functions, so generic code can address a
// command from the payload type alone, and declares the codec pair. Decode fills an existing
// object, while Encode is const and writes under the tag it is given. The last declaration has no
// semicolon, so the place of use adds it.
#define CHIP_CLUSTER_PAYLOAD(CLUSTER_ID, COMMAND_ID)                                  \
    static constexpr chip::ClusterId GetClusterId() { return CLUSTER_ID; }            \
    static constexpr chip::CommandId GetCommandId() { return COMMAND_ID; }            \
    CHIP_ERROR Encode(chip::TLV::TLVWriter& writer, chip::TLV::Tag tag) const;        \
    CHIP_ERROR Decode(chip::TLV::TLVReader& reader)

// The same codec pair without ids, for types that are not commands. Events use it too, which means
// that an event's id has to be taken from the Id constant beside its Type and not from the
// payload.
#define CHIP_STRUCT_CODEC()                                                           \
    CHIP_ERROR Encode(chip::TLV::TLVWriter& writer, chip::TLV::Tag tag) const;        \
    CHIP_ERROR Decode(chip::TLV::TLVReader& reader)

namespace chip {
namespace app {
namespace Clusters {

// The fabric index field of fabric-scoped structures.
constexpr uint8_t kFabricIndexFieldId = 0xFE;

namespace Identify {
constexpr ClusterId Id = 0x0003;
namespace Attributes {
namespace IdentifyTime { constexpr AttributeId Id = 0x0000; }
namespace IdentifyType { constexpr AttributeId Id = 0x0001; }
}  // namespace Attributes
namespace Commands {
namespace Identify {
// Inside this namespace, plain Id means the command id 0x00 and hides the cluster id 0x0003
// declared further out. The same hiding happens in the other command namespaces, which is why
// their payloads name the cluster id with a qualifier.
constexpr CommandId Id = 0x00;
struct Type {
    uint16_t identifyTime = 0;
    // The Clusters:: prefix matters here. Within Commands, the name Identify finds the command's
    // namespace first, so Identify::Id would be 0x00 and the payload would report the wrong
    // cluster. TriggerEffect needs the prefix for the same reason.
    CHIP_CLUSTER_PAYLOAD(Clusters::Identify::Id, Id);
};
using DecodableType = Type;
}  // namespace Identify
namespace TriggerEffect {
constexpr CommandId Id = 0x40;
struct Type {
    // Found in the enclosing Identify cluster namespace; OnOff has a different enumeration of this
    // name for its own effects.
    EffectIdentifierEnum effectIdentifier = EffectIdentifierEnum::kBlink;
    EffectVariantEnum effectVariant = EffectVariantEnum::kDefault;
    CHIP_CLUSTER_PAYLOAD(Clusters::Identify::Id, Id);
};
using DecodableType = Type;
}  // namespace TriggerEffect
}  // namespace Commands
}  // namespace Identify

namespace Groups {
constexpr ClusterId Id = 0x0004;
namespace Attributes {
namespace NameSupport { constexpr AttributeId Id = 0x0000; }
namespace FeatureMap { constexpr AttributeId Id = 0xFFFC; }
}  // namespace Attributes
namespace Commands {
namespace AddGroup {
constexpr CommandId Id = 0x00;
struct Type {
    // Zero is a placeholder and not a usable group in Matter, so a sender has to set the id.
    GroupId groupID = 0;
    // A CharSpan is a pointer and a length and owns nothing, so the characters must stay alive
    // until the payload has been encoded. This holds for the other CharSpan and ByteSpan fields in
    // these types as well. An unset span is empty.
    CharSpan groupName;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace AddGroup
namespace ViewGroup {
constexpr CommandId Id = 0x01;
struct Type {
    GroupId groupID = 0;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace ViewGroup
namespace GetGroupMembership {
constexpr CommandId Id = 0x02;
struct Type {
    // A view over an array that the caller keeps alive, hence the const element type. In Matter an
    // empty list does not ask for nothing: it asks for all groups of the endpoint.
    DataModel::List<const GroupId> groupList;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
// Receiving needs its own type because the number of elements is not known beforehand and there is
// no array to point at. DecodableList walks the encoded elements one at a time, so the encoded
// data must outlive the iteration. Payloads without lists can use one type for both directions.
struct DecodableType {
    DataModel::DecodableList<GroupId> groupList;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
}  // namespace GetGroupMembership
namespace RemoveGroup {
constexpr CommandId Id = 0x03;
struct Type {
    GroupId groupID = 0;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace RemoveGroup
namespace RemoveAllGroups {
constexpr CommandId Id = 0x04;
struct Type {
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace RemoveAllGroups
namespace AddGroupIfIdentifying {
constexpr CommandId Id = 0x05;
// Has the same fields as AddGroup but a separate id, since the receiver is to act on it only while
// it is identifying. There is no response payload for it, so the outcome travels as a plain
// status, as it does for RemoveAllGroups.
struct Type {
    GroupId groupID = 0;
    CharSpan groupName;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace AddGroupIfIdentifying
namespace AddGroupResponse {
// Equal to the id of AddGroup. In this cluster requests and responses are numbered separately, so
// 0x00 to 0x03 each name one request and one response, and a dispatcher has to know the direction
// as well as the cluster and command ids.
constexpr CommandId Id = 0x00;
struct Type {
    // Carried as a raw byte and not as an enumeration. The initial zero means success, so a
    // handler that fails has to overwrite it before replying.
    uint8_t status = 0;
    GroupId groupID = 0;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace AddGroupResponse
namespace ViewGroupResponse {
constexpr CommandId Id = 0x01;
struct Type {
    uint8_t status = 0;
    GroupId groupID = 0;
    CharSpan groupName;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace ViewGroupResponse
namespace GetGroupMembershipResponse {
constexpr CommandId Id = 0x02;
struct Type {
    // Null says that the remaining capacity is not known, which differs from 0, meaning that no
    // further group fits.
    DataModel::Nullable<uint8_t> capacity;
    DataModel::List<const GroupId> groupList;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
// Mirrors Type field by field, with the list replaced by its decoding form. A field added to one
// of the two has to be added to the other, or sender and receiver will disagree.
struct DecodableType {
    DataModel::Nullable<uint8_t> capacity;
    DataModel::DecodableList<GroupId> groupList;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
}  // namespace GetGroupMembershipResponse
namespace RemoveGroupResponse {
constexpr CommandId Id = 0x03;
struct Type {
    uint8_t status = 0;
    GroupId groupID = 0;
    CHIP_CLUSTER_PAYLOAD(Groups::Id, Id);
};
using DecodableType = Type;
}  // namespace RemoveGroupResponse
}  // namespace Commands
}  // namespace Groups

namespace OnOff {
constexpr ClusterId Id = 0x0006;
namespace Attributes {
namespace OnOff { constexpr AttributeId Id = 0x0000; }
namespace GlobalSceneControl { constexpr AttributeId Id = 0x4000; }
namespace OnTime { constexpr AttributeId Id = 0x4001; }
namespace OffWaitTime { constexpr AttributeId Id = 0x4002; }
namespace StartUpOnOff { constexpr AttributeId Id = 0x4003; }
namespace FeatureMap { constexpr AttributeId Id = 0xFFFC; }
}  // namespace Attributes
namespace Commands {
namespace Off {
constexpr CommandId Id = 0x00;
struct Type {
    CHIP_CLUSTER_PAYLOAD(OnOff::Id, Id);
};
using DecodableType = Type;
}  // namespace Off
namespace On {
constexpr CommandId Id = 0x01;
struct Type {
    CHIP_CLUSTER_PAYLOAD(OnOff::Id, Id);
};
using DecodableType = Type;
}  // namespace On
namespace Toggle {
constexpr CommandId Id = 0x02;
struct Type {
    CHIP_CLUSTER_PAYLOAD(OnOff::Id, Id);
};
using DecodableType = Type;
}  // namespace Toggle
namespace OffWithEffect {
// The plain commands occupy 0x00 to 0x02 and the extended ones start again at 0x40, so the ids are
// not a dense range that could index a table.
constexpr CommandId Id = 0x40;
struct Type {
    EffectIdentifierEnum effectIdentifier = EffectIdentifierEnum::kDelayedAllOff;
    // Left as a number because its meaning hangs on effectIdentifier: 0x01 is kNoFade for
    // kDelayedAllOff, but lies beyond the single known variant of kDyingLight. Interpret it only
    // after the identifier is known.
    uint8_t effectVariant = 0;
    CHIP_CLUSTER_PAYLOAD(OnOff::Id, Id);
};
using DecodableType = Type;
}  // namespace OffWithEffect
namespace OnWithRecallGlobalScene {
constexpr CommandId Id = 0x41;
struct Type {
    CHIP_CLUSTER_PAYLOAD(OnOff::Id, Id);
};
using DecodableType = Type;
}  // namespace OnWithRecallGlobalScene
namespace OnWithTimedOff {
constexpr CommandId Id = 0x42;
struct Type {
    // Starts with no bit set, so the command applies whatever the current state is. With
    // kAcceptOnlyWhenOn set, the receiver is to ignore it while the device is off.
    BitFlags<OnOffControlBitmap> onOffControl;
    // Counted in tenths of a second in Matter, like offWaitTime: 300 means 30 seconds.
    uint16_t onTime = 0;
    uint16_t offWaitTime = 0;
    CHIP_CLUSTER_PAYLOAD(OnOff::Id, Id);
};
using DecodableType = Type;
}  // namespace OnWithTimedOff
}  // namespace Commands
}  // namespace OnOff

namespace Descriptor {
constexpr ClusterId Id = 0x001D;
namespace Attributes {
namespace DeviceTypeList { constexpr AttributeId Id = 0x0000; }
namespace ServerList { constexpr AttributeId Id = 0x0001; }
namespace ClientList { constexpr AttributeId Id = 0x0002; }
namespace PartsList { constexpr AttributeId Id = 0x0003; }
}  // namespace Attributes
namespace Structs {
namespace DeviceTypeStruct {
// One element of the DeviceTypeList attribute. Both zeros are placeholders to be filled in, as
// Matter revisions start at 1.
struct Type {
    DeviceTypeId deviceType = 0;
    uint16_t revision = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace DeviceTypeStruct
}  // namespace Structs
}  // namespace Descriptor

namespace AccessControl {
constexpr ClusterId Id = 0x001F;
namespace Attributes {
namespace Acl { constexpr AttributeId Id = 0x0000; }
namespace SubjectsPerAccessControlEntry { constexpr AttributeId Id = 0x0002; }
namespace TargetsPerAccessControlEntry { constexpr AttributeId Id = 0x0003; }
namespace AccessControlEntriesPerFabric { constexpr AttributeId Id = 0x0004; }
}  // namespace Attributes
namespace Structs {
namespace AccessControlTargetStruct {
// A null field places no limit on that dimension. For example, cluster 0x0006 with the other two
// null covers the OnOff cluster on all endpoints. Matter does not let one target name both an
// endpoint and a device type.
struct Type {
    DataModel::Nullable<ClusterId> cluster;
    DataModel::Nullable<EndpointId> endpoint;
    DataModel::Nullable<DeviceTypeId> deviceType;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace AccessControlTargetStruct
namespace AccessControlEntryStruct {
// The sending form of an entry. The lists are views, so the subject and target arrays, and
// whatever the targets refer to, have to live until Encode has run.
struct Type {
    // Starts at the lowest privilege and not at zero, because zero is kUnknownEnumValue in this
    // enumeration. The same applies to authMode.
    AccessControlEntryPrivilegeEnum privilege = AccessControlEntryPrivilegeEnum::kView;
    AccessControlEntryAuthModeEnum authMode = AccessControlEntryAuthModeEnum::kCase;
    // Null and an empty list are different states and must be kept apart when copying: test for
    // null before touching the list.
    DataModel::Nullable<DataModel::List<const uint64_t>> subjects;
    DataModel::Nullable<DataModel::List<const AccessControlTargetStruct::Type>> targets;
    FabricIndex fabricIndex = 0;
    CHIP_STRUCT_CODEC();
};
// Used when an entry is read. Its nested target list also uses the decoding form, so targets are
// decoded while iterating and an error in one of them can appear only then, after the entry itself
// has been decoded.
struct DecodableType {
    AccessControlEntryPrivilegeEnum privilege = AccessControlEntryPrivilegeEnum::kView;
    AccessControlEntryAuthModeEnum authMode = AccessControlEntryAuthModeEnum::kCase;
    DataModel::Nullable<DataModel::DecodableList<uint64_t>> subjects;
    DataModel::Nullable<DataModel::DecodableList<AccessControlTargetStruct::DecodableType>> targets;
    FabricIndex fabricIndex = 0;
    CHIP_STRUCT_CODEC();
};
}  // namespace AccessControlEntryStruct
}  // namespace Structs
namespace Events {
namespace AccessControlEntryChanged {
constexpr EventId Id = 0x00;
struct Type {
    // Tells who made the change when that was an operational node. A change made over a passcode
    // session is reported through adminPasscodeID, with this field null, so readers have to check
    // both.
    DataModel::Nullable<NodeId> adminNodeID;
    DataModel::Nullable<uint16_t> adminPasscodeID;
    ChangeTypeEnum changeType = ChangeTypeEnum::kChanged;
    FabricIndex fabricIndex = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace AccessControlEntryChanged
}  // namespace Events
}  // namespace AccessControl

namespace BasicInformation {
constexpr ClusterId Id = 0x0028;
namespace Attributes {
namespace DataModelRevision { constexpr AttributeId Id = 0x0000; }
namespace VendorName { constexpr AttributeId Id = 0x0001; }
namespace VendorID { constexpr AttributeId Id = 0x0002; }
namespace ProductName { constexpr AttributeId Id = 0x0003; }
namespace ProductID { constexpr AttributeId Id = 0x0004; }
namespace NodeLabel { constexpr AttributeId Id = 0x0005; }
namespace Location { constexpr AttributeId Id = 0x0006; }
namespace HardwareVersion { constexpr AttributeId Id = 0x0007; }
namespace HardwareVersionString { constexpr AttributeId Id = 0x0008; }
namespace SoftwareVersion { constexpr AttributeId Id = 0x0009; }
namespace SoftwareVersionString { constexpr AttributeId Id = 0x000A; }
namespace ManufacturingDate { constexpr AttributeId Id = 0x000B; }
namespace PartNumber { constexpr AttributeId Id = 0x000C; }
namespace ProductURL { constexpr AttributeId Id = 0x000D; }
namespace ProductLabel { constexpr AttributeId Id = 0x000E; }
namespace SerialNumber { constexpr AttributeId Id = 0x000F; }
namespace LocalConfigDisabled { constexpr AttributeId Id = 0x0010; }
namespace UniqueID { constexpr AttributeId Id = 0x0012; }
namespace CapabilityMinima { constexpr AttributeId Id = 0x0013; }
namespace MatterVersion { constexpr AttributeId Id = 0x0015; }  // the Matter version the node implements
namespace MaxPathsPerInvoke { constexpr AttributeId Id = 0x0016; }
}  // namespace Attributes
namespace Structs {
namespace CapabilityMinimaStruct {
// Describes limits that the node guarantees for each fabric. The zeros are starting values and
// would announce no capacity at all, so the provider has to fill them in.
struct Type {
    uint16_t caseSessionsPerFabric = 0;
    uint16_t subscriptionsPerFabric = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace CapabilityMinimaStruct
}  // namespace Structs
namespace Events {
namespace StartUp {
// Event ids are counted per cluster. This 0x00 is also the id of AccessControlEntryChanged, so an
// event is identified by cluster id and event id together.
constexpr EventId Id = 0x00;
struct Type {
    uint32_t softwareVersion = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace StartUp
namespace ShutDown {
constexpr EventId Id = 0x01;
// Carries no fields, but still needs its codec: the event is written as an empty structure, so
// that generic event code can treat it like the others.
struct Type {
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace ShutDown
namespace Leave {
constexpr EventId Id = 0x02;
struct Type {
    // Identifies the fabric that the node has left, which a reader can no longer look up on the
    // node afterwards.
    FabricIndex fabricIndex = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace Leave
namespace ReachableChanged {
constexpr EventId Id = 0x03;
struct Type {
    bool reachableNewValue = false;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace ReachableChanged
}  // namespace Events
}  // namespace BasicInformation

namespace GeneralCommissioning {
constexpr ClusterId Id = 0x0030;
namespace Attributes {
namespace Breadcrumb { constexpr AttributeId Id = 0x0000; }
namespace BasicCommissioningInfo { constexpr AttributeId Id = 0x0001; }
namespace RegulatoryConfig { constexpr AttributeId Id = 0x0002; }
namespace LocationCapability { constexpr AttributeId Id = 0x0003; }
namespace SupportsConcurrentConnection { constexpr AttributeId Id = 0x0004; }
}  // namespace Attributes
namespace Structs {
namespace BasicCommissioningInfo {
// Shares its name with the attribute namespace above. Attributes::BasicCommissioningInfo holds the
// id, and this structure is the attribute's value. The cumulative limit caps repeated extensions
// of the fail-safe, so it should not be smaller than the single expiry length.
struct Type {
    uint16_t failSafeExpiryLengthSeconds = 0;
    uint16_t maxCumulativeFailsafeSeconds = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace BasicCommissioningInfo
}  // namespace Structs
namespace Commands {
namespace ArmFailSafe {
constexpr CommandId Id = 0x00;
struct Type {
    // Zero is meaningful in Matter: it ends a running fail-safe at once. A payload left at its
    // defaults therefore disarms instead of arming. The largest value, 65535, is a little over 18
    // hours.
    uint16_t expiryLengthSeconds = 0;
    // A number chosen by the commissioner to record its progress. The node stores it and gives it
    // back through the Breadcrumb attribute, without interpreting it.
    uint64_t breadcrumb = 0;
    CHIP_CLUSTER_PAYLOAD(GeneralCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace ArmFailSafe
namespace ArmFailSafeResponse {
// Requests and responses share one number range in this cluster: requests are 0, 2 and 4, and the
// matching response is one higher.
constexpr CommandId Id = 0x01;
struct Type {
    // Starts as success, so each failure path has to set the code. The same holds for the other
    // two responses of this cluster.
    CommissioningErrorEnum errorCode = CommissioningErrorEnum::kOk;
    CharSpan debugText;
    CHIP_CLUSTER_PAYLOAD(GeneralCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace ArmFailSafeResponse
namespace SetRegulatoryConfig {
constexpr CommandId Id = 0x02;
struct Type {
    RegulatoryLocationTypeEnum newRegulatoryConfig = RegulatoryLocationTypeEnum::kIndoor;
    // A two-character code in Matter. The empty default is not a valid country, so the sender has
    // to supply it.
    CharSpan countryCode;
    uint64_t breadcrumb = 0;
    CHIP_CLUSTER_PAYLOAD(GeneralCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace SetRegulatoryConfig
namespace SetRegulatoryConfigResponse {
constexpr CommandId Id = 0x03;
struct Type {
    CommissioningErrorEnum errorCode = CommissioningErrorEnum::kOk;
    CharSpan debugText;
    CHIP_CLUSTER_PAYLOAD(GeneralCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace SetRegulatoryConfigResponse
namespace CommissioningComplete {
constexpr CommandId Id = 0x04;
// Has no fields because the receiver takes the fabric and the administrator from the session on
// which the command arrives.
struct Type {
    CHIP_CLUSTER_PAYLOAD(GeneralCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace CommissioningComplete
namespace CommissioningCompleteResponse {
constexpr CommandId Id = 0x05;
struct Type {
    CommissioningErrorEnum errorCode = CommissioningErrorEnum::kOk;
    CharSpan debugText;
    CHIP_CLUSTER_PAYLOAD(GeneralCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace CommissioningCompleteResponse
}  // namespace Commands
}  // namespace GeneralCommissioning

namespace GeneralDiagnostics {
constexpr ClusterId Id = 0x0033;
namespace Attributes {
namespace NetworkInterfaces { constexpr AttributeId Id = 0x0000; }
namespace RebootCount { constexpr AttributeId Id = 0x0001; }
namespace UpTime { constexpr AttributeId Id = 0x0002; }
namespace TestEventTriggersEnabled { constexpr AttributeId Id = 0x0008; }
}  // namespace Attributes
namespace Structs {
namespace NetworkInterface {
// Describes one interface for the NetworkInterfaces attribute. Its spans and both address lists
// refer to memory held elsewhere. The address lists are two levels deep: the array of spans and
// the bytes behind each span both have to outlive Encode.
struct Type {
    CharSpan name;
    bool isOperational = false;
    // Null means that reachability is not known, and false means that it is known to be absent.
    DataModel::Nullable<bool> offPremiseServicesReachableIPv4;
    DataModel::Nullable<bool> offPremiseServicesReachableIPv6;
    ByteSpan hardwareAddress;
    DataModel::List<const ByteSpan> IPv4Addresses;
    DataModel::List<const ByteSpan> IPv6Addresses;
    InterfaceTypeEnum type = InterfaceTypeEnum::kUnspecified;
    // Declared by hand instead of through CHIP_STRUCT_CODEC because this type is only written: its
    // List members cannot serve as decoding targets, and no DecodableType is provided.
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
};
}  // namespace NetworkInterface
}  // namespace Structs
namespace Commands {
namespace TestEventTrigger {
constexpr CommandId Id = 0x00;
struct Type {
    // Presented by the caller to show that it may fire test events. The receiver has to check it
    // before acting on eventTrigger.
    ByteSpan enableKey;
    uint64_t eventTrigger = 0;
    CHIP_CLUSTER_PAYLOAD(GeneralDiagnostics::Id, Id);
};
using DecodableType = Type;
}  // namespace TestEventTrigger
namespace TimeSnapshot {
constexpr CommandId Id = 0x01;
struct Type {
    CHIP_CLUSTER_PAYLOAD(GeneralDiagnostics::Id, Id);
};
using DecodableType = Type;
}  // namespace TimeSnapshot
namespace TimeSnapshotResponse {
constexpr CommandId Id = 0x02;
struct Type {
    // Counts milliseconds since boot. A 32-bit counter would wrap after about 49.7 days, hence the
    // 64 bits.
    uint64_t systemTimeMs = 0;
    // Null when the node has no wall-clock time, so that a missing clock is not mistaken for the
    // epoch, which would be 0.
    DataModel::Nullable<uint64_t> posixTimeMs;
    CHIP_CLUSTER_PAYLOAD(GeneralDiagnostics::Id, Id);
};
using DecodableType = Type;
}  // namespace TimeSnapshotResponse
}  // namespace Commands
namespace Events {
namespace BootReason {
constexpr EventId Id = 0x03;
struct Type {
    // The type comes from the enclosing cluster namespace. It can hold 2 to 6 as well, although
    // those have no enumerator, so a switch over it needs a default branch.
    BootReasonEnum bootReason = BootReasonEnum::kUnspecified;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace BootReason
}  // namespace Events
}  // namespace GeneralDiagnostics

namespace AdministratorCommissioning {
constexpr ClusterId Id = 0x003C;
namespace Attributes {
namespace WindowStatus { constexpr AttributeId Id = 0x0000; }
namespace AdminFabricIndex { constexpr AttributeId Id = 0x0001; }
namespace AdminVendorId { constexpr AttributeId Id = 0x0002; }
}  // namespace Attributes
namespace Commands {
namespace OpenCommissioningWindow {
constexpr CommandId Id = 0x00;
struct Type {
    uint16_t commissioningTimeout = 0;
    // Holds verifier data derived from the passcode, not the passcode itself. It belongs together
    // with salt and iterations: a commissioner has to repeat the derivation with the same two
    // values, so the three fields must be passed on unchanged.
    ByteSpan PAKEPasscodeVerifier;
    // Twelve bits are used in Matter, so valid values run from 0 to 4095 although the field could
    // hold more.
    uint16_t discriminator = 0;
    // Needs 32 bits because Matter allows up to 100000 rounds, more than the 65535 that a uint16_t
    // can hold.
    uint32_t iterations = 0;
    ByteSpan salt;
    CHIP_CLUSTER_PAYLOAD(AdministratorCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace OpenCommissioningWindow
namespace RevokeCommissioning {
// Not the number after 0x00: ids are fixed by the standard and must not be renumbered to close a
// gap.
constexpr CommandId Id = 0x02;
struct Type {
    CHIP_CLUSTER_PAYLOAD(AdministratorCommissioning::Id, Id);
};
using DecodableType = Type;
}  // namespace RevokeCommissioning
}  // namespace Commands
}  // namespace AdministratorCommissioning

namespace OperationalCredentials {
constexpr ClusterId Id = 0x003E;
namespace Attributes {
namespace NOCs { constexpr AttributeId Id = 0x0000; }
namespace Fabrics { constexpr AttributeId Id = 0x0001; }
namespace SupportedFabrics { constexpr AttributeId Id = 0x0002; }
namespace CommissionedFabrics { constexpr AttributeId Id = 0x0003; }
namespace TrustedRootCertificates { constexpr AttributeId Id = 0x0004; }
namespace CurrentFabricIndex { constexpr AttributeId Id = 0x0005; }
}  // namespace Attributes
namespace Structs {
namespace NOCStruct {
struct Type {
    ByteSpan noc;
    // Null when the node certificate was signed directly by the root, with no intermediate
    // certificate in between.
    DataModel::Nullable<ByteSpan> icac;
    FabricIndex fabricIndex = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace NOCStruct
namespace FabricDescriptorStruct {
// One entry of the Fabrics attribute. A fabric is identified by rootPublicKey and fabricID
// together, since different roots may use the same fabric id. The fabricIndex is a short local
// handle with a meaning only on this node.
struct Type {
    ByteSpan rootPublicKey;
    uint16_t vendorID = 0;
    FabricId fabricID = 0;
    NodeId nodeID = 0;
    CharSpan label;
    FabricIndex fabricIndex = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace FabricDescriptorStruct
}  // namespace Structs
namespace Commands {
namespace AttestationRequest {
constexpr CommandId Id = 0x00;
struct Type {
    // Chosen by the requester and returned inside the signed elements, which ties the answer to
    // this request and exposes a replayed one.
    ByteSpan attestationNonce;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace AttestationRequest
namespace AttestationResponse {
constexpr CommandId Id = 0x01;
struct Type {
    // The signature covers these exact bytes, so they have to be forwarded as received. Decoding
    // and encoding them again could change the bytes and make verification fail.
    ByteSpan attestationElements;
    ByteSpan attestationSignature;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace AttestationResponse
namespace CertificateChainRequest {
constexpr CommandId Id = 0x02;
struct Type {
    // One request fetches one certificate, so a commissioner sends the command twice to obtain
    // both. The default is 0x01 because zero is the unknown value here.
    CertificateChainTypeEnum certificateType = CertificateChainTypeEnum::kDACCertificate;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace CertificateChainRequest
namespace CertificateChainResponse {
constexpr CommandId Id = 0x03;
struct Type {
    ByteSpan certificate;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace CertificateChainResponse
namespace CSRRequest {
constexpr CommandId Id = 0x04;
struct Type {
    ByteSpan CSRNonce;
    // Optional means that the field may be absent from the encoding, unlike Nullable, where the
    // field is present and holds null. An absent value is to be read as false.
    Optional<bool> isForUpdateNOC;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace CSRRequest
namespace CSRResponse {
constexpr CommandId Id = 0x05;
struct Type {
    // Contains the certificate signing request together with the caller's nonce, and is signed as
    // a whole in the same way as the attestation elements.
    ByteSpan NOCSRElements;
    ByteSpan attestationSignature;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace CSRResponse
namespace AddNOC {
constexpr CommandId Id = 0x06;
// Adds a new fabric. In Matter it comes after AddTrustedRootCertificate and CSRRequest within the
// same fail-safe period, because the certificate has to chain to that root and match the key pair
// generated for the request.
struct Type {
    ByteSpan NOCValue;
    Optional<ByteSpan> ICACValue;
    ByteSpan IPKValue;
    // Becomes the subject of the first access control entry on the new fabric. The zero default
    // names no valid administrator, so it has to be set.
    NodeId caseAdminSubject = 0;
    VendorId adminVendorId = VendorId::Common;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace AddNOC
namespace UpdateNOC {
constexpr CommandId Id = 0x07;
// Replaces the certificates of the fabric on whose session it arrives. That fabric already has its
// root, key and administrator, so the other AddNOC fields are not needed.
struct Type {
    ByteSpan NOCValue;
    Optional<ByteSpan> ICACValue;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace UpdateNOC
namespace NOCResponse {
constexpr CommandId Id = 0x08;
// Shared reply of the commands that change fabrics. The index is optional because a failed request
// may have no fabric to report; check statusCode before using it.
struct Type {
    NodeOperationalCertStatusEnum statusCode = NodeOperationalCertStatusEnum::kOk;
    Optional<FabricIndex> fabricIndex;
    Optional<CharSpan> debugText;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace NOCResponse
namespace UpdateFabricLabel {
constexpr CommandId Id = 0x09;
struct Type {
    CharSpan label;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace UpdateFabricLabel
namespace RemoveFabric {
constexpr CommandId Id = 0x0A;
struct Type {
    // Names the fabric to delete, which need not be the caller's own. If it is, the session
    // carrying the command belongs to the fabric being removed.
    FabricIndex fabricIndex = 0;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace RemoveFabric
namespace AddTrustedRootCertificate {
constexpr CommandId Id = 0x0B;
struct Type {
    ByteSpan rootCACertificate;
    CHIP_CLUSTER_PAYLOAD(OperationalCredentials::Id, Id);
};
using DecodableType = Type;
}  // namespace AddTrustedRootCertificate
}  // namespace Commands
}  // namespace OperationalCredentials

namespace GroupKeyManagement {
constexpr ClusterId Id = 0x003F;
namespace Attributes {
namespace GroupKeyMap { constexpr AttributeId Id = 0x0000; }
namespace GroupTable { constexpr AttributeId Id = 0x0001; }
namespace MaxGroupsPerFabric { constexpr AttributeId Id = 0x0002; }
namespace MaxGroupKeysPerFabric { constexpr AttributeId Id = 0x0003; }
}  // namespace Attributes
namespace Structs {
namespace GroupKeyMapStruct {
// Links a group to the key set that protects its messages. One key set may serve several groups.
// The groupKeySetID refers to a set stored through KeySetWrite.
struct Type {
    GroupId groupId = 0;
    uint16_t groupKeySetID = 0;
    FabricIndex fabricIndex = 0;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace GroupKeyMapStruct
namespace GroupInfoMapStruct {
// Written only, like NetworkInterface: it has a List member, an Encode method and no
// DecodableType.
struct Type {
    GroupId groupId = 0;
    DataModel::List<const EndpointId> endpoints;
    // Left out of the encoding when absent, which distinguishes a group without a name from one
    // whose name is an empty string.
    Optional<CharSpan> groupName;
    FabricIndex fabricIndex = 0;
    CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag) const;
};
}  // namespace GroupInfoMapStruct
namespace GroupKeySetStruct {
// Holds up to three epoch keys, each paired with the start time of the same number. A key and its
// time belong together, so a writer sets both or leaves both null. Several slots allow a new key
// to be distributed before its start time while the older one remains in use.
struct Type {
    // Zero is a real set in Matter, the one holding the fabric's identity protection key, so
    // forgetting to fill in this field addresses that set instead of none.
    uint16_t groupKeySetID = 0;
    GroupKeySecurityPolicyEnum groupKeySecurityPolicy = GroupKeySecurityPolicyEnum::kTrustFirst;
    DataModel::Nullable<ByteSpan> epochKey0;
    DataModel::Nullable<uint64_t> epochStartTime0;
    DataModel::Nullable<ByteSpan> epochKey1;
    DataModel::Nullable<uint64_t> epochStartTime1;
    DataModel::Nullable<ByteSpan> epochKey2;
    DataModel::Nullable<uint64_t> epochStartTime2;
    CHIP_STRUCT_CODEC();
};
using DecodableType = Type;
}  // namespace GroupKeySetStruct
}  // namespace Structs
namespace Commands {
namespace KeySetWrite {
constexpr CommandId Id = 0x00;
struct Type {
    // The whole set is sent as one nested structure, so a write describes all three slots, and a
    // slot left null is not a request to keep its old key.
    Structs::GroupKeySetStruct::Type groupKeySet;
    CHIP_CLUSTER_PAYLOAD(GroupKeyManagement::Id, Id);
};
using DecodableType = Type;
}  // namespace KeySetWrite
namespace KeySetRead {
constexpr CommandId Id = 0x01;
struct Type {
    uint16_t groupKeySetID = 0;
    CHIP_CLUSTER_PAYLOAD(GroupKeyManagement::Id, Id);
};
using DecodableType = Type;
}  // namespace KeySetRead
namespace KeySetReadResponse {
constexpr CommandId Id = 0x02;
struct Type {
    // Reuses the structure of the write command, but Matter requires the key fields to be null in
    // a reply, so that stored keys cannot be read back. The policy and start times are still
    // reported.
    Structs::GroupKeySetStruct::Type groupKeySet;
    CHIP_CLUSTER_PAYLOAD(GroupKeyManagement::Id, Id);
};
using DecodableType = Type;
}  // namespace KeySetReadResponse
namespace KeySetRemove {
constexpr CommandId Id = 0x03;
struct Type {
    uint16_t groupKeySetID = 0;
    CHIP_CLUSTER_PAYLOAD(GroupKeyManagement::Id, Id);
};
using DecodableType = Type;
}  // namespace KeySetRemove
namespace KeySetReadAllIndices {
constexpr CommandId Id = 0x04;
// Takes no arguments, as the fabric concerned is that of the session.
struct Type {
    CHIP_CLUSTER_PAYLOAD(GroupKeyManagement::Id, Id);
};
using DecodableType = Type;
}  // namespace KeySetReadAllIndices
namespace KeySetReadAllIndicesResponse {
constexpr CommandId Id = 0x05;
struct Type {
    // Carries set ids only. Details of a set have to be fetched with KeySetRead, one set at a
    // time.
    DataModel::List<const uint16_t> groupKeySetIDs;
    CHIP_CLUSTER_PAYLOAD(GroupKeyManagement::Id, Id);
};
// The receiving form, with the ids read one by one from the encoded reply. After the loop the
// iterator's status should be checked, because a malformed element ends the iteration just as the
// end of the list does.
struct DecodableType {
    DataModel::DecodableList<uint16_t> groupKeySetIDs;
    CHIP_CLUSTER_PAYLOAD(GroupKeyManagement::Id, Id);
};
}  // namespace KeySetReadAllIndicesResponse
}  // namespace Commands
}  // namespace GroupKeyManagement

}  // namespace Clusters
}  // namespace app
}  // namespace chip
