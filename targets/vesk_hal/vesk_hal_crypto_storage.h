// Key storage in the network processor's common flash: two partitions, each an append-only log
// of self-describing records with a CRC, read, searched and listed from the start, written with a
// duplicate rule, a free-space rule and a verified write, and wiped as a whole. A read-only mode,
// kept in the NVM store, refuses writes and wipes.
//
// A stored record is a 28-byte header (VeskHalCryptoKeySlotHeader) followed at once by `size`
// bytes of data; the next record follows right after, without padding. Flash behind the last
// record is erased: a header whose magic is all ones ends the log. A record may end at the
// partition's last address minus one at the latest.
//
// No lock of its own: each flash command is carried out whole by the network processor, and
// writes, wipes and changes of the mode come from one caller (the crypto command).
#pragma once

#include <stdint.h>

#include "targets/vesk_hal/vesk_hal_crypto_key.h"

typedef enum : uint8_t {
    VeskHalCryptoPartitionMain = 0,  // 0x0000 to 0x3FFF, 16,384 bytes
    VeskHalCryptoPartitionUser = 1,  // 0x4000 to 0x4FFF, 4,096 bytes
    VeskHalCryptoPartitionMax = 2,
} VeskHalCryptoPartition;

typedef enum : uint8_t {
    VeskHalCryptoStorageAccessModeReadOnly = 0,
    VeskHalCryptoStorageAccessModeReadWrite = 1,
    VeskHalCryptoStorageAccessModeMax = 2,
} VeskHalCryptoStorageAccessMode;

#define VESK_HAL_CRYPTO_KEY_SLOT_MAGIC 0x4F535452u
#define VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE 28u
// The NVM counter that holds the access mode (the NVM service's key map names it
// NvmKeyCryptoAccessMode).
#define VESK_HAL_CRYPTO_STORAGE_ACCESS_MODE_NVM_KEY 0x10002u

// The stored header, little-endian, as in flash.
typedef struct {
    uint32_t magic_number;  // VESK_HAL_CRYPTO_KEY_SLOT_MAGIC
    uint16_t reserved;      // 0xFFFF
    uint16_t size;          // data length, at most 996
    uint32_t type;          // VeskHalCryptoKeyType
    uint32_t flags;         // VeskHalCryptoKeyFlag
    uint32_t id;
    uint32_t reserved1;     // 0xFFFFFFFF
    uint32_t crc32;         // over bytes 0 to 23, then the data filled up with zeros to 996 bytes
} VeskHalCryptoKeySlotHeader;

static_assert(sizeof(VeskHalCryptoKeySlotHeader) == VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE, "28-byte header");

typedef struct {
    VeskHalCryptoPartition partition;
    uint32_t offset;  // from the partition's start
} VeskHalCryptoKeyAddress;

typedef struct {
    VeskHalCryptoKeySlotHeader header;
    VeskHalCryptoKeyAddress address;  // of the record's header
} VeskHalCryptoKeySlot;

typedef struct {
    VeskHalCryptoKeyAddress address;  // the next record
} VeskHalCryptoKeyIter;

// The partition's first address in common flash and its size. A partition value of Max or above
// stops the system.
uint32_t vesk_hal_crypto_storage_partition_start(VeskHalCryptoPartition partition);
uint32_t vesk_hal_crypto_storage_partition_size(VeskHalCryptoPartition partition);

// Appends the key as a new record with `id`. `slot_out` (may be null) receives the header and
// address, filled in before the flash is written.
VeskHalCryptoStatus vesk_hal_crypto_storage_write_ex(const VeskHalCryptoKey* key, VeskHalCryptoPartition partition,
                                                     uint32_t id, VeskHalCryptoKeySlot* slot_out);
VeskHalCryptoStatus vesk_hal_crypto_storage_read(VeskHalCryptoKey** key_out, VeskHalCryptoPartition partition,
                                                 VeskHalCryptoKeyType type, uint32_t id);
// The first record of that type and id; on Ok the caller owns *key_out. `slot` may be null.
// NotFound at the end of the log; any other failure on the way (a CRC error of an earlier
// record) ends the search with its status.
VeskHalCryptoStatus vesk_hal_crypto_storage_read_ex(VeskHalCryptoKey** key_out, VeskHalCryptoKeySlot* slot,
                                                    VeskHalCryptoPartition partition, VeskHalCryptoKeyType type,
                                                    uint32_t id);

VeskHalCryptoKeyIter vesk_hal_crypto_key_iter_init(VeskHalCryptoPartition partition);
// The record at the iterator's position, then moves past it. Ends with NotFound (erased flash,
// or a header that is no record) or StorageFull (the partition's end). On failure the iterator
// stays where it was and nothing is handed out. `slot_out` may be null.
VeskHalCryptoStatus vesk_hal_crypto_key_iter_get_and_advance(VeskHalCryptoKeyIter* iter, VeskHalCryptoKey** key_out,
                                                             VeskHalCryptoKeySlot* slot_out);

// Erases the whole partition (one erase command).
VeskHalCryptoStatus vesk_hal_crypto_storage_wipe(VeskHalCryptoPartition partition);

// From the NVM counter; ReadWrite when it is missing, unreadable or above 1. Waits until the NVM
// service is up.
VeskHalCryptoStorageAccessMode vesk_hal_crypto_storage_get_access_mode(void);
// Ok when the counter was written, else Fail.
VeskHalCryptoStatus vesk_hal_crypto_storage_set_access_mode(VeskHalCryptoStorageAccessMode mode);
