// Persistent storage over the device layer's key-value store.
#pragma once

#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "platform/KeyValueStoreManager.h"

namespace chip {

// Puts the storage delegate interface on top of a key-value store manager. Init must come first,
// since the manager pointer starts out null; the class only borrows the manager and never deletes
// it.
class KvsPersistentStorageDelegate : public PersistentStorageDelegate {
public:
    CHIP_ERROR Init(DeviceLayer::PersistedStorage::KeyValueStoreManager* kvsManager) {
        mKvsManager = kvsManager;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override;
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override;
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override;

private:
    DeviceLayer::PersistedStorage::KeyValueStoreManager* mKvsManager = nullptr;
};

}  // namespace chip
