/*
 * Answers configuration queries from compiled-in constants and from the SilabsConfig store. The
 * Wi-Fi MAC address query is refused as unsupported, and the boot reason is a fixed unspecified
 * value. A factory reset runs in two stages: the request only schedules DoFactoryReset with the
 * platform manager, and that later clears the configuration first and the key-value store second.
 */
#include "matter_glue/platform/zrb/ConfigurationManagerImpl.h"

#include <stdio.h>
#include <string.h>

#include "lib/support/logging/CHIPLogging.h"
#include "matter_glue/platform/zrb/KeyValueStoreManagerImpl.h"
#include "matter_glue/platform/zrb/ZrbSingleton.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace DeviceLayer {

using Internal::SilabsConfig;

template class Internal::GenericConfigurationManagerImpl<SilabsConfig>;

namespace {
const char kCommissionableDeviceName[] = "Test Kitchen";
}

ConfigurationManagerImpl& ConfigurationMgrImpl() {
    ZRB_SINGLETON_INSTANCE(ConfigurationManagerImpl);
}

ConfigurationManager& ConfigurationMgr() {
    return ConfigurationMgrImpl();
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersionString(char* buf, size_t bufSize) {
    // snprintf returns the length the text needs without its terminator, so a length equal to
    // bufSize already means truncation. Version 3 gives length 1 and needs a buffer of 2.
    int length = snprintf(buf, bufSize, "%zu", static_cast<size_t>(kSoftwareVersion));
    return length >= 0 && static_cast<size_t>(length) < bufSize ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersion(uint32_t& softwareVer) {
    softwareVer = kSoftwareVersion;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetCommissionableDeviceName(char* buf, size_t bufSize) {
    // sizeof includes the terminator: the 12 characters need 13 bytes, and the copy below leaves
    // buf terminated.
    VerifyOrReturnError(bufSize >= sizeof(kCommissionableDeviceName), CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(buf, kCommissionableDeviceName, sizeof(kCommissionableDeviceName));
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
    bootReason = kUnspecified;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t* buf) {
    (void)buf;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

void ConfigurationManagerImpl::InitiateFactoryReset() {
    PlatformMgr().ScheduleWork(DoFactoryReset);
}

void ConfigurationManagerImpl::DoFactoryReset(intptr_t arg) {
    (void)arg;
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
    }
    // Runs even if clearing the configuration failed. It also zeroes the key map in memory, so old
    // keys stop resolving without a restart.
    PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(uint8_t key, uint32_t& value) {
    CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(key, value);
    // Only the store's not-found error is translated, to the one for persisted values; other
    // errors pass through unchanged.
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(uint8_t key, uint32_t value) {
    return SilabsConfig::WriteConfigValueCounter(key, value);
}

}  // namespace DeviceLayer
}  // namespace chip
