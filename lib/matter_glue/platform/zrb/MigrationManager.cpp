/*
 * Carries persisted Matter data from older key layouts to the current one through SilabsConfig.
 * applyMigrations walks a table of numbered steps, runs those above the stored counter and saves
 * the last number once the walk is over. One step rebuilds the key-value map and its slots; the
 * others move single integers to new keys. The store has to be open first: with a closed one no
 * old value is found and nothing moves.
 */
#include "matter_glue/platform/zrb/MigrationManager.h"

#include <stdlib.h>
#include <string.h>

#include "lib/support/logging/CHIPLogging.h"
#include "matter_glue/platform/zrb/KeyValueStoreManagerImpl.h"
#include "matter_glue/platform/zrb/SilabsConfig.h"

namespace chip {
namespace DeviceLayer {
namespace Silabs {

using Internal::SilabsConfig;
using PersistedStorage::KeyValueStoreManagerImpl;

namespace {

constexpr uint8_t kMigrationCounterIndex = 0x03;
constexpr size_t kOldKeyCount = 120;
constexpr size_t kOldKeyNameSize = 33;

struct Migration {
    uint32_t number;
    void (*apply)();
};

// The order matters: step 2 moves the old values out of 0x87321 and 0x87322, which step 3 then
// fills with the boot count and the hours. The other way round, the boot count would be moved on
// as a credential value. A new step goes at the end with a higher number, because applyMigrations
// records the last one it ran.
const Migration kMigrations[] = {
    {1, MigrationManager::MigrateKvsMap},
    {2, MigrationManager::MigrateDacProvider},
    {3, MigrationManager::MigrateCounterConfigs},
    {4, MigrationManager::MigrateHardwareVersion},
};

// Moves a value of type T: read from the old key when it exists, written to the new one, then
// the old one deleted. A failed read or write leaves both as they were.
template <typename T>
void MoveValue(uint32_t oldKey, uint32_t newKey) {
    T value;
    if(!SilabsConfig::ReadConfigValue(oldKey, value).IsSuccess()) {
        return;
    }
    if(!SilabsConfig::WriteConfigValue(newKey, value).IsSuccess()) {
        return;
    }
    // Deleting comes last, so an interruption before it leaves the value under both keys and a
    // second run simply copies it again.
    SilabsConfig::ClearConfigValue(oldKey);
}

void EraseKvs() {
    for(uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap; key <= SilabsConfig::kConfigKey_KvsLastKeySlot; key++) {
        SilabsConfig::ClearConfigValue(key);
    }
}

}  // namespace

void MigrationManager::applyMigrations() {
    uint32_t last = 0;
    if(!SilabsConfig::ReadConfigValueCounter(kMigrationCounterIndex, last).IsSuccess()) {
        last = 0;
    }
    uint32_t applied = last;
    for(const Migration& migration : kMigrations) {
        // With a stored 2, steps 3 and 4 run and 4 is saved; without a counter, all of them run.
        if(migration.number > last) {
            migration.apply();
            applied = migration.number;
        }
    }
    if(applied != last) {
        SilabsConfig::WriteConfigValueCounter(kMigrationCounterIndex, applied);
    }
}

void MigrationManager::MigrateKvsMap() {
    const size_t oldSize = kOldKeyCount * kOldKeyNameSize;
    size_t stored = 0;
    if(!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_KvsStringKeyMap, stored)) {
        return;
    }
    char* names = static_cast<char*>(calloc(1, oldSize));
    size_t read = 0;
    // Only an object of exactly 120 * 33 = 3,960 bytes is taken as the old name table.
    CHIP_ERROR err = stored == oldSize ? SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, names,
                                                                        oldSize, read)
                                       : CHIP_ERROR_INVALID_ARGUMENT;
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Migration failed ! Kvs Key map could not be recovered %lx",
                     static_cast<unsigned long>(err.AsInteger()));
        free(names);
        EraseKvs();
        return;
    }
    uint16_t map[KeyValueStoreManagerImpl::kMaxEntries] = {};
    for(size_t i = 0; i < kOldKeyCount; i++) {
        const char* name = names + i * kOldKeyNameSize;
        size_t nameLength = strnlen(name, kOldKeyNameSize - 1);
        uint32_t slot = SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(i);
        size_t valueLength = 0;
        if(nameLength == 0 || !SilabsConfig::ConfigValueExists(slot, valueLength)) {
            continue;
        }
        // The name is put before the value without a terminator: 3 letters and a 4-byte value give
        // 7 bytes. The hash is entered only after the rewrite succeeded; otherwise map[i] stays 0,
        // which marks a free slot.
        uint8_t* object = static_cast<uint8_t*>(malloc(nameLength + valueLength + 1));
        memcpy(object, name, nameLength);
        size_t valueRead = 0;
        if(SilabsConfig::ReadConfigValueBin(slot, object + nameLength, valueLength, valueRead).IsSuccess() &&
           SilabsConfig::WriteConfigValueBin(slot, object, nameLength + valueRead).IsSuccess()) {
            char key[kOldKeyNameSize];
            memcpy(key, name, nameLength);
            key[nameLength] = '\0';
            map[i] = KeyValueStoreManagerImpl::HashKey(key);
        }
        free(object);
    }
    free(names);
    SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, map, sizeof(map));
}

void MigrationManager::MigrateDacProvider() {
    for(uint32_t i = 0; i < 8; i++) {
        // Runs from 0x87321 -> 0x87220 up to 0x87328 -> 0x87227.
        MoveValue<uint32_t>(SilabsConfig::kConfigKey_DacLegacyFirst + i, SilabsConfig::kConfigKey_Creds_KeyId + i);
    }
}

void MigrationManager::MigrateCounterConfigs() {
    MoveValue<uint32_t>(SilabsConfig::kConfigKey_BootCountLegacy, SilabsConfig::kConfigKey_BootCount);
    MoveValue<uint32_t>(SilabsConfig::kConfigKey_TotalOperationalHoursLegacy, SilabsConfig::kConfigKey_TotalOperationalHours);
}

void MigrationManager::MigrateHardwareVersion() {
    // Moves 0x87308 to 0x87218, out of the range that FactoryResetConfig clears.
    MoveValue<uint16_t>(SilabsConfig::kConfigKey_HardwareVersionLegacy, SilabsConfig::kConfigKey_HardwareVersion);
}

}  // namespace Silabs
}  // namespace DeviceLayer
}  // namespace chip
