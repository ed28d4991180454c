// Enumerations and bitmaps of the served clusters. Each enumeration's kUnknownEnumValue is the
// first value after its known ones; a value read from the wire beyond them becomes it.
#pragma once

#include <stdint.h>

namespace chip {
namespace app {
namespace Clusters {

// The largest known value of an enumeration (specialised per enumeration below).
template <typename E>
struct EnumKnownMax;

// Works for an enumeration that has both an EnumKnownMax specialisation and a kUnknownEnumValue
// enumerator; if either is absent, the instantiation does not compile. The test compares with one
// upper bound and does not look at gaps below it.
template <typename E>
E EnsureKnownEnumValue(E value) {
    // Both sides are compared as unsigned bytes. For ChangeTypeEnum the maximum is 2, so 2 comes
    // back as kRemoved and 5 comes back as kUnknownEnumValue. Where zero is the unknown value, as
    // in AccessControlEntryPrivilegeEnum, a zero passes the test unchanged and already equals
    // kUnknownEnumValue.
    return static_cast<uint8_t>(value) > static_cast<uint8_t>(EnumKnownMax<E>::value) ? E::kUnknownEnumValue : value;
}

// Specialises EnumKnownMax by its unqualified name, so it has to be used directly in namespace
// Clusters, after the cluster's own namespace has closed. The place of use supplies the final
// semicolon, and the #undef near the end of the header keeps the macro from reaching the files
// that include it.
#define CHIP_KNOWN_ENUM_MAX(E, MAX)                             \
    template <>                                                 \
    struct EnumKnownMax<E> {                                    \
        static constexpr E value = MAX;                         \
    }

namespace Identify {
enum class EffectIdentifierEnum : uint8_t {
    kBlink = 0x00,
    kBreathe = 0x01,
    kOkay = 0x02,
    kChannelChange = 0x0B,
    kFinishEffect = 0xFE,
    kStopEffect = 0xFF,
    // The first free number after kOkay, not one past the largest value: 0xFF is taken and a byte
    // has no number above it.
    kUnknownEnumValue = 0x03,
};
enum class EffectVariantEnum : uint8_t { kDefault = 0x00, kUnknownEnumValue = 0x01 };
enum class IdentifyTypeEnum : uint8_t {
    kNone = 0x00,
    kLightOutput = 0x01,
    kVisibleIndicator = 0x02,
    kAudibleBeep = 0x03,
    kDisplay = 0x04,
    kActuator = 0x05,
    kUnknownEnumValue = 0x06,
};
}  // namespace Identify

// The identify effect enumeration has gaps; values outside its list become unknown.
template <>
inline Identify::EffectIdentifierEnum EnsureKnownEnumValue(Identify::EffectIdentifierEnum value) {
    // A single upper bound would reject nothing here, because kStopEffect is 0xFF, the largest
    // byte. With the list, 0x0B comes back as it is, while 0x0C reaches the default and becomes
    // 0x03. A new effect has to be added to the enumeration and to this switch, or it turns into
    // the unknown value. The function is marked inline because a full specialisation is an
    // ordinary function, which a header used by several source files would otherwise define more
    // than once.
    switch(value) {
    case Identify::EffectIdentifierEnum::kBlink:
    case Identify::EffectIdentifierEnum::kBreathe:
    case Identify::EffectIdentifierEnum::kOkay:
    case Identify::EffectIdentifierEnum::kChannelChange:
    case Identify::EffectIdentifierEnum::kFinishEffect:
    case Identify::EffectIdentifierEnum::kStopEffect:
        return value;
    default:
        return Identify::EffectIdentifierEnum::kUnknownEnumValue;
    }
}
CHIP_KNOWN_ENUM_MAX(Identify::EffectVariantEnum, Identify::EffectVariantEnum::kDefault);
CHIP_KNOWN_ENUM_MAX(Identify::IdentifyTypeEnum, Identify::IdentifyTypeEnum::kActuator);

namespace Groups {
// The flag is the top bit of the byte, while the Feature mask below uses bit 0 for a flag of the
// same name, so the two values cannot be exchanged.
enum class NameSupportBitmap : uint8_t { kGroupNames = 0x80 };
enum class Feature : uint32_t { kGroupNames = 0x1 };
}  // namespace Groups

namespace OnOff {
// Shares its name with the enumeration in Identify but not its values: 0x01 is kDyingLight here
// and kBreathe there.
enum class EffectIdentifierEnum : uint8_t { kDelayedAllOff = 0x00, kDyingLight = 0x01, kUnknownEnumValue = 0x02 };
// Which variant enumeration applies depends on the effect identifier. This type and
// DyingLightEffectVariantEnum have no EnumKnownMax specialisation, so EnsureKnownEnumValue cannot
// be instantiated for them.
enum class DelayedAllOffEffectVariantEnum : uint8_t {
    kDelayedOffFastFade = 0x00,
    kNoFade = 0x01,
    kDelayedOffSlowFade = 0x02,
    kUnknownEnumValue = 0x03,
};
enum class DyingLightEffectVariantEnum : uint8_t { kDyingLightFadeOff = 0x00, kUnknownEnumValue = 0x01 };
enum class StartUpOnOffEnum : uint8_t { kOff = 0x00, kOn = 0x01, kToggle = 0x02, kUnknownEnumValue = 0x03 };
enum class OnOffControlBitmap : uint8_t { kAcceptOnlyWhenOn = 0x1 };
// The values are single bits to be combined in one mask: kLighting with kDeadFrontBehavior gives
// 0x3.
enum class Feature : uint32_t { kLighting = 0x1, kDeadFrontBehavior = 0x2, kOffOnly = 0x4 };
}  // namespace OnOff
CHIP_KNOWN_ENUM_MAX(OnOff::EffectIdentifierEnum, OnOff::EffectIdentifierEnum::kDyingLight);
CHIP_KNOWN_ENUM_MAX(OnOff::StartUpOnOffEnum, OnOff::StartUpOnOffEnum::kToggle);

namespace AccessControl {
enum class AccessControlEntryPrivilegeEnum : uint8_t {
    kView = 0x01,
    kProxyView = 0x02,
    kOperate = 0x03,
    kManage = 0x04,
    kAdminister = 0x05,
    // Known privileges start at 1, which leaves zero free to mean unknown.
    // AccessControlEntryAuthModeEnum and CertificateChainTypeEnum are laid out the same way.
    kUnknownEnumValue = 0x00,
};
enum class AccessControlEntryAuthModeEnum : uint8_t { kPase = 0x01, kCase = 0x02, kGroup = 0x03, kUnknownEnumValue = 0x00 };
enum class ChangeTypeEnum : uint8_t { kChanged = 0x00, kAdded = 0x01, kRemoved = 0x02, kUnknownEnumValue = 0x03 };
}  // namespace AccessControl
CHIP_KNOWN_ENUM_MAX(AccessControl::AccessControlEntryPrivilegeEnum, AccessControl::AccessControlEntryPrivilegeEnum::kAdminister);
CHIP_KNOWN_ENUM_MAX(AccessControl::AccessControlEntryAuthModeEnum, AccessControl::AccessControlEntryAuthModeEnum::kGroup);
CHIP_KNOWN_ENUM_MAX(AccessControl::ChangeTypeEnum, AccessControl::ChangeTypeEnum::kRemoved);

namespace GeneralCommissioning {
enum class CommissioningErrorEnum : uint8_t {
    kOk = 0x00,
    kValueOutsideRange = 0x01,
    kInvalidAuthentication = 0x02,
    kNoFailSafe = 0x03,
    kBusyWithOtherAdmin = 0x04,
    kUnknownEnumValue = 0x05,
};
enum class RegulatoryLocationTypeEnum : uint8_t { kIndoor = 0x00, kOutdoor = 0x01, kIndoorOutdoor = 0x02, kUnknownEnumValue = 0x03 };
}  // namespace GeneralCommissioning
CHIP_KNOWN_ENUM_MAX(GeneralCommissioning::RegulatoryLocationTypeEnum, GeneralCommissioning::RegulatoryLocationTypeEnum::kIndoorOutdoor);
CHIP_KNOWN_ENUM_MAX(GeneralCommissioning::CommissioningErrorEnum, GeneralCommissioning::CommissioningErrorEnum::kBusyWithOtherAdmin);

namespace GeneralDiagnostics {
// The values 2 to 6 have no enumerator, yet the fixed uint8_t underlying type lets the enumeration
// hold them. That is why the unknown value is 7 and not 2.
enum class BootReasonEnum : uint8_t { kUnspecified = 0x00, kPowerOnReboot = 0x01, kUnknownEnumValue = 0x07 };
enum class InterfaceTypeEnum : uint8_t {
    kUnspecified = 0x00,
    kWiFi = 0x01,
    kEthernet = 0x02,
    kCellular = 0x03,
    kThread = 0x04,
    kUnknownEnumValue = 0x05,
};
}  // namespace GeneralDiagnostics
// Boot reasons 2 to 6 (brown-out, watchdogs, update, software reset) are known values too.
CHIP_KNOWN_ENUM_MAX(GeneralDiagnostics::BootReasonEnum, static_cast<GeneralDiagnostics::BootReasonEnum>(6));
CHIP_KNOWN_ENUM_MAX(GeneralDiagnostics::InterfaceTypeEnum, GeneralDiagnostics::InterfaceTypeEnum::kThread);

namespace AdministratorCommissioning {
enum class CommissioningWindowStatusEnum : uint8_t {
    kWindowNotOpen = 0x00,
    kEnhancedWindowOpen = 0x01,
    kBasicWindowOpen = 0x02,
    kUnknownEnumValue = 0x03,
};
// Has neither an unknown value nor a known maximum, so it cannot go through EnsureKnownEnumValue.
// Its numbers do not match CommissioningWindowStatusEnum: kWindowNotOpen is 0x04 here and 0x00
// there.
enum class StatusCode : uint8_t { kBusy = 0x02, kPAKEParameterError = 0x03, kWindowNotOpen = 0x04 };
}  // namespace AdministratorCommissioning
CHIP_KNOWN_ENUM_MAX(AdministratorCommissioning::CommissioningWindowStatusEnum,
                    AdministratorCommissioning::CommissioningWindowStatusEnum::kBasicWindowOpen);

namespace OperationalCredentials {
enum class CertificateChainTypeEnum : uint8_t { kDACCertificate = 0x01, kPAICertificate = 0x02, kUnknownEnumValue = 0x00 };
enum class NodeOperationalCertStatusEnum : uint8_t {
    kOk = 0x00,
    kInvalidPublicKey = 0x01,
    kInvalidNodeOpId = 0x02,
    kInvalidNOC = 0x03,
    kMissingCsr = 0x04,
    kTableFull = 0x05,
    kInvalidAdminSubject = 0x06,
    kFabricConflict = 0x09,
    kLabelConflict = 0x0A,
    kInvalidFabricIndex = 0x0B,
    kUnknownEnumValue = 0x07,
};
}  // namespace OperationalCredentials
CHIP_KNOWN_ENUM_MAX(OperationalCredentials::CertificateChainTypeEnum, OperationalCredentials::CertificateChainTypeEnum::kPAICertificate);
CHIP_KNOWN_ENUM_MAX(OperationalCredentials::NodeOperationalCertStatusEnum,
                    OperationalCredentials::NodeOperationalCertStatusEnum::kInvalidFabricIndex);

namespace GroupKeyManagement {
enum class GroupKeySecurityPolicyEnum : uint8_t { kTrustFirst = 0x00, kCacheAndSync = 0x01, kUnknownEnumValue = 0x02 };
}  // namespace GroupKeyManagement
CHIP_KNOWN_ENUM_MAX(GroupKeyManagement::GroupKeySecurityPolicyEnum, GroupKeyManagement::GroupKeySecurityPolicyEnum::kCacheAndSync);

#undef CHIP_KNOWN_ENUM_MAX

}  // namespace Clusters
}  // namespace app
}  // namespace chip
