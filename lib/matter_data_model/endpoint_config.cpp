// The node the stack serves: endpoint 0 (root node) and endpoint 1 (On/Off light), their
// cluster instances with attribute metadata, command and event lists, and the privileges of the
// sensitive paths. Everything here is constant data laid out at compile time.
#include "app-common/zap-generated/callback.h"
#include "app/util/af-types.h"

using chip::Access::Privilege;

namespace {

// Flags for the mask column below, combined with |. A mask of 0 means a read-only value kept in
// RAM that does not survive a restart.
constexpr EmberAfAttributeMask kW = ATTRIBUTE_MASK_WRITABLE;
// Keeps the value across restarts. The working copy still lives in RAM, so NodeLabel and OnOff
// count towards the byte totals like volatile attributes.
constexpr EmberAfAttributeMask kNv = ATTRIBUTE_MASK_NONVOLATILE;
// Goes together with MIN_MAX in the default column: the flag tells that the union there holds a
// pointer to a range and not a plain value, so one without the other would be misread.
constexpr EmberAfAttributeMask kMinMax = ATTRIBUTE_MASK_MIN_MAX;
// The value comes from code outside the attribute store, so it takes no RAM and the default column
// is a placeholder. External rows are therefore left out of the byte totals.
constexpr EmberAfAttributeMask kExt = ATTRIBUTE_MASK_EXTERNAL_STORAGE;
// One value for the whole node; unless it is also external, it is kept in singletonAttributeData.
constexpr EmberAfAttributeMask kSingle = ATTRIBUTE_MASK_SINGLETON;
// Null is allowed beside the normal range, so StartUpOnOff takes 0 to 2 or null.
constexpr EmberAfAttributeMask kNull = ATTRIBUTE_MASK_NULLABLE;

constexpr EmberAfAttributeType kBool = ZCL_BOOLEAN_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kBitmap8 = ZCL_BITMAP8_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kBitmap32 = ZCL_BITMAP32_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kU8 = ZCL_INT8U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kU16 = ZCL_INT16U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kU32 = ZCL_INT32U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kU64 = ZCL_INT64U_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kEnum8 = ZCL_ENUM8_ATTRIBUTE_TYPE;
// String sizes include the length prefix, one byte for this type: 33 leaves room for 32 bytes of
// text, and Location's 3 for 2. The long string type has a two-byte prefix, so ProductURL's 258 is
// 2 + 256.
constexpr EmberAfAttributeType kString = ZCL_CHAR_STRING_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kLongString = ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
// Lists and structs have no fixed size. Their rows give 0 and must be marked external, as the RAM
// store cannot hold them.
constexpr EmberAfAttributeType kList = ZCL_ARRAY_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kStruct = ZCL_STRUCT_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kVendor = ZCL_VENDOR_ID_ATTRIBUTE_TYPE;
constexpr EmberAfAttributeType kFabricIdx = ZCL_FABRIC_IDX_ATTRIBUTE_TYPE;

// Defaults longer than 4 bytes, big-endian: the Breadcrumb's 0.
const uint8_t generatedDefaults[] = {0, 0, 0, 0, 0, 0, 0, 0};

// Default, minimum, maximum of the range-checked attributes: StartUpOnOff.
const EmberAfAttributeMinMaxValue minMaxDefaults[] = {
    {{.defaultValue = 0}, {.defaultValue = 0}, {.defaultValue = 2}},
};

#define VALUE(v) {.defaultValue = (v)}
// i is a byte offset into generatedDefaults, not an entry number. The Breadcrumb takes bytes 0 to
// 7, so a further long default would be appended and referred to by 8.
#define LONG_DEFAULT(i) {.ptrToDefaultValue = &generatedDefaults[i]}
// i counts entries of minMaxDefaults. The entry brings its own default, because the union in the
// row has room for either a value or a pointer.
#define MIN_MAX(i) {.ptrToMinMaxValue = &minMaxDefaults[i]}

// Columns are default, attribute id, size in bytes, type and mask. The rows of one cluster
// instance must be contiguous and in the order of AttributeStart, since a cluster refers to its
// first row and a count. A new row raises that cluster's step in AttributeStart and its count in
// generatedClusters. If it is not external, its size also goes into the totals of the cluster, the
// endpoint type and attributeData. On/Off, for example, has 1 + 1 + 2 + 2 + 1 + 4 + 2 = 13 bytes.
const EmberAfAttributeMetadata generatedAttributes[] = {
    // Endpoint 0, Descriptor.
    {VALUE(0), 0x0000, 0, kList, kExt},      // DeviceTypeList
    {VALUE(0), 0x0001, 0, kList, kExt},      // ServerList
    {VALUE(0), 0x0002, 0, kList, kExt},      // ClientList
    {VALUE(0), 0x0003, 0, kList, kExt},      // PartsList
    {VALUE(0), 0xFFFC, 4, kBitmap32, kExt},  // FeatureMap
    {VALUE(0), 0xFFFD, 2, kU16, kExt},       // ClusterRevision
    // Endpoint 0, Access Control.
    {VALUE(0), 0x0000, 0, kList, kExt | kW},  // ACL
    {VALUE(0), 0x0002, 2, kU16, kExt},        // SubjectsPerAccessControlEntry
    {VALUE(0), 0x0003, 2, kU16, kExt},        // TargetsPerAccessControlEntry
    {VALUE(0), 0x0004, 2, kU16, kExt},        // AccessControlEntriesPerFabric
    {VALUE(0), 0xFFFC, 4, kBitmap32, 0},      // FeatureMap
    {VALUE(0), 0xFFFD, 2, kU16, kExt},        // ClusterRevision
    // Endpoint 0, Basic Information.
    {VALUE(0), 0x0000, 2, kU16, kExt | kSingle},                 // DataModelRevision
    {VALUE(0), 0x0001, 33, kString, kExt | kSingle},             // VendorName
    {VALUE(0), 0x0002, 2, kVendor, kExt | kSingle},              // VendorID
    {VALUE(0), 0x0003, 33, kString, kExt | kSingle},             // ProductName
    {VALUE(0), 0x0004, 2, kU16, kExt | kSingle},                 // ProductID
    {VALUE(0), 0x0005, 33, kString, kW | kNv | kSingle},         // NodeLabel
    {VALUE(0), 0x0006, 3, kString, kExt | kW | kSingle},         // Location
    {VALUE(0), 0x0007, 2, kU16, kExt | kSingle},                 // HardwareVersion
    {VALUE(0), 0x0008, 65, kString, kExt | kSingle},             // HardwareVersionString
    {VALUE(0), 0x0009, 4, kU32, kExt | kSingle},                 // SoftwareVersion
    {VALUE(0), 0x000A, 65, kString, kExt | kSingle},             // SoftwareVersionString
    {VALUE(0), 0x000B, 17, kString, kExt | kSingle},             // ManufacturingDate
    {VALUE(0), 0x000C, 33, kString, kExt | kSingle},             // PartNumber
    {VALUE(0), 0x000D, 258, kLongString, kExt | kSingle},        // ProductURL
    {VALUE(0), 0x000E, 65, kString, kExt | kSingle},             // ProductLabel
    {VALUE(0), 0x000F, 33, kString, kExt | kSingle},             // SerialNumber
    {VALUE(0), 0x0010, 1, kBool, kW | kNv | kSingle},            // LocalConfigDisabled
    {VALUE(0), 0x0012, 33, kString, kExt | kSingle},             // UniqueID
    {VALUE(0), 0x0013, 0, kStruct, kExt},                        // CapabilityMinima
    {VALUE(0), 0x0015, 4, kU32, kExt | kSingle},                 // Matter version implemented
    {VALUE(0), 0x0016, 2, kU16, kExt | kSingle},                 // MaxPathsPerInvoke
    {VALUE(0), 0xFFFC, 4, kBitmap32, 0},                         // FeatureMap
    {VALUE(4), 0xFFFD, 2, kU16, kSingle},                        // ClusterRevision
    // Endpoint 0, General Commissioning.
    {LONG_DEFAULT(0), 0x0000, 8, kU64, kW},  // Breadcrumb
    {VALUE(0), 0x0001, 0, kStruct, kExt},    // BasicCommissioningInfo
    {VALUE(0), 0x0002, 1, kEnum8, kExt},     // RegulatoryConfig
    {VALUE(0), 0x0003, 1, kEnum8, kExt},     // LocationCapability
    {VALUE(0), 0x0004, 1, kBool, kExt},      // SupportsConcurrentConnection
    {VALUE(0), 0xFFFC, 4, kBitmap32, 0},     // FeatureMap
    {VALUE(2), 0xFFFD, 2, kU16, 0},          // ClusterRevision
    // Endpoint 0, General Diagnostics.
    {VALUE(0), 0x0000, 0, kList, kExt},      // NetworkInterfaces
    {VALUE(0), 0x0001, 2, kU16, kExt},       // RebootCount
    {VALUE(0), 0x0002, 8, kU64, kExt},       // UpTime
    {VALUE(0), 0x0008, 1, kBool, kExt},      // TestEventTriggersEnabled
    {VALUE(0), 0xFFFC, 4, kBitmap32, kExt},  // FeatureMap
    {VALUE(0), 0xFFFD, 2, kU16, kExt},       // ClusterRevision
    // Endpoint 0, Administrator Commissioning.
    {VALUE(0), 0x0000, 1, kEnum8, kExt},             // WindowStatus
    {VALUE(0), 0x0001, 1, kFabricIdx, kExt | kNull},  // AdminFabricIndex
    {VALUE(0), 0x0002, 2, kVendor, kExt | kNull},     // AdminVendorId
    {VALUE(0), 0xFFFC, 4, kBitmap32, 0},             // FeatureMap
    {VALUE(1), 0xFFFD, 2, kU16, 0},                  // ClusterRevision
    // Endpoint 0, Operational Credentials.
    {VALUE(0), 0x0000, 0, kList, kExt},   // NOCs
    {VALUE(0), 0x0001, 0, kList, kExt},   // Fabrics
    {VALUE(0), 0x0002, 1, kU8, kExt},     // SupportedFabrics
    {VALUE(0), 0x0003, 1, kU8, kExt},     // CommissionedFabrics
    {VALUE(0), 0x0004, 0, kList, kExt},   // TrustedRootCertificates
    {VALUE(0), 0x0005, 1, kU8, kExt},     // CurrentFabricIndex
    {VALUE(0), 0xFFFC, 4, kBitmap32, 0},  // FeatureMap
    {VALUE(1), 0xFFFD, 2, kU16, 0},       // ClusterRevision
    // Endpoint 0, Group Key Management.
    {VALUE(0), 0x0000, 0, kList, kExt | kW},  // GroupKeyMap
    {VALUE(0), 0x0001, 0, kList, kExt},       // GroupTable
    {VALUE(0), 0x0002, 2, kU16, kExt},        // MaxGroupsPerFabric
    {VALUE(0), 0x0003, 2, kU16, kExt},        // MaxGroupKeysPerFabric
    {VALUE(0), 0xFFFC, 4, kBitmap32, kExt},   // FeatureMap
    {VALUE(0), 0xFFFD, 2, kU16, kExt},        // ClusterRevision
    // Endpoint 1, Identify.
    {VALUE(0), 0x0000, 2, kU16, kW},      // IdentifyTime
    {VALUE(0), 0x0001, 1, kEnum8, 0},     // IdentifyType
    {VALUE(0), 0xFFFC, 4, kBitmap32, 0},  // FeatureMap
    {VALUE(5), 0xFFFD, 2, kU16, 0},       // ClusterRevision
    // Endpoint 1, Groups.
    {VALUE(0), 0x0000, 1, kBitmap8, 0},   // NameSupport
    {VALUE(0), 0xFFFC, 4, kBitmap32, 0},  // FeatureMap
    {VALUE(4), 0xFFFD, 2, kU16, 0},       // ClusterRevision
    // Endpoint 1, On/Off.
    {VALUE(0), 0x0000, 1, kBool, kNv},                             // OnOff
    {VALUE(1), 0x4000, 1, kBool, 0},                               // GlobalSceneControl
    {VALUE(0), 0x4001, 2, kU16, kW},                               // OnTime
    {VALUE(0), 0x4002, 2, kU16, kW},                               // OffWaitTime
    {MIN_MAX(0), 0x4003, 1, kEnum8, kW | kNv | kMinMax | kNull},  // StartUpOnOff
    {VALUE(1), 0xFFFC, 4, kBitmap32, 0},                           // FeatureMap
    {VALUE(6), 0xFFFD, 2, kU16, 0},                                // ClusterRevision
    // Endpoint 1, Descriptor.
    {VALUE(0), 0x0000, 0, kList, kExt},      // DeviceTypeList
    {VALUE(0), 0x0001, 0, kList, kExt},      // ServerList
    {VALUE(0), 0x0002, 0, kList, kExt},      // ClientList
    {VALUE(0), 0x0003, 0, kList, kExt},      // PartsList
    {VALUE(0), 0xFFFC, 4, kBitmap32, kExt},  // FeatureMap
    {VALUE(0), 0xFFFD, 2, kU16, kExt},       // ClusterRevision
};

#undef VALUE
#undef LONG_DEFAULT
#undef MIN_MAX

// Offsets of each cluster instance's attributes in generatedAttributes.
enum AttributeStart : uint16_t {
    // Each start adds the row count of the instance before it: Access Control is at 6, Basic
    // Information at 12, General Commissioning at 12 + 23 = 35, and endpoint 1 begins with
    // Identify at 67.
    kDescriptor0 = 0,
    kAccessControl = kDescriptor0 + 6,
    kBasicInformation = kAccessControl + 6,
    kGeneralCommissioning = kBasicInformation + 23,
    kGeneralDiagnostics = kGeneralCommissioning + 7,
    kAdministratorCommissioning = kGeneralDiagnostics + 6,
    kOperationalCredentials = kAdministratorCommissioning + 5,
    kGroupKeyManagement = kOperationalCredentials + 8,
    kIdentify = kGroupKeyManagement + 6,
    kGroups = kIdentify + 4,
    kOnOff = kGroups + 3,
    kDescriptor1 = kOnOff + 7,
    kAttributeCount = kDescriptor1 + 6,
};
// Both sides are 87 now. This catches a row added without raising its step, but it compares the
// total alone: two steps that are off by opposite amounts would pass, and the literal counts in
// generatedClusters are not covered.
static_assert(kAttributeCount == sizeof(generatedAttributes) / sizeof(generatedAttributes[0]));

// Closes a list, because the cluster table stores a pointer to the first id and no length. Without
// it a list would run on into the next one.
constexpr chip::CommandId kEnd = kInvalidCommandListEnd;

// Accepted and generated command lists back to back, each closed by kEnd.
const chip::CommandId generatedCommands[] = {
    0x00, 0x02, 0x04, kEnd,                                // General Commissioning, accepted
    0x01, 0x03, 0x05, kEnd,                                // General Commissioning, generated
    0x00, 0x01, kEnd,                                      // General Diagnostics, accepted
    0x02, kEnd,                                            // General Diagnostics, generated
    0x00, 0x02, kEnd,                                      // Administrator Commissioning, accepted
    0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B, kEnd,  // Operational Credentials, accepted
    0x01, 0x03, 0x05, 0x08, kEnd,                          // Operational Credentials, generated
    0x00, 0x01, 0x03, 0x04, kEnd,                          // Group Key Management, accepted
    0x02, 0x05, kEnd,                                      // Group Key Management, generated
    0x00, 0x40, kEnd,                                      // Identify, accepted
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, kEnd,              // Groups, accepted
    0x00, 0x01, 0x02, 0x03, kEnd,                          // Groups, generated
    0x00, 0x01, 0x02, 0x40, 0x41, 0x42, kEnd,              // On/Off, accepted
};
// The lengths, terminators included, are 4 + 4 + 3 + 2 + 3 + 9 + 5 + 5 + 3 + 3 + 7 + 5 + 7 = 60.
// When this number has to change, the starts below have to be recounted too.
static_assert(sizeof(generatedCommands) / sizeof(generatedCommands[0]) == 60);

// Start of each list, counted by hand with its kEnd: the accepted list of Operational Credentials
// starts at 16 and has 8 ids and kEnd, so the generated one starts at 25. A start one too low
// would point at the previous kEnd and make the list look empty; one too high would drop its first
// command.
enum CommandStart : uint16_t {
    kGeneralCommissioningAccepted = 0,
    kGeneralCommissioningGenerated = 4,
    kGeneralDiagnosticsAccepted = 8,
    kGeneralDiagnosticsGenerated = 11,
    kAdministratorCommissioningAccepted = 13,
    kOperationalCredentialsAccepted = 16,
    kOperationalCredentialsGenerated = 25,
    kGroupKeyManagementAccepted = 30,
    kGroupKeyManagementGenerated = 35,
    kIdentifyAccepted = 38,
    kGroupsAccepted = 41,
    kGroupsGenerated = 48,
    kOnOffAccepted = 53,
};

// These have no terminator; generatedClusters gives the first element and a count, so Basic
// Information's four start at [1] and General Diagnostics' one is at [5]. An event inserted in the
// middle moves the later indices.
const chip::EventId generatedEvents[] = {
    0x00,                    // Access Control: AccessControlEntryChanged
    0x00, 0x01, 0x02, 0x03,  // Basic Information: StartUp, ShutDown, Leave, ReachableChanged
    0x03,                    // General Diagnostics: BootReason
};

// The entries carry no labels: the flags in the cluster's mask tell which functions are present,
// so they must stand in flag order, here init, then attribute changed. The casts give differing
// signatures one element type; a caller has to cast back to the real signature before calling.
const EmberAfGenericClusterFunction chipFuncArrayIdentifyServer[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfIdentifyClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterIdentifyClusterServerAttributeChangedCallback),
};
const EmberAfGenericClusterFunction chipFuncArrayGroupsServer[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfGroupsClusterServerInitCallback),
};
// On/Off does not set kChanged, so its second slot is the shutdown function.
const EmberAfGenericClusterFunction chipFuncArrayOnOffServer[] = {
    reinterpret_cast<EmberAfGenericClusterFunction>(emberAfOnOffClusterServerInitCallback),
    reinterpret_cast<EmberAfGenericClusterFunction>(MatterOnOffClusterServerShutdownCallback),
};

// The role of the instance, which adds no function. The other three flags announce entries of the
// function array, so flags and entries must be changed together; clusters with none of the three
// pass nullptr for the array.
constexpr EmberAfClusterMask kServer = CLUSTER_MASK_SERVER;
constexpr EmberAfClusterMask kInit = CLUSTER_MASK_INIT_FUNCTION;
constexpr EmberAfClusterMask kChanged = CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION;
constexpr EmberAfClusterMask kShutdown = CLUSTER_MASK_SHUTDOWN_FUNCTION;

// The cluster table: endpoint 0's eight instances, then endpoint 1's four.
const EmberAfCluster generatedClusters[] = {
    {0x001D, &generatedAttributes[kDescriptor0], 6, 0, kServer, nullptr, nullptr, nullptr, nullptr, 0},
    {0x001F, &generatedAttributes[kAccessControl], 6, 4, kServer, nullptr, nullptr, nullptr, &generatedEvents[0], 1},
    {0x0028, &generatedAttributes[kBasicInformation], 23, 40, kServer, nullptr, nullptr, nullptr, &generatedEvents[1], 4},
    {0x0030, &generatedAttributes[kGeneralCommissioning], 7, 14, kServer, nullptr,
     &generatedCommands[kGeneralCommissioningAccepted], &generatedCommands[kGeneralCommissioningGenerated], nullptr, 0},
    {0x0033, &generatedAttributes[kGeneralDiagnostics], 6, 0, kServer, nullptr,
     &generatedCommands[kGeneralDiagnosticsAccepted], &generatedCommands[kGeneralDiagnosticsGenerated], &generatedEvents[5], 1},
    {0x003C, &generatedAttributes[kAdministratorCommissioning], 5, 6, kServer, nullptr,
     &generatedCommands[kAdministratorCommissioningAccepted], nullptr, nullptr, 0},
    {0x003E, &generatedAttributes[kOperationalCredentials], 8, 6, kServer, nullptr,
     &generatedCommands[kOperationalCredentialsAccepted], &generatedCommands[kOperationalCredentialsGenerated], nullptr, 0},
    {0x003F, &generatedAttributes[kGroupKeyManagement], 6, 0, kServer, nullptr,
     &generatedCommands[kGroupKeyManagementAccepted], &generatedCommands[kGroupKeyManagementGenerated], nullptr, 0},
    {0x0003, &generatedAttributes[kIdentify], 4, 9, kServer | kInit | kChanged, chipFuncArrayIdentifyServer,
     &generatedCommands[kIdentifyAccepted], nullptr, nullptr, 0},
    {0x0004, &generatedAttributes[kGroups], 3, 7, kServer | kInit, chipFuncArrayGroupsServer,
     &generatedCommands[kGroupsAccepted], &generatedCommands[kGroupsGenerated], nullptr, 0},
    {0x0006, &generatedAttributes[kOnOff], 7, 13, kServer | kInit | kShutdown, chipFuncArrayOnOffServer,
     &generatedCommands[kOnOffAccepted], nullptr, nullptr, 0},
    {0x001D, &generatedAttributes[kDescriptor1], 6, 0, kServer, nullptr, nullptr, nullptr, nullptr, 0},
};

// First cluster, number of clusters and RAM bytes. The bytes are the sum over the clusters: 4 + 40
// + 14 + 6 + 6 = 70 and 9 + 7 + 13 = 29, with the fully external clusters adding 0. A cluster
// added to endpoint 0 also moves the start of the second type from [8].
const EmberAfEndpointType generatedEmberAfEndpointTypes[] = {
    {&generatedClusters[0], 8, 70},
    {&generatedClusters[8], 4, 29},
};

// Position i describes the same endpoint in these arrays, except in fixedDeviceTypes, which is
// reached by offset and length. The entries of fixedEndpointTypes are indices into
// generatedEmberAfEndpointTypes.
const chip::EndpointId fixedEndpoints[] = {0, 1};
const uint16_t fixedEndpointTypes[] = {0, 1};
const chip::EndpointId fixedParentEndpoints[] = {chip::kInvalidEndpointId, chip::kInvalidEndpointId};
const EmberAfDeviceType fixedDeviceTypes[] = {{0x0016, 1}, {0x0100, 1}};
// Length and offset cut an endpoint's part out of fixedDeviceTypes: endpoint 1 has one entry at
// offset 1. A second device type for endpoint 0 would make its length 2 and push endpoint 1's
// offset to 2.
const uint8_t fixedDeviceTypeListLengths[] = {1, 1};
const uint8_t fixedDeviceTypeListOffsets[] = {0, 1};

// The attribute values held in RAM: both endpoint types, and the singletons (NodeLabel,
// LocalConfigDisabled, ClusterRevision of Basic Information).
uint8_t attributeData[70 + 29];
// NodeLabel with its length byte, the bool and the 2-byte revision make 36 bytes. Basic
// Information's FeatureMap is no singleton, so its 4 bytes are not here; the cluster's total of 40
// counts both kinds. This buffer and attributeData are writable, unlike the tables.
uint8_t singletonAttributeData[33 + 1 + 2];

// Short names for the tables below. A path that is not listed there is checked against the stack's
// default privilege for the operation.
constexpr Privilege kManage = Privilege::kManage;
constexpr Privilege kAdminister = Privilege::kAdminister;

// One rule is spread over three arrays: cluster, attribute and privilege at the same position.
// Here reading the ACL and the NOCs needs Administer. A new rule must go in at the same position
// in all three.
const chip::ClusterId GeneratedAccessReadAttributeCluster[] = {0x001F, 0x003E};
const uint32_t GeneratedAccessReadAttributeAttribute[] = {0x0000, 0x0000};
const Privilege GeneratedAccessReadAttributePrivilege[] = {kAdminister, kAdminister};

// 0x0028 stands here three times because NodeLabel, Location and LocalConfigDisabled have separate
// rules; Location asks for Administer, the other two for Manage. Writable attributes without a
// rule, such as OnTime, take the default.
const chip::ClusterId GeneratedAccessWriteAttributeCluster[] = {0x0006, 0x001F, 0x0028, 0x0028, 0x0028, 0x0030, 0x003F};
const uint32_t GeneratedAccessWriteAttributeAttribute[] = {0x4003, 0x0000, 0x0005, 0x0006, 0x0010, 0x0000, 0x0000};
const Privilege GeneratedAccessWriteAttributePrivilege[] = {kManage, kAdminister, kManage, kAdminister,
                                                            kManage, kAdminister, kManage};

// The cluster id is repeated once per command, 24 rules in all. Commands left out, such as
// ViewGroup and those of On/Off, take the default.
const chip::ClusterId GeneratedAccessInvokeCommandCluster[] = {
    0x0003, 0x0003,                                          // Identify
    0x0004, 0x0004, 0x0004, 0x0004,                          // Groups
    0x0030, 0x0030, 0x0030,                                  // General Commissioning
    0x0033,                                                  // General Diagnostics
    0x003C, 0x003C,                                          // Administrator Commissioning
    0x003E, 0x003E, 0x003E, 0x003E, 0x003E, 0x003E, 0x003E, 0x003E,  // Operational Credentials
    0x003F, 0x003F, 0x003F, 0x003F,                          // Group Key Management
};
// Grouped line for line like the cluster array. Index 3, for instance, is command 0x03 with
// cluster 0x0004 and kManage, which is RemoveGroup.
const uint32_t GeneratedAccessInvokeCommandCommand[] = {
    0x00, 0x40,                                      //
    0x00, 0x03, 0x04, 0x05,                          //
    0x00, 0x02, 0x04,                                //
    0x00,                                            //
    0x00, 0x02,                                      //
    0x00, 0x02, 0x04, 0x06, 0x07, 0x09, 0x0A, 0x0B,  //
    0x00, 0x01, 0x03, 0x04,                          //
};
const Privilege GeneratedAccessInvokeCommandPrivilege[] = {
    kManage,     kManage,                                                                      //
    kManage,     kManage,     kManage,     kManage,                                            //
    kAdminister, kAdminister, kAdminister,                                                     //
    kManage,                                                                                   //
    kAdminister, kAdminister,                                                                  //
    kAdminister, kAdminister, kAdminister, kAdminister, kAdminister, kAdminister, kAdminister, kAdminister,  //
    kAdminister, kAdminister, kAdminister, kAdminister,                                        //
};
// The two asserts compare lengths, so a missing entry stops the build. Entries in the wrong order
// still pass and would give a command the privilege of another.
static_assert(sizeof(GeneratedAccessInvokeCommandCluster) / sizeof(chip::ClusterId) ==
              sizeof(GeneratedAccessInvokeCommandCommand) / sizeof(uint32_t));
static_assert(sizeof(GeneratedAccessInvokeCommandCluster) / sizeof(chip::ClusterId) ==
              sizeof(GeneratedAccessInvokeCommandPrivilege) / sizeof(Privilege));

const chip::ClusterId GeneratedAccessReadEventCluster[] = {0x001F};
const uint32_t GeneratedAccessReadEventEvent[] = {0x00};
const Privilege GeneratedAccessReadEventPrivilege[] = {kAdminister};

// Takes the array by reference so that its length N is deduced; a pointer does not match and fails
// to compile. The length of the cluster array stands for the whole rule table.
template <size_t N>
constexpr size_t Count(const chip::ClusterId (&)[N]) {
    return N;
}

// Filled by position: the first 2 counts endpoints, the second endpoint types. The arrays are
// passed as pointers, so the buffer sizes have to be taken here, where sizeof still sees the full
// arrays.
const EmberAfGeneratedConfiguration generatedConfiguration = {
    2,
    fixedEndpoints,
    fixedEndpointTypes,
    fixedParentEndpoints,
    fixedDeviceTypes,
    fixedDeviceTypeListLengths,
    fixedDeviceTypeListOffsets,
    generatedEmberAfEndpointTypes,
    2,
    attributeData,
    sizeof(attributeData),
    singletonAttributeData,
    sizeof(singletonAttributeData),
    {GeneratedAccessReadAttributeCluster, GeneratedAccessReadAttributeAttribute, GeneratedAccessReadAttributePrivilege,
     Count(GeneratedAccessReadAttributeCluster)},
    {GeneratedAccessWriteAttributeCluster, GeneratedAccessWriteAttributeAttribute, GeneratedAccessWriteAttributePrivilege,
     Count(GeneratedAccessWriteAttributeCluster)},
    {GeneratedAccessInvokeCommandCluster, GeneratedAccessInvokeCommandCommand, GeneratedAccessInvokeCommandPrivilege,
     Count(GeneratedAccessInvokeCommandCluster)},
    {GeneratedAccessReadEventCluster, GeneratedAccessReadEventEvent, GeneratedAccessReadEventPrivilege,
     Count(GeneratedAccessReadEventCluster)},
};

}  // namespace

// Gives access to the tables, which are otherwise private to the unnamed namespace. The object has
// static storage, so the reference stays valid for the whole run and nothing has to be released.
const EmberAfGeneratedConfiguration& emberAfGeneratedConfiguration() {
    return generatedConfiguration;
}
