// The Matter configuration store: every persisted item is one object of the NVM service, keyed
// in the Matter domain 0x87000 + (range base * 0x100) + index, as a Silicon Labs Matter device
// lays them out. Integers are kept at exactly their size, strings without their terminator (an
// empty one as a single 0 byte), binary data unchanged; counters as the store's counters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/nvm/nvm.h"
#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

constexpr uint32_t kMatterDomain = 0x87000;
constexpr uint32_t SilabsConfigKey(uint32_t base, uint32_t index) {
    return kMatterDomain | (base << 8) | index;
}

class SilabsConfig {
public:
    using Key = uint32_t;

    static constexpr Key kMatterFactory_KeyBase = 0x02;
    static constexpr Key kMatterConfig_KeyBase = 0x03;
    static constexpr Key kMatterCounter_KeyBase = 0x04;
    static constexpr Key kMatterKvs_KeyBase = 0x05;
    static constexpr Key kMatterKvs_ExtendedRange = 0x06;


    // Factory range.
    static constexpr Key kConfigKey_SerialNum = SilabsConfigKey(kMatterFactory_KeyBase, 0x00);
    static constexpr Key kConfigKey_HardwareVersion = SilabsConfigKey(kMatterFactory_KeyBase, 0x18);
    static constexpr Key kConfigKey_Creds_KeyId = SilabsConfigKey(kMatterFactory_KeyBase, 0x20);
    static constexpr Key kConfigKey_Creds_Base_Addr = SilabsConfigKey(kMatterFactory_KeyBase, 0x21);
    static constexpr Key kConfigKey_Creds_DAC_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x22);
    static constexpr Key kConfigKey_Creds_DAC_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x23);
    static constexpr Key kConfigKey_Creds_PAI_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x24);
    static constexpr Key kConfigKey_Creds_PAI_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x25);
    static constexpr Key kConfigKey_Creds_CD_Offset = SilabsConfigKey(kMatterFactory_KeyBase, 0x26);
    static constexpr Key kConfigKey_Creds_CD_Size = SilabsConfigKey(kMatterFactory_KeyBase, 0x27);

    // Config range (runtime configuration; cleared by a factory reset).
    static constexpr Key kConfigKey_FailSafeArmed = SilabsConfigKey(kMatterConfig_KeyBase, 0x04);
    static constexpr Key kConfigKey_HardwareVersionLegacy = SilabsConfigKey(kMatterConfig_KeyBase, 0x08);
    static constexpr Key kConfigKey_RegulatoryLocation = SilabsConfigKey(kMatterConfig_KeyBase, 0x09);
    static constexpr Key kConfigKey_CountryCode = SilabsConfigKey(kMatterConfig_KeyBase, 0x0A);
    static constexpr Key kConfigKey_UniqueId = SilabsConfigKey(kMatterConfig_KeyBase, 0x18);
    static constexpr Key kConfigKey_DacLegacyFirst = SilabsConfigKey(kMatterConfig_KeyBase, 0x21);
    static constexpr Key kConfigKey_BootCount = SilabsConfigKey(kMatterConfig_KeyBase, 0x21);
    static constexpr Key kConfigKey_TotalOperationalHours = SilabsConfigKey(kMatterConfig_KeyBase, 0x22);
    static constexpr Key kMinConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterConfig = SilabsConfigKey(kMatterConfig_KeyBase, 0x22);

    // Counter range.
    static constexpr Key kConfigKey_BootCountLegacy = SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    static constexpr Key kConfigKey_TotalOperationalHoursLegacy = SilabsConfigKey(kMatterCounter_KeyBase, 0x01);
    static constexpr Key kConfigKey_MigrationCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x03);
    static constexpr Key kMinConfigKey_MatterCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x00);
    static constexpr Key kMaxConfigKey_MatterCounter = SilabsConfigKey(kMatterCounter_KeyBase, 0x1F);

    // Key-value store range.
    static constexpr Key kConfigKey_KvsStringKeyMap = SilabsConfigKey(kMatterKvs_KeyBase, 0x00);
    static constexpr Key kConfigKey_KvsFirstKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0x01);
    static constexpr Key kConfigKey_KvsLastKeySlot = SilabsConfigKey(kMatterKvs_KeyBase, 0xFF);

    // Opens the record "nvm" (waiting until the NVM service runs).
    static CHIP_ERROR Init();
    static bool IsInitialized();

    // Integers must be read with the size they were stored with (CHIP_ERROR_INVALID_ARGUMENT).
    static CHIP_ERROR ReadConfigValue(Key key, bool& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint16_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint32_t& val);
    static CHIP_ERROR ReadConfigValue(Key key, uint64_t& val);
    // The string with a terminator; `outLen` its length without.
    static CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen);
    // From `offset` into the object; a buffer that cannot hold the rest is filled and
    // CHIP_ERROR_BUFFER_TOO_SMALL returned.
    static CHIP_ERROR ReadConfigValueBin(Key key, void* buf, size_t bufSize, size_t& outLen, size_t offset = 0);
    static CHIP_ERROR ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val);

    static CHIP_ERROR WriteConfigValue(Key key, bool val);
    static CHIP_ERROR WriteConfigValue(Key key, uint16_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint32_t val);
    static CHIP_ERROR WriteConfigValue(Key key, uint64_t val);
    static CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen);
    static CHIP_ERROR WriteConfigValueBin(Key key, const void* data, size_t dataLen);
    static CHIP_ERROR WriteConfigValueCounter(uint8_t counterIdx, uint32_t val);

    // Deleting what does not exist succeeds.
    static CHIP_ERROR ClearConfigValue(Key key);
    static bool ConfigValueExists(Key key);
    static bool ConfigValueExists(Key key, size_t& dataLen);
    // Clears the keys 0x87300 to 0x87322, stopping at the first failure.
    static CHIP_ERROR FactoryResetConfig();

    static bool ValidConfigKey(Key key);

private:
    template <typename T>
    static CHIP_ERROR ReadInteger(Key key, T& val);
    template <typename T>
    static CHIP_ERROR WriteInteger(Key key, T val);
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
