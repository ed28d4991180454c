// The key-value store of the Matter stack over the configuration store: 255 slots, each one
// object holding the key's text followed by the value, and a map of 255 16-bit key hashes (one
// per slot, 0 for a free slot) kept in RAM and saved as one object. Map saves are coalesced:
// a change (re)starts a 2-second timer and the map is written once it runs out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/KeyValueStoreManager.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl final : public KeyValueStoreManager {
public:
    static constexpr size_t kMaxEntries = 255;
    static constexpr uint32_t kKeyMapSaveDelayMs = 2000;

    // Opens the configuration store, applies the migrations, loads the map and starts the task
    // that drops hashes whose objects are gone.
    CHIP_ERROR Init();
    // Writes the map now.
    CHIP_ERROR ForceKeyMapSave();
    // Deletes every slot and the map, and empties the map in RAM.
    void ErasePartition();
    // The 16-bit hash of a key: the first non-zero pair D[j] + 256 * D[j + 1] of its SHA-256.
    static uint16_t HashKey(const char* key);
    // Slots in use (tests and figures).
    size_t UsedSlots() const;

protected:
    CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size, size_t offset) override;
    CHIP_ERROR _Put(const char* key, const void* value, size_t value_size) override;
    CHIP_ERROR _Delete(const char* key) override;

private:
    CHIP_ERROR MapKvsKeyToNvm3(const char* key, uint16_t hash, uint32_t& nvmKey, bool isNewKey = false) const;
    void ScheduleKeyMapSave();
    static void OnScheduledKeyMapSave(System::Layer* layer, void* appState);
    static int32_t KvsMapCleanup(void* context);

    uint16_t mKvsKeyMap[kMaxEntries] = {};
};

KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
