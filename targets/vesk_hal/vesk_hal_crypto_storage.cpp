/*
 * Keeps key records in two flash partitions, each a log that grows at its end and is cleared only
 * as a whole. A write passes the access mode test, then a scan of the log that finds the free
 * place; header and data then go to flash and are read back. Search and iteration share one read
 * step, which checks header and CRC, hands out a newly allocated record and moves an offset held
 * by the caller. No index or mode is cached in RAM, so the flash and the NVM counter are the only
 * shared state. Heap buffers used for key data are zeroed before they are freed.
 */
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"

#include <stdlib.h>
#include <string.h>

#include "nvm3_default.h"
#include "sl_si91x_driver.h"
#include "toolbox/crc32.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "VeskHalCryptoStorage"
#define VESK_HAL_CRYPTO_STORAGE_NVM_RECORD "nvm"

// An address range in common flash. Offsets in slots and iterators are relative to `start`, while
// the driver calls take the sum of both.
typedef struct {
    uint32_t start;
    uint32_t size;
} VeskHalCryptoPartitionInfo;

// Indexed by the partition value, so the order must follow the enum. User starts exactly where
// Main ends (0x0000 + 0x4000); the ranges must not overlap, because a wipe erases `size` bytes
// from `start` and would take the neighbour's records along.
static const VeskHalCryptoPartitionInfo vesk_hal_crypto_partitions[VeskHalCryptoPartitionMax] = {
    {0x0000, 0x4000},  // Main
    {0x4000, 0x1000},  // User
};

uint32_t vesk_hal_crypto_storage_partition_start(VeskHalCryptoPartition partition) {
    vesk_check(partition < VeskHalCryptoPartitionMax);
    return vesk_hal_crypto_partitions[partition].start;
}

uint32_t vesk_hal_crypto_storage_partition_size(VeskHalCryptoPartition partition) {
    vesk_check(partition < VeskHalCryptoPartitionMax);
    return vesk_hal_crypto_partitions[partition].size;
}

// The partition's last address (inclusive).
static uint32_t vesk_hal_crypto_storage_partition_end(VeskHalCryptoPartition partition) {
    // Inclusive, so User ends at 0x4000 + 0x1000 - 1 = 0x4FFF. The comparisons in the scan and in
    // the read step depend on this.
    return vesk_hal_crypto_storage_partition_start(partition) + vesk_hal_crypto_storage_partition_size(partition) - 1;
}

// Takes an absolute flash address and does no range check; callers keep the access within the
// partition. Driver errors all become Fail, and the driver's own code survives only in the log.
static VeskHalCryptoStatus vesk_hal_crypto_storage_flash_read(uint32_t address, void* buffer, size_t length) {
    sl_status_t status = sl_si91x_command_to_read_common_flash(address, length, (uint8_t*)buffer);
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx\r\n", (unsigned long)status);
        return VeskHalCryptoStatusFail;
    }
    return VeskHalCryptoStatusOk;
}

// The last driver argument, 0, asks for a write without an erase. The target must therefore be
// erased already, which vesk_hal_crypto_storage_find_place confirms; an erase at this point could
// destroy records stored nearby.
static VeskHalCryptoStatus vesk_hal_crypto_storage_flash_write(uint32_t address, const void* data, size_t length) {
    sl_status_t status = sl_si91x_command_to_write_common_flash(address, (const uint8_t*)data, (uint32_t)length, 0);
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to write to NWP flash: 0x%08lx\r\n", (unsigned long)status);
        return VeskHalCryptoStatusFail;
    }
    return VeskHalCryptoStatusOk;
}

// The CRC of a record: header bytes 0 to 23, then the data filled up with zeros to the record's
// full data size, so that the CRC does not depend on what lies behind the data.
static uint32_t vesk_hal_crypto_storage_crc(const VeskHalCryptoKeySlotHeader* header, const uint8_t* data,
                                            size_t length) {
    // `length` must not exceed 996, or the copy would overrun the block and the subtraction for
    // the fill would wrap; the callers test this beforehand. A 32-byte key is followed by 964 zero
    // bytes.
    uint8_t* padded = (uint8_t*)malloc(VESK_HAL_CRYPTO_KEY_DATA_SIZE);
    if(length) memcpy(padded, data, length);
    memset(padded + length, 0, VESK_HAL_CRYPTO_KEY_DATA_SIZE - length);
    // The offset of `crc32` is 24, so the field does not cover itself and may still be unset when
    // a new header is passed in. The first result seeds the second call, giving one CRC over 24 +
    // 996 = 1,020 bytes.
    uint32_t crc = crc32_calc_buffer(0, header, offsetof(VeskHalCryptoKeySlotHeader, crc32));
    crc = crc32_calc_buffer(crc, padded, VESK_HAL_CRYPTO_KEY_DATA_SIZE);
    vesk_hal_crypto_zero(padded, VESK_HAL_CRYPTO_KEY_DATA_SIZE);
    free(padded);
    return crc;
}

// Erased flash reads as all ones, so a single other byte settles the answer. A length of 0 counts
// as erased.
static bool vesk_hal_crypto_storage_is_erased(const uint8_t* bytes, size_t length) {
    for(size_t i = 0; i < length; i++) {
        if(bytes[i] != 0xFF) return false;
    }
    return true;
}

// Whether the stored record at `address` (its header already read) has its CRC.
static VeskHalCryptoStatus vesk_hal_crypto_storage_check_record(uint32_t address,
                                                                const VeskHalCryptoKeySlotHeader* header) {
    // The size comes from flash and is tested before it is used as a read length, since the buffer
    // holds no more than 996 bytes.
    if(header->size > VESK_HAL_CRYPTO_KEY_DATA_SIZE) return VeskHalCryptoStatusFail;
    uint8_t* data = (uint8_t*)malloc(VESK_HAL_CRYPTO_KEY_DATA_SIZE);
    VeskHalCryptoStatus status = VeskHalCryptoStatusOk;
    if(header->size > 0) {
        status = vesk_hal_crypto_storage_flash_read(address + VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE, data, header->size);
    }
    // With a size of 0 nothing has been read into `data`, but the CRC helper then copies nothing
    // from it and uses zeros alone.
    if(status == VeskHalCryptoStatusOk && vesk_hal_crypto_storage_crc(header, data, header->size) != header->crc32) {
        VESK_LOG_E(TAG, "Error: Key CRC32 mismatch for read key\r\n");
        status = VeskHalCryptoStatusErrorCrc;
    }
    vesk_hal_crypto_zero(data, VESK_HAL_CRYPTO_KEY_DATA_SIZE);
    free(data);
    return status;
}

// Scans the log for the first free place (offset from the partition's start) that holds a record
// of `length` data bytes, refusing a type and id that are there already.
static VeskHalCryptoStatus vesk_hal_crypto_storage_find_place(VeskHalCryptoPartition partition,
                                                              VeskHalCryptoKeyType type, uint32_t id, size_t length,
                                                              uint32_t* offset_out) {
    const uint32_t start = vesk_hal_crypto_storage_partition_start(partition);
    const uint32_t end = vesk_hal_crypto_storage_partition_end(partition);
    uint32_t offset = 0;
    VeskHalCryptoKeySlotHeader header;
    VeskHalCryptoStatus status;
    for(;;) {
        // `end` is itself the last address, so a header may reach `end - 1` at most. In Main
        // (`end` = 16,383) the highest offset that passes is 16,355.
        if(start + offset + VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE > end) return VeskHalCryptoStatusStorageFull;
        status = vesk_hal_crypto_storage_flash_read(start + offset, &header, sizeof(header));
        if(status != VeskHalCryptoStatusOk) return status;
        // Larger sums have returned above, so this is true only on equality, offset 16,355 in
        // Main. No usable byte for data would remain there, and the partition counts as full
        // whether a record or erased flash is found.
        const bool at_end = start + offset + VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE >= end;
        if(header.magic_number == VESK_HAL_CRYPTO_KEY_SLOT_MAGIC) {
            // Compared before the CRC check, so a matching header is refused even if its data is
            // damaged. Type and id count together: the same id may be stored under another type,
            // and the other partition is not searched.
            if(header.type == type && header.id == id) {
                return at_end ? VeskHalCryptoStatusStorageFull : VeskHalCryptoStatusDuplicate;
            }
            if(at_end) return VeskHalCryptoStatusStorageFull;
            // A record behind a damaged one could never be found (every search stops at the
            // damage), so nothing is appended behind a record whose CRC does not match.
            status = vesk_hal_crypto_storage_check_record(start + offset, &header);
            if(status != VeskHalCryptoStatusOk) return status;
            // The next header follows without padding: a 32-byte key at offset 0 puts it at 60.
            // The size is known to be at most 996 here, because the record check refuses larger
            // ones.
            offset += VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE + header.size;
            continue;
        }
        if(header.magic_number != 0xFFFFFFFFu) {
            // Neither a record nor erased flash: the size of what lies here cannot be trusted, so
            // the log cannot be followed further (a torn header). Only a wipe recovers.
            VESK_LOG_E(TAG, "Damaged record header at offset 0x%08lx", (unsigned long)offset);
            return VeskHalCryptoStatusFail;
        }
        if(at_end) return VeskHalCryptoStatusStorageFull;
        break;
    }
    // Each record with 996 data bytes takes 1,024 bytes. In User three of them fit; a fourth at
    // offset 3,072 would give 0x4000 + 3,072 + 1,024 = 0x5000, which is above 0x4FFF, so it is
    // refused.
    if(start + offset + VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE + length > end) {
        VESK_LOG_E(TAG, "Key exceeds storage limits");
        return VeskHalCryptoStatusStorageFull;
    }
    // The magic covers just the first four bytes. The whole place for header and data is read and
    // must be erased, because the later write does not erase it.
    const size_t place = VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE + length;
    uint8_t* buffer = (uint8_t*)malloc(place);
    status = vesk_hal_crypto_storage_flash_read(start + offset, buffer, place);
    if(status == VeskHalCryptoStatusOk && !vesk_hal_crypto_storage_is_erased(buffer, place)) {
        status = VeskHalCryptoStatusFail;
    }
    vesk_hal_crypto_zero(buffer, place);
    free(buffer);
    if(status == VeskHalCryptoStatusOk) *offset_out = offset;
    return status;
}

// Reads the record back and compares it with what was written. The block holds a whole record as
// stored: the header and up to a full record's data (a key record's 1,008 bytes would be 16 bytes
// short for the largest data).
#define VESK_HAL_CRYPTO_STORAGE_READ_BACK_SIZE (VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE + VESK_HAL_CRYPTO_KEY_DATA_SIZE)

// A failed read gives Fail, while a successful read with different bytes gives FailWrite. `header`
// must have been built from `key`: the data is read by `header->size` but compared by
// `key->length`.
static VeskHalCryptoStatus vesk_hal_crypto_storage_verify(uint32_t address, const VeskHalCryptoKeySlotHeader* header,
                                                          const VeskHalCryptoKey* key) {
    uint8_t* block = (uint8_t*)malloc(VESK_HAL_CRYPTO_STORAGE_READ_BACK_SIZE);
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_flash_read(address, block, VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE);
    size_t data_length = header->size < VESK_HAL_CRYPTO_KEY_DATA_SIZE ? header->size : VESK_HAL_CRYPTO_KEY_DATA_SIZE;
    if(status == VeskHalCryptoStatusOk && data_length > 0) {
        status = vesk_hal_crypto_storage_flash_read(address + VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE,
                                                    block + VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE, data_length);
    }
    if(status == VeskHalCryptoStatusOk &&
       (memcmp(block, header, VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE) != 0 ||
        memcmp(block + VESK_HAL_CRYPTO_KEY_SLOT_HEADER_SIZE, key->data, key->length) != 0)) {
        VESK_LOG_E(TAG, "Failed to write key\r\n");
        status = VeskHalCryptoStatusFailWrite;
    }
    vesk_hal_crypto_zero(block, VESK_HAL_CRYPTO_STORAGE_READ_BACK_SIZE);
    free(block);
    return status;
}

VeskHalCryptoStatus vesk_hal_crypto_storage_write_ex(const VeskHalCryptoKey* key, VeskHalCryptoPartition partition,
                                                     uint32_t id, VeskHalCryptoKeySlot* slot_out) {
    vesk_check(key != NULL);
    vesk_check(partition < VeskHalCryptoPartitionMax);
    vesk_check(key->type < VeskHalCryptoKeyTypeMax && key->length <= VESK_HAL_CRYPTO_KEY_DATA_SIZE);
    // Tested before the flash is touched, so read-only mode costs no scan and leaves `slot_out`
    // unchanged.
    if(vesk_hal_crypto_storage_get_access_mode() != VeskHalCryptoStorageAccessModeReadWrite) {
        return VeskHalCryptoStatusErrorAccess;
    }
    uint32_t offset = 0;
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_find_place(partition, key->type, id, key->length, &offset);
    if(status == VeskHalCryptoStatusDuplicate) {
        VESK_LOG_E(TAG, "Key with type %d and id 0x%08lx already exists", (int)key->type, (unsigned long)id);
        return status;
    }
    if(status == VeskHalCryptoStatusStorageFull) {
        VESK_LOG_E(TAG, "No free space for key storage");
        return status;
    }
    // Fail or ErrorCrc can stem from an older record rather than from the new key: damage met by
    // the scan blocks further writes to the partition until it is wiped.
    if(status != VeskHalCryptoStatusOk) {
        VESK_LOG_E(TAG, "Failed to find a clean place for key storage: %d", (int)status);
        return status;
    }

    // Every field ahead of `crc32` must be set before the CRC is calculated, the reserved ones
    // too, since the CRC covers them and the read-back compares all 28 bytes.
    VeskHalCryptoKeySlotHeader header;
    header.magic_number = VESK_HAL_CRYPTO_KEY_SLOT_MAGIC;
    header.reserved = 0xFFFF;
    header.size = key->length;
    header.type = key->type;
    header.flags = key->flags;
    header.id = id;
    header.reserved1 = 0xFFFFFFFFu;
    header.crc32 = vesk_hal_crypto_storage_crc(&header, key->data, key->length);
    // The slot is filled even if the write or the read-back then fails, so its content describes a
    // stored record only when the function returns Ok.
    if(slot_out) {
        slot_out->header = header;
        slot_out->address.partition = partition;
        slot_out->address.offset = offset;
    }

    const uint32_t address = vesk_hal_crypto_storage_partition_start(partition) + offset;
    // Header and data are separate commands. If the second one fails, the CRC in the header
    // exposes the incomplete record to later reads and scans.
    status = vesk_hal_crypto_storage_flash_write(address, &header, sizeof(header));
    if(status == VeskHalCryptoStatusOk && key->length > 0) {
        status = vesk_hal_crypto_storage_flash_write(address + sizeof(header), key->data, key->length);
    }
    if(status != VeskHalCryptoStatusOk) return status;
    return vesk_hal_crypto_storage_verify(address, &header, key);
}

// Reads the record at the iterator's position (the step that iteration and search share).
static VeskHalCryptoStatus vesk_hal_crypto_storage_read_at(VeskHalCryptoKeyIter* iter, VeskHalCryptoKey** key_out,
                                                           VeskHalCryptoKeySlot* slot_out) {
    const VeskHalCryptoPartition partition = iter->address.partition;
    const uint32_t start = vesk_hal_crypto_storage_partition_start(partition);
    const uint32_t address = start + iter->address.offset;
    // A record may end anywhere up to the partition's last byte; where no header fits after it,
    // the log has ended as at the partition's end (reading on would leave the partition, and
    // past the User partition the common flash itself).
    const uint32_t end = vesk_hal_crypto_storage_partition_end(partition);
    // The first comparison also protects the second, whose unsigned subtraction would wrap for an
    // address beyond the end. After a record that ends at 0x3FFE in Main, the next address is
    // 0x3FFF and the log is over.
    if(address >= end || end + 1 - address < sizeof(VeskHalCryptoKeySlotHeader)) return VeskHalCryptoStatusStorageFull;
    VeskHalCryptoKeySlotHeader header;
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_flash_read(address, &header, sizeof(header));
    if(status != VeskHalCryptoStatusOk) return status;
    // A type this firmware does not know cannot be handed out as a record (the flash may hold
    // anything a restored backup brought).
    if(header.magic_number != VESK_HAL_CRYPTO_KEY_SLOT_MAGIC || header.size > VESK_HAL_CRYPTO_KEY_DATA_SIZE ||
       header.type >= VeskHalCryptoKeyTypeMax) {
        return VeskHalCryptoStatusNotFound;
    }
    // From here on the block belongs to this function until it is stored in `*key_out`; the
    // failure path below has to free it.
    VeskHalCryptoKey* key = vesk_hal_crypto_key_alloc((VeskHalCryptoKeyType)header.type);
    if(header.size > 0) {
        status = vesk_hal_crypto_storage_flash_read(address + sizeof(header), key->data, header.size);
    }
    if(status == VeskHalCryptoStatusOk) {
        key->length = header.size;
        key->flags = (VeskHalCryptoKeyFlag)header.flags;
        // Clears what lies behind the valid bytes, so that the record handed out has zeros there.
        // The CRC does not need this, as its helper pads a copy of its own.
        memset(key->data + header.size, 0, VESK_HAL_CRYPTO_KEY_DATA_SIZE - header.size);
        if(vesk_hal_crypto_storage_crc(&header, key->data, key->length) != header.crc32) {
            VESK_LOG_E(TAG, "Error: Key CRC32 mismatch for read key\r\n");
            status = VeskHalCryptoStatusErrorCrc;
        }
    }
    if(status != VeskHalCryptoStatusOk) {
        vesk_hal_crypto_key_free(key);
        return status;
    }
    // Copied before the offset moves, so the slot names this record's header and not the next one.
    if(slot_out) {
        slot_out->header = header;
        slot_out->address = iter->address;
    }
    // Reached only on success. A caller that repeats the call after an error therefore meets the
    // same record again instead of skipping it.
    iter->address.offset += (uint32_t)sizeof(header) + header.size;
    *key_out = key;
    return VeskHalCryptoStatusOk;
}

// Reads no flash and holds no lock or memory, so an iterator needs no release and can simply be
// dropped at any point.
VeskHalCryptoKeyIter vesk_hal_crypto_key_iter_init(VeskHalCryptoPartition partition) {
    vesk_check(partition < VeskHalCryptoPartitionMax);
    VeskHalCryptoKeyIter iter;
    iter.address.partition = partition;
    iter.address.offset = 0;
    return iter;
}

VeskHalCryptoStatus vesk_hal_crypto_key_iter_get_and_advance(VeskHalCryptoKeyIter* iter, VeskHalCryptoKey** key_out,
                                                             VeskHalCryptoKeySlot* slot_out) {
    vesk_check(iter != NULL && key_out != NULL);
    vesk_check(iter->address.partition < VeskHalCryptoPartitionMax);
    return vesk_hal_crypto_storage_read_at(iter, key_out, slot_out);
}

VeskHalCryptoStatus vesk_hal_crypto_storage_read_ex(VeskHalCryptoKey** key_out, VeskHalCryptoKeySlot* slot,
                                                    VeskHalCryptoPartition partition, VeskHalCryptoKeyType type,
                                                    uint32_t id) {
    vesk_check(key_out != NULL);
    vesk_check(type < VeskHalCryptoKeyTypeMax);
    VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(partition);
    // Each pass that does not return moves on by at least the 28 header bytes, so the loop is
    // bounded. Records that do not match are also read in full and CRC-checked, then freed.
    for(;;) {
        VeskHalCryptoKey* key = NULL;
        VeskHalCryptoKeySlot found;
        VeskHalCryptoStatus status = vesk_hal_crypto_storage_read_at(&iter, &key, &found);
        // The read step reports the partition's end as StorageFull, which would mislead someone
        // searching. Its own NotFound, for erased flash, passes through the next line unchanged;
        // on both paths no record is held.
        if(status == VeskHalCryptoStatusStorageFull) return VeskHalCryptoStatusNotFound;
        if(status != VeskHalCryptoStatusOk) return status;
        if(found.header.id == id && found.header.type == type) {
            if(slot) *slot = found;
            *key_out = key;
            return VeskHalCryptoStatusOk;
        }
        vesk_hal_crypto_key_free(key);
    }
}

VeskHalCryptoStatus vesk_hal_crypto_storage_read(VeskHalCryptoKey** key_out, VeskHalCryptoPartition partition,
                                                 VeskHalCryptoKeyType type, uint32_t id) {
    return vesk_hal_crypto_storage_read_ex(key_out, NULL, partition, type, id);
}

VeskHalCryptoStatus vesk_hal_crypto_storage_wipe(VeskHalCryptoPartition partition) {
    vesk_check(partition < VeskHalCryptoPartitionMax);
    if(vesk_hal_crypto_storage_get_access_mode() != VeskHalCryptoStorageAccessModeReadWrite) {
        return VeskHalCryptoStatusErrorAccess;
    }
    // The same driver call as for writing, here with no data and the last argument 1, which asks
    // for an erase of the given length.
    sl_status_t status = sl_si91x_command_to_write_common_flash(vesk_hal_crypto_storage_partition_start(partition),
                                                                NULL,
                                                                vesk_hal_crypto_storage_partition_size(partition), 1);
    return status == SL_STATUS_OK ? VeskHalCryptoStatusOk : VeskHalCryptoStatusFail;
}

// The mode is an object of the NVM store, reached once the NVM service has opened it (the record
// "nvm"); the store's lock hooks serialise the access with every other user of the store.
VeskHalCryptoStorageAccessMode vesk_hal_crypto_storage_get_access_mode(void) {
    vesk_record_open(VESK_HAL_CRYPTO_STORAGE_NVM_RECORD);
    uint32_t value = 0;
    Ecode_t status = nvm3_readCounter(nvm3_defaultHandle, VESK_HAL_CRYPTO_STORAGE_ACCESS_MODE_NVM_KEY, &value);
    vesk_record_close(VESK_HAL_CRYPTO_STORAGE_NVM_RECORD);
    // `value` starts at 0, which is also ReadOnly, so the status must be tested as well; otherwise
    // a missing counter could be taken for read-only mode.
    if(status != ECODE_NVM3_OK || value >= VeskHalCryptoStorageAccessModeMax) {
        return VeskHalCryptoStorageAccessModeReadWrite;
    }
    return (VeskHalCryptoStorageAccessMode)value;
}

// Does not consult the current mode, so it can also lift read-only. Writes and wipes read the
// counter anew each time, so a change applies from the next one on.
VeskHalCryptoStatus vesk_hal_crypto_storage_set_access_mode(VeskHalCryptoStorageAccessMode mode) {
    vesk_check(mode < VeskHalCryptoStorageAccessModeMax);
    vesk_record_open(VESK_HAL_CRYPTO_STORAGE_NVM_RECORD);
    Ecode_t status = nvm3_writeCounter(nvm3_defaultHandle, VESK_HAL_CRYPTO_STORAGE_ACCESS_MODE_NVM_KEY, (uint32_t)mode);
    vesk_record_close(VESK_HAL_CRYPTO_STORAGE_NVM_RECORD);
    return status == ECODE_NVM3_OK ? VeskHalCryptoStatusOk : VeskHalCryptoStatusFail;
}
