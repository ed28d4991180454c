// Persistent storage as the stack's own parts use it (fabric table, keystores, access control,
// attribute persistence): a value per text key, with the sizes that may be stored.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {

class PersistentStorageDelegate {
public:
    static constexpr uint16_t kKeyLengthMax = 32;

    virtual ~PersistentStorageDelegate() = default;
    // `size` is the room on entry and the value's length on return; a missing key is
    // CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, a value longer than the room
    // CHIP_ERROR_BUFFER_TOO_SMALL (with `size` set to the room).
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;
    virtual bool SyncDoesKeyExist(const char* key) {
        uint16_t size = 0;
        CHIP_ERROR err = SyncGetKeyValue(key, nullptr, size);
        return err == CHIP_ERROR_BUFFER_TOO_SMALL || err.IsSuccess();
    }
};

}  // namespace chip
