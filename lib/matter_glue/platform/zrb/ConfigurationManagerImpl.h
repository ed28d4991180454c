// This device's configuration manager: the generic one over the configuration store, with the
// values this device reports (software version 3, the commissionable name "Test Kitchen", no
// Wi-Fi MAC address of its own) and the factory reset of the Matter data.
#pragma once

#include "matter_glue/platform/zrb/SilabsConfig.h"
#include "platform/internal/GenericConfigurationManagerImpl.h"

namespace chip {
namespace DeviceLayer {

class ConfigurationManagerImpl final : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
public:
    static constexpr uint32_t kSoftwareVersion = 3;

    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override;
    CHIP_ERROR GetCommissionableDeviceName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    bool CanFactoryReset() override { return true; }
    void InitiateFactoryReset() override;
    CHIP_ERROR ReadPersistedStorageValue(uint8_t key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(uint8_t key, uint32_t value) override;
    bool IsFullyProvisioned() override { return true; }

    // Clears the configuration range and erases the key-value store; no restart follows.
    static void DoFactoryReset(intptr_t arg);
};

ConfigurationManagerImpl& ConfigurationMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
