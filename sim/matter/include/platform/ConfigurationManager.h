// Configuration the device layer keeps and reports: identity, software version, counters,
// factory reset. The platform supplies the implementation (ConfigurationMgr()).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

// Gives the rest of the stack one interface to stored settings and device identity. Getters that
// can fail return a CHIP_ERROR and write the value through a reference or the caller's buffer, so
// the error has to be checked before the output is used. An implementation must override
// everything declared pure; only SupportsConcurrentConnection brings a default answer.
class ConfigurationManager {
public:
    static constexpr size_t kMaxUniqueIDLength = 32;
    static constexpr size_t kMaxSoftwareVersionStringLength = 64;
    static constexpr size_t kMaxCommissionableDeviceNameLength = 32;
    static constexpr size_t kPrimaryMACAddressLength = 6;
    static constexpr size_t kMaxLocationLength = 2;

    // The values are spelled out because a boot reason passes through GetBootReason and
    // StoreBootReason as a bare uint32_t, so renumbering would change the meaning of a stored one.
    enum BootReasonType : uint8_t {
        kUnspecified = 0,
        kPowerOnReboot = 1,
        kBrownOutReset = 2,
        kSoftwareWatchdogReset = 3,
        kHardwareWatchdogReset = 4,
        kSoftwareUpdateCompleted = 5,
        kSoftwareReset = 6,
    };

    virtual ~ConfigurationManager() = default;
    virtual CHIP_ERROR Init() = 0;

    virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) = 0;
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) = 0;
    virtual CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) = 0;
    // No size is passed, so the buffer must have room for kPrimaryMACAddressLength (6) bytes.
    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
    virtual CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) = 0;
    virtual bool IsCommissionableDeviceNameEnabled() = 0;
    // Wider than the uint16_t of DiagnosticDataProvider::GetRebootCount: a count above 65535 does
    // not fit there unchanged.
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR StoreBootReason(uint32_t bootReason) = 0;
    virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
    virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) = 0;
    // bufSize is the room offered, codeLen the length handed back.
    virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
    virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
    virtual CHIP_ERROR GetLocationCapability(uint8_t& location) = 0;
    virtual CHIP_ERROR GetFailSafeArmed(bool& val) = 0;
    virtual CHIP_ERROR SetFailSafeArmed(bool val) = 0;
    virtual CHIP_ERROR ReadPersistedStorageValue(uint8_t key, uint32_t& value) = 0;
    virtual CHIP_ERROR WritePersistedStorageValue(uint8_t key, uint32_t value) = 0;
    virtual bool IsFullyProvisioned() = 0;
    virtual bool CanFactoryReset() = 0;
    // Returns nothing, so a caller learns of no failure here.
    virtual void InitiateFactoryReset() = 0;
    // Whether the device supports concurrent connections during commissioning.
    virtual bool SupportsConcurrentConnection() { return true; }
};

// A reference, so callers have no null case to handle.
ConfigurationManager& ConfigurationMgr();

}  // namespace DeviceLayer
}  // namespace chip
