/*
 * Adapts a key-value store manager to the storage delegate interface, turning calls away while no
 * manager is set.
 */
#include "lib/support/KvsPersistentStorageDelegate.h"

#include <string.h>

#include "lib/support/CodeUtils.h"

namespace chip {

CHIP_ERROR KvsPersistentStorageDelegate::SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) {
    VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(key != nullptr && strlen(key) <= kKeyLengthMax, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t empty;
    size_t read = 0;
    // A null buffer becomes a read of capacity 0, with a dummy byte so that Get still receives a
    // real pointer. If the buffer is too small, the caller gets both that error and the count Get
    // reported.
    CHIP_ERROR err = mKvsManager->Get(key, buffer == nullptr ? &empty : buffer, buffer == nullptr ? 0 : size, &read);
    if(err.IsSuccess() || err == CHIP_ERROR_BUFFER_TOO_SMALL) {
        size = static_cast<uint16_t>(read);
    }
    return err;
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncSetKeyValue(const char* key, const void* value, uint16_t size) {
    VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(key != nullptr && strlen(key) <= kKeyLengthMax, CHIP_ERROR_INVALID_ARGUMENT);
    // A null value is accepted only with size 0, which stores an empty value.
    VerifyOrReturnError(value != nullptr || size == 0, CHIP_ERROR_INVALID_ARGUMENT);
    return mKvsManager->Put(key, value, size);
}

CHIP_ERROR KvsPersistentStorageDelegate::SyncDeleteKeyValue(const char* key) {
    VerifyOrReturnError(mKvsManager != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mKvsManager->Delete(key);
}

}  // namespace chip
