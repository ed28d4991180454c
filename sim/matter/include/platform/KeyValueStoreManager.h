// The device layer's key-value store: values of up to a few kilobytes under text keys, kept
// across restarts. The platform supplies the implementation (KeyValueStoreMgr()).
#pragma once

#include <stddef.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManager {
public:
    virtual ~KeyValueStoreManager() = default;
    // Reads from `offset` into the value; `read_bytes_size` (may be null) receives the bytes
    // copied. CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND for a missing key,
    // CHIP_ERROR_BUFFER_TOO_SMALL when the value (truncated into the buffer) is longer.
    CHIP_ERROR Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                   size_t offset = 0) {
        return _Get(key, value, value_size, read_bytes_size, offset);
    }
    CHIP_ERROR Put(const char* key, const void* value, size_t value_size) { return _Put(key, value, value_size); }
    CHIP_ERROR Delete(const char* key) { return _Delete(key); }

protected:
    virtual CHIP_ERROR _Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size, size_t offset) = 0;
    virtual CHIP_ERROR _Put(const char* key, const void* value, size_t value_size) = 0;
    virtual CHIP_ERROR _Delete(const char* key) = 0;
};

KeyValueStoreManager& KeyValueStoreMgr();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
