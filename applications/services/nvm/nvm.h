// The NVM service: serialised access to the chip's nvm3 object store under one shared map of
// object keys. A start-up hook opens the store once the network processor is up and publishes
// the service as the record "nvm"; every user opens that record and calls the wrappers below,
// each of which is one store operation. The store calls the service's lock hooks itself, so
// every operation of every user is serialised by one mutex.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "vesk/core/vesk_mutex.h"

#define NVM_RECORD_NAME "nvm"

// The object keys of the store (24-bit key space), shared by all users.
typedef enum : uint32_t {
    NvmKeyRangeMin = 0x00000,
    NvmKeyRangeUser1Min = 0x10000,
    NvmKeyBlePairingData = 0x10001,    // BLE bonding data
    NvmKeyCryptoAccessMode = 0x10002,  // key-storage access mode counter
    NvmKeyRangeUser1Max = 0x87000,
    NvmKeyRangeUser2Min = 0x88000,
    NvmKeyRangeMax = 0x1000000,
} NvmKey;

static_assert(NvmKeyCryptoAccessMode == VESK_HAL_CRYPTO_STORAGE_ACCESS_MODE_NVM_KEY,
              "key storage keeps its access mode under the key map's entry");

typedef struct {
    VeskMutex* lock;
} Nvm;

// The start-up hook: waits for the record "wifi", opens the store (a failure stops the system)
// and creates the record "nvm".
void nvm_on_system_start(void);

// Each is one store operation on the default instance; true when it reports success. Instance
// and data pointers must not be null.
// Whether the object exists; its size into `len` (may be null; untouched when missing).
bool nvm_exists(Nvm* instance, uint32_t key, size_t* len);
bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len);
bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len);
bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value);
bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value);
bool nvm_delete(Nvm* instance, uint32_t key);

// The chip SDK's assertion hook: stops the system with "AssertEFM".
extern "C" [[noreturn]] void assertEFM(const char* file, int line);
// The C library's low-level write: all output goes through the runtime's standard output, so
// reaching it stops the system with "write_r()".
extern "C" [[noreturn]] long __wrap__write_r(void* reent, int fd, const void* buffer, size_t count);
