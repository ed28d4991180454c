// The generic configuration manager over a platform's configuration store: ConfigClass names its
// keys (kConfigKey_*) and offers the typed Read/Write/Clear/Exists operations as static
// functions. The platform derives from it and answers the device-specific questions.
#pragma once

#include <stdio.h>
#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Keeps a device's identity, counters and commissioning settings by turning each getter and setter
// into a typed read or write of one ConfigClass key. The class holds no state of its own, so every
// call goes to the store and its errors come back to the caller. A key that was never written is a
// normal case: Init creates the value, some getters substitute a default, and the others return
// the not-found error. Init goes through the same virtual methods, so a platform that overrides
// one also changes what start-up does.
template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
public:
    // The unique id (generated and stored when absent), then the boot count plus one.
    CHIP_ERROR Init() override {
        char uniqueId[kMaxUniqueIDLength + 1];
        CHIP_ERROR err = GetUniqueId(uniqueId, sizeof(uniqueId));
        // Only a missing key leads to a new id. Any other read error ends Init, so a failing store
        // does not cause an existing id to be replaced.
        if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
            ReturnErrorOnFailure(GenerateUniqueId(uniqueId, sizeof(uniqueId)));
            ReturnErrorOnFailure(StoreUniqueId(uniqueId, strlen(uniqueId)));
        } else {
            ReturnErrorOnFailure(err);
        }
        uint32_t bootCount = 0;
        err = GetRebootCount(bootCount);
        if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
            // A first boot counts from 0, so the value stored below is 1.
            bootCount = 0;
        } else {
            ReturnErrorOnFailure(err);
        }
        return StoreRebootCount(bootCount + 1);
    }

    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override {
        size_t length = 0;
        return ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, length);
    }
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) override {
        // The limit leaves out the NUL; it matches the buffer in Init, which has one byte more for
        // it.
        VerifyOrReturnError(uniqueIdLen <= kMaxUniqueIDLength, CHIP_ERROR_INVALID_ARGUMENT);
        return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
    }
    // 16 upper-case hexadecimal digits of a random 64-bit number.
    CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize) override {
        // Eight bytes give 16 digits, and the NUL makes 17.
        VerifyOrReturnError(bufSize >= 17, CHIP_ERROR_BUFFER_TOO_SMALL);
        uint8_t random[8];
        ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof(random)));
        for(size_t i = 0; i < sizeof(random); i++) {
            // Each call writes two digits and a NUL, which the next pair overwrites. The last one,
            // at i = 7, fills positions 14 and 15 and leaves the NUL at 16.
            snprintf(buf + 2 * i, 3, "%02X", random[i]);
        }
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override {
        return ConfigClass::ReadConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
    }
    CHIP_ERROR StoreRebootCount(uint32_t rebootCount) override {
        return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
    }
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override {
        CHIP_ERROR err = ConfigClass::ReadConfigValue(ConfigClass::kConfigKey_TotalOperationalHours, totalOperationalHours);
        // A device that has never stored its hours reports 0 as a success; other errors are passed
        // on.
        if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
            totalOperationalHours = 0;
            return CHIP_NO_ERROR;
        }
        return err;
    }
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override {
        return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_TotalOperationalHours, totalOperationalHours);
    }
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override {
        bootReason = kUnspecified;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreBootReason(uint32_t bootReason) override {
        (void)bootReason;
        // Nothing is kept, which is why the getter above can only answer kUnspecified.
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override {
        uint32_t value = 0;
        CHIP_ERROR err = ConfigClass::ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value);
        // The fallback is a virtual call, so a platform that narrows its capability also changes
        // this default.
        if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
            // Until a commissioner sets it: the location the device can be in.
            return GetLocationCapability(location);
        }
        ReturnErrorOnFailure(err);
        // The store holds 32 bits, but the setter widens a uint8_t, so the cast loses nothing of a
        // value written there.
        location = static_cast<uint8_t>(value);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override {
        uint32_t value = location;
        return ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value);
    }
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override {
        return ConfigClass::ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
    }
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override {
        return ConfigClass::WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
    }
    // Indoor and outdoor (the General Commissioning cluster's IndoorOutdoor value).
    CHIP_ERROR GetLocationCapability(uint8_t& location) override {
        location = 2;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetFailSafeArmed(bool& val) override {
        CHIP_ERROR err = ConfigClass::ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
        // Absence means disarmed, which is the state SetFailSafeArmed(false) leaves by clearing
        // the key.
        if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
            val = false;
            return CHIP_NO_ERROR;
        }
        return err;
    }
    CHIP_ERROR SetFailSafeArmed(bool val) override {
        // Only true is ever written; disarming removes the key instead of storing false.
        return val ? ConfigClass::WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, true)
                   : ConfigClass::ClearConfigValue(ConfigClass::kConfigKey_FailSafeArmed);
    }
    bool IsCommissionableDeviceNameEnabled() override { return false; }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
