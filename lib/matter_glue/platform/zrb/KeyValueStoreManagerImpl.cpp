#include "matter_glue/platform/zrb/KeyValueStoreManagerImpl.h"

#include <string.h>

#include <stdlib.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "matter_glue/platform/zrb/MigrationManager.h"
#include "matter_glue/platform/zrb/SilabsConfig.h"
#include "matter_glue/platform/zrb/ZrbSingleton.h"
#include "platform/PlatformManager.h"
#include "vesk/core/vesk_thread.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

using Internal::SilabsConfig;

namespace {

// Keys as the persistent storage names them (at most 32 characters).
constexpr size_t kMaxKeyLength = PersistentStorageDelegate::kKeyLengthMax;

constexpr uint32_t SlotKey(size_t slot) {
    return SilabsConfig::kConfigKey_KvsFirstKeySlot + static_cast<uint32_t>(slot);
}

void FreeThreadWhenStopped(VeskThread* thread, VeskThreadState state, void* context) {
    (void)context;
    if(state == VeskThreadStateStopped) {
        vesk_thread_free(thread);
    }
}

}  // namespace

KeyValueStoreManagerImpl& KeyValueStoreMgrImpl() {
    ZRB_SINGLETON_INSTANCE(KeyValueStoreManagerImpl);
}

KeyValueStoreManager& KeyValueStoreMgr() {
    return KeyValueStoreMgrImpl();
}

uint16_t KeyValueStoreManagerImpl::HashKey(const char* key) {
    uint8_t digest[Crypto::kSHA256_Hash_Length];
    Crypto::Hash_SHA256(reinterpret_cast<const uint8_t*>(key), strlen(key), digest);
    for(size_t j = 0; j + 1 < sizeof(digest); j++) {
        uint16_t hash = static_cast<uint16_t>(digest[j] | (digest[j + 1] << 8));
        if(hash != 0) {
            return hash;
        }
    }
    return 0;
}

CHIP_ERROR KeyValueStoreManagerImpl::Init() {
    ReturnErrorOnFailure(SilabsConfig::Init());
    Silabs::MigrationManager::applyMigrations();
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    size_t length = 0;
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, mKvsKeyMap,
                                                      sizeof(mKvsKeyMap), length);
    if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
    } else if(!err.IsSuccess()) {
        return err;
    }
    VeskThread* cleanup = vesk_thread_alloc_ex("KvsKeyMapCleanupTask", 2048, KvsMapCleanup, this);
    vesk_thread_set_priority(cleanup, VeskThreadPriorityLowest);
    vesk_thread_set_state_callback(cleanup, FreeThreadWhenStopped, nullptr);
    vesk_thread_start(cleanup);
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvmKey,
                                                     bool isNewKey) const {
    size_t keyLength = strlen(key);
    size_t firstFree = kMaxEntries;
    char stored[kMaxKeyLength];
    for(size_t slot = 0; slot < kMaxEntries; slot++) {
        if(mKvsKeyMap[slot] == hash) {
            size_t read = 0;
            CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(SlotKey(slot), stored, keyLength, read);
            if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
                ChipLogDetail(DeviceLayer, "Key Hash with no associated NVM3 entry - potential Shadow key detected");
            } else if((err.IsSuccess() || err == CHIP_ERROR_BUFFER_TOO_SMALL) && read == keyLength &&
                      memcmp(stored, key, keyLength) == 0) {
                nvmKey = SlotKey(slot);
                return CHIP_NO_ERROR;
            }
        }
        if(isNewKey && firstFree == kMaxEntries && mKvsKeyMap[slot] == 0) {
            firstFree = slot;
        }
    }
    if(isNewKey) {
        VerifyOrReturnError(firstFree < kMaxEntries, CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        nvmKey = SlotKey(firstFree);
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size,
                                          size_t offset) {
    VerifyOrReturnError(key != nullptr && strlen(key) <= kMaxKeyLength, CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t nvmKey;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, HashKey(key), nvmKey));
    size_t read = 0;
    CHIP_ERROR err = SilabsConfig::ReadConfigValueBin(nvmKey, value, value_size, read, strlen(key) + offset);
    if(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND) {
        return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    if(read_bytes_size != nullptr) {
        *read_bytes_size = read;
    }
    return err;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Put(const char* key, const void* value, size_t value_size) {
    VerifyOrReturnError(key != nullptr && strlen(key) <= kMaxKeyLength, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(value != nullptr || value_size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint16_t hash = HashKey(key);
    uint32_t nvmKey;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, hash, nvmKey, true));
    size_t keyLength = strlen(key);
    uint8_t* object = static_cast<uint8_t*>(malloc(keyLength + value_size));
    memcpy(object, key, keyLength);
    if(value_size > 0) {
        memcpy(object + keyLength, value, value_size);
    }
    CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(nvmKey, object, keyLength + value_size);
    free(object);
    ReturnErrorOnFailure(err);
    uint16_t& slotHash = mKvsKeyMap[nvmKey - SilabsConfig::kConfigKey_KvsFirstKeySlot];
    bool newSlot = slotHash != hash;
    slotHash = hash;
    // After a restart a new key's slot is found only through the map: a put is done once the map
    // holds it, or a power cut within the save delay would lose the key (a whole fabric when it
    // came during commissioning). A changed value of a known key leaves the map as it is, and a
    // deletion the map does not hold yet is repaired by the clean-up task.
    if(newSlot) {
        return ForceKeyMapSave();
    }
    ScheduleKeyMapSave();
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::_Delete(const char* key) {
    VerifyOrReturnError(key != nullptr && strlen(key) <= kMaxKeyLength, CHIP_ERROR_INVALID_ARGUMENT);
    uint32_t nvmKey;
    ReturnErrorOnFailure(MapKvsKeyToNvm3(key, HashKey(key), nvmKey));
    ReturnErrorOnFailure(SilabsConfig::ClearConfigValue(nvmKey));
    mKvsKeyMap[nvmKey - SilabsConfig::kConfigKey_KvsFirstKeySlot] = 0;
    ScheduleKeyMapSave();
    return CHIP_NO_ERROR;
}

CHIP_ERROR KeyValueStoreManagerImpl::ForceKeyMapSave() {
    return SilabsConfig::WriteConfigValueBin(SilabsConfig::kConfigKey_KvsStringKeyMap, mKvsKeyMap, sizeof(mKvsKeyMap));
}

void KeyValueStoreManagerImpl::OnScheduledKeyMapSave(System::Layer* layer, void* appState) {
    (void)layer;
    static_cast<KeyValueStoreManagerImpl*>(appState)->ForceKeyMapSave();
}

// The timer needs the system layer and the stack lock; before the stack is up (or from a thread
// without the lock) the map is written at once.
void KeyValueStoreManagerImpl::ScheduleKeyMapSave() {
    if(SystemLayer().IsInitialized() && PlatformMgr().IsChipStackLockedByCurrentThread() &&
       SystemLayer().StartTimer(System::Clock::Milliseconds32(kKeyMapSaveDelayMs), OnScheduledKeyMapSave, this).IsSuccess()) {
        return;
    }
    ForceKeyMapSave();
}

void KeyValueStoreManagerImpl::ErasePartition() {
    for(uint32_t key = SilabsConfig::kConfigKey_KvsStringKeyMap; key <= SilabsConfig::kConfigKey_KvsLastKeySlot; key++) {
        SilabsConfig::ClearConfigValue(key);
    }
    memset(mKvsKeyMap, 0, sizeof(mKvsKeyMap));
}

size_t KeyValueStoreManagerImpl::UsedSlots() const {
    size_t used = 0;
    for(uint16_t hash : mKvsKeyMap) {
        used += hash != 0 ? 1 : 0;
    }
    return used;
}

// Drops the hashes of slots whose objects are gone (a restart between a change and its map save,
// or a power loss). The slots are found without the lock; clearing and saving happen under it,
// and only for slots that still hold the hash found.
int32_t KeyValueStoreManagerImpl::KvsMapCleanup(void* context) {
    auto* self = static_cast<KeyValueStoreManagerImpl*>(context);
    uint16_t stale[kMaxEntries] = {};
    bool any = false;
    for(size_t slot = 0; slot < kMaxEntries; slot++) {
        uint16_t hash = self->mKvsKeyMap[slot];
        if(hash != 0 && !SilabsConfig::ConfigValueExists(SlotKey(slot))) {
            stale[slot] = hash;
            any = true;
        }
    }
    if(any) {
        PlatformMgr().LockChipStack();
        for(size_t slot = 0; slot < kMaxEntries; slot++) {
            if(stale[slot] != 0 && self->mKvsKeyMap[slot] == stale[slot] && !SilabsConfig::ConfigValueExists(SlotKey(slot))) {
                self->mKvsKeyMap[slot] = 0;
            }
        }
        self->ForceKeyMapSave();
        PlatformMgr().UnlockChipStack();
    }
    return 0;
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
