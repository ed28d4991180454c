// Key storage: the record format and its CRC, the duplicate and free-space rules, the verified
// write, iteration over a damaged log, wiping and the read-only mode.
#include <gtest/gtest.h>
#include <string.h>

#include "sim/nwp/security/nwp_security_sim.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"
#include "nvm3_default.h"
#include "toolbox/crc32.h"

namespace {

// Drives the key storage through its public calls and checks the outcome three ways: by returned
// status, by the raw bytes of the simulated NWP flash, and by exact counts of log lines. The
// simulated flashes live outside the firmware run, so a test can read the image after the run
// ends, or start a second run on the same contents as after a restart. Inside a run the firmware
// must be brought up before any storage call. Damage is made by programming the flash behind the
// storage's back or by arming the simulator to fail its next command.
const char* const kTag = "VeskHalCryptoStorage";

// Joins four bytes, least significant first; the caller must leave at least four bytes from at.
// The uint8_t cast comes first because a plain char may be signed: 0xFF would widen to 0xFFFFFFFF
// and swamp the other bytes.
uint32_t get32(const std::string& image, size_t at) {
    return uint32_t(uint8_t(image[at])) | uint32_t(uint8_t(image[at + 1])) << 8 | uint32_t(uint8_t(image[at + 2])) << 16 |
           uint32_t(uint8_t(image[at + 3])) << 24;
}

// The standard CRC-32 (zlib's), computed here bit by bit, apart from the firmware's table.
uint32_t reference_crc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for(unsigned char c : bytes) {
        crc ^= c;
        // The bracket 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied exactly when a one is shifted out, without a branch.
        for(int i = 0; i < 8; i++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds a key from type, length and seed, stores it and frees it whatever the status, so a
// refused write leaks nothing. The seed sets the contents: tests vary it to tell records apart and
// repeat it to rebuild the expected data. A caller that does not need the record's place leaves
// slot null.
VeskHalCryptoStatus write(VeskHalCryptoKeyType type, size_t length, uint8_t seed, VeskHalCryptoPartition partition,
                          uint32_t id, VeskHalCryptoKeySlot* slot = nullptr) {
    VeskHalCryptoKey* key = storage_test_key(type, length, seed);
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_write_ex(key, partition, id, slot);
    vesk_hal_crypto_key_free(key);
    return status;
}

// Imports raw bytes at and around the permitted lengths. Fixed-size types take their exact length
// only, as AES-128 with 16 but not 15; the HMAC type takes up to 996 bytes, the most a record can
// hold; the certificate type may even be empty.
TEST(KeyRecord, ImportSizesAreChecked) {
    FwTestResult result = fw_test_run([] {
        struct Case {
            VeskHalCryptoKeyType type;
            size_t length;
            VeskHalCryptoStatus expected;
        };
        const Case cases[] = {
            {VeskHalCryptoKeyTypeAes128, 16, VeskHalCryptoStatusOk},
            {VeskHalCryptoKeyTypeAes128, 15, VeskHalCryptoStatusInvalidParameter},
            {VeskHalCryptoKeyTypeAes256, 32, VeskHalCryptoStatusOk},
            {VeskHalCryptoKeyTypeEcdsaPriv224, 28, VeskHalCryptoStatusOk},
            {VeskHalCryptoKeyTypeEcdsaPub256, 64, VeskHalCryptoStatusInvalidParameter},
            {VeskHalCryptoKeyTypeHmacSha256, 996, VeskHalCryptoStatusOk},
            {VeskHalCryptoKeyTypeHmacSha256, 997, VeskHalCryptoStatusInvalidParameter},
            {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0, VeskHalCryptoStatusOk},
        };
        // As long as the longest case, so that the 997-byte import has real bytes behind it even
        // if the length check were to let it through.
        std::vector<uint8_t> bytes(997, 0x5A);
        for(const Case& c : cases) {
            VeskHalCryptoKey* key = nullptr;
            EXPECT_EQ(vesk_hal_crypto_key_init_raw(&key, c.type, bytes.data(), c.length), c.expected)
                << c.type << " " << c.length;
            // A refused import leaves the pointer null, so there is nothing to inspect or free.
            if(key) {
                EXPECT_EQ(key->length, c.length);
                EXPECT_EQ(key->flags, VeskHalCryptoKeyFlagNone);
                EXPECT_FALSE(vesk_hal_crypto_key_is_wrapped(key));
                vesk_hal_crypto_key_free(key);
            }
        }
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// The first record lands at offset 0 with the header as stored, the next one right behind it.
TEST(KeyStorage, RecordsAreStoredBackToBackWithTheirHeaderAndCrc) {
    StorageFlashes flashes;
    VeskHalCryptoKeySlot first{}, second{};
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // A failed ASSERT returns from the lambda only; the checks after the run are still
        // reached.
        ASSERT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 1, VeskHalCryptoPartitionMain, 0x05, &first), VeskHalCryptoStatusOk);
        ASSERT_EQ(write(VeskHalCryptoKeyTypeCrtDerEcdsa256, 300, 2, VeskHalCryptoPartitionMain, 0x11, &second),
                  VeskHalCryptoStatusOk);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(first.address.offset, 0u);
    // The first record takes a 28-byte header and 16 data bytes, so the second starts at 44, with
    // no alignment or gap between them.
    EXPECT_EQ(second.address.offset, 28u + 16u);
    EXPECT_EQ(second.address.partition, VeskHalCryptoPartitionMain);

    std::string image = sim_flash_image(flashes.nwp());
    EXPECT_EQ(image.substr(0, 4), "RTSO") << "the magic 0x4F535452, least significant byte first";
    // One little-endian word covers two 16-bit fields: the lower half at offset 4 is the reserved
    // field, the upper half at offset 6 the size, 0x0010 = 16.
    EXPECT_EQ(get32(image, 4), 0x0010FFFFu) << "reserved 0xFFFF, then size 16";
    EXPECT_EQ(get32(image, 8), uint32_t(VeskHalCryptoKeyTypeAes128));
    EXPECT_EQ(get32(image, 12), 0u);
    EXPECT_EQ(get32(image, 16), 0x05u);
    EXPECT_EQ(get32(image, 20), 0xFFFFFFFFu);
    std::string data = image.substr(28, 16);
    // The CRC covers the header up to the CRC field and then a full 996-byte data area filled up
    // with zeros, whatever the key's length. Here that is 24 + 996 = 1020 bytes, though only 16
    // data bytes are in flash. Changing the padding would make every stored record fail its check.
    std::string padded = data + std::string(996 - 16, '\0');
    EXPECT_EQ(get32(image, 24), reference_crc(image.substr(0, 24) + padded));
    // The slot handed back to the writer carries the same CRC that went to flash.
    EXPECT_EQ(get32(image, 24), first.header.crc32);
    EXPECT_EQ(get32(image, 44 + 8), uint32_t(VeskHalCryptoKeyTypeCrtDerEcdsa256));
    // The second record ends at 44 + 28 + 300 = 372; the 28 bytes from there are where the next
    // header would go, and must still be erased for a further write to succeed.
    EXPECT_EQ(image.substr(44 + 28 + 300, 28), std::string(28, '\xFF')) << "erased behind the last record";
}

// A record is identified by partition, type and id together. Changing any one of the three makes a
// new record; the key's contents play no part, so the second write is refused even though its seed
// differs.
TEST(KeyStorage, DuplicatesAreRefusedPerPartition) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes256, 32, 1, VeskHalCryptoPartitionMain, 0x06), VeskHalCryptoStatusOk);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes256, 32, 2, VeskHalCryptoPartitionMain, 0x06),
                  VeskHalCryptoStatusDuplicate);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes256, 32, 3, VeskHalCryptoPartitionUser, 0x06), VeskHalCryptoStatusOk);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 4, VeskHalCryptoPartitionMain, 0x06), VeskHalCryptoStatusOk)
            << "another type under the same id";
        VeskHalCryptoKey* key = nullptr;
        ASSERT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeAes256, 0x06),
                  VeskHalCryptoStatusOk);
        // Rebuilt with seed 1, that of the first write; data from seed 2 here would mean that the
        // refused write had replaced the record.
        VeskHalCryptoKey* expected = storage_test_key(VeskHalCryptoKeyTypeAes256, 32, 1);
        EXPECT_EQ(memcmp(key->data, expected->data, 32), 0) << "the first record stays";
        vesk_hal_crypto_key_free(key);
        vesk_hal_crypto_key_free(expected);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Key with type 2 and id 0x00000006 already exists")), 1u)
        << result.log;
}

// A record may end one byte before the partition's last address at the latest.
TEST(KeyStorage, FreeSpaceRuleLeavesTheLastByteUnused) {
    StorageFlashes flashes;
    VeskHalCryptoKeySlot last{};
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // Three full records take 3 * (28 + 996) = 3072 bytes and leave 1024 of the User
        // partition's 4096.
        for(uint32_t id = 0; id < 3; id++)
            ASSERT_EQ(write(VeskHalCryptoKeyTypeMatterDeviceInfo, 996, uint8_t(id), VeskHalCryptoPartitionUser, id),
                      VeskHalCryptoStatusOk);
        // This record would need exactly the 1024 bytes left and so end on the partition's last
        // byte, 0x4FFF, which the rule keeps free.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeMatterDeviceInfo, 996, 9, VeskHalCryptoPartitionUser, 9),
                  VeskHalCryptoStatusStorageFull);
        // One data byte less ends the record at 0x4FFE, the last place permitted.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeMatterDeviceInfo, 995, 9, VeskHalCryptoPartitionUser, 9, &last),
                  VeskHalCryptoStatusOk);
        // Even a record without data needs its 28-byte header, and a single byte is left.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeMatterDeviceInfo, 0, 10, VeskHalCryptoPartitionUser, 10),
                  VeskHalCryptoStatusStorageFull);
        VeskHalCryptoKey* key = nullptr;
        ASSERT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionUser, VeskHalCryptoKeyTypeMatterDeviceInfo, 9),
                  VeskHalCryptoStatusOk);
        EXPECT_EQ(key->length, 995u);
        vesk_hal_crypto_key_free(key);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // The offset is relative to the partition, so its start in the flash, 0x4000, is added: 0x4000
    // + 3072 + 28 + 995 - 1 = 0x4FFE.
    EXPECT_EQ(0x4000u + last.address.offset + 28 + 995 - 1, 0x4FFEu);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Key exceeds storage limits")), 1u) << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "No free space for key storage")), 2u) << result.log;
}

// A partition whose last record ends closer to its end than a header's length: iteration and
// search end there as at the partition's end, without reading past it.
TEST(KeyStorage, NoRoomForAHeaderIsThePartitionsEnd) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        for(uint32_t id = 0; id < 3; id++)
            ASSERT_EQ(write(VeskHalCryptoKeyTypeMatterDeviceInfo, 996, uint8_t(id), VeskHalCryptoPartitionUser, id),
                      VeskHalCryptoStatusOk);
        // Ends at offset 4080: 15 bytes before the partition's last byte.
        ASSERT_EQ(write(VeskHalCryptoKeyTypeMatterDeviceInfo, 980, 3, VeskHalCryptoPartitionUser, 3),
                  VeskHalCryptoStatusOk);
        VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(VeskHalCryptoPartitionUser);
        // Declared outside the loop, because the status that ended the iteration is checked below.
        VeskHalCryptoStatus status;
        size_t records = 0;
        for(;;) {
            VeskHalCryptoKey* key = nullptr;
            status = vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, nullptr);
            if(status != VeskHalCryptoStatusOk) break;
            // Each key the iterator hands out belongs to the caller and must be freed.
            vesk_hal_crypto_key_free(key);
            records++;
        }
        EXPECT_EQ(records, 4u);
        // Running into the partition's end gives StorageFull, whereas an iteration that meets
        // erased flash gives NotFound. A caller that walks all records has to accept both as the
        // end.
        EXPECT_EQ(status, VeskHalCryptoStatusStorageFull);
        VeskHalCryptoKey* key = nullptr;
        // For a search by type and id the same end means that the key is not there, so it answers
        // NotFound rather than StorageFull.
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionUser, VeskHalCryptoKeyTypeAes128, 7),
                  VeskHalCryptoStatusNotFound);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 7, VeskHalCryptoPartitionUser, 7),
                  VeskHalCryptoStatusStorageFull);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, "Failed to read from NWP flash"), 0u) << result.log;
}

// A place that is not erased is refused; a write that does not read back is reported.
TEST(KeyStorage, WritesNeedCleanFlashAndAreVerified) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        ASSERT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 1, VeskHalCryptoPartitionMain, 1), VeskHalCryptoStatusOk);
        uint8_t dirt = 0x00;
        // Programming can only clear bits, so 0x00 is sure to change an erased byte. Byte 44 + 20
        // lies within the header of the next record, behind a magic that still reads as erased:
        // the log seems to end at 44, yet the place is not clean.
        sim_flash_program(flashes.nwp(), 44 + 20, &dirt, 1);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 2, VeskHalCryptoPartitionMain, 2), VeskHalCryptoStatusFail);
        // The other partition is not affected by the dirt in Main.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 2, VeskHalCryptoPartitionUser, 2), VeskHalCryptoStatusOk);
        // A write has to read the log first, so one failing read command is enough to stop it. The
        // simulator's status 0x10064 comes back in the log line checked below.
        nwp_security_sim_fail_next(NwpSimCommandFlashRead, 0x10064, 1);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 4, VeskHalCryptoPartitionUser, 4), VeskHalCryptoStatusFail);
        nwp_security_sim_fail_next(NwpSimCommandFlashWrite, 0x10064, 1);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 5, VeskHalCryptoPartitionUser, 5), VeskHalCryptoStatusFail);
        // Starts the last case from an empty partition, so that its result depends on the
        // corrupted write alone.
        EXPECT_EQ(vesk_hal_crypto_storage_wipe(VeskHalCryptoPartitionUser), VeskHalCryptoStatusOk);
        nwp_security_sim_corrupt_next_write();
        // The write command itself succeeds here and only the comparison with what was read back
        // fails; that has its own status, FailWrite, apart from the Fail of a refused command.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 3, VeskHalCryptoPartitionUser, 3), VeskHalCryptoStatusFailWrite);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Two writes stop before programming anything: the one that met the dirt and the one whose
    // read failed.
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to find a clean place for key storage: 1")), 2u)
        << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to write key\r\n")), 1u) << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to read from NWP flash: 0x00010064\r\n")), 1u);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to write to NWP flash: 0x00010064\r\n")), 1u);
}

// A corrupted data byte: the record reads with a CRC error, and so does any search that must
// pass it; records before it are still found.
TEST(KeyStorage, ACrcErrorHidesEverythingBehindIt) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        for(uint32_t id = 1; id <= 3; id++)
            ASSERT_EQ(write(VeskHalCryptoKeyTypeEcdsaPriv256, 32, uint8_t(id), VeskHalCryptoPartitionMain, id),
                      VeskHalCryptoStatusOk);
        uint8_t flip = 0x00;
        // Each record is 28 + 32 = 60 bytes, so they start at 0, 60 and 120. This clears the sixth
        // data byte of the second and leaves its header intact.
        sim_flash_program(flashes.nwp(), 60 + 28 + 5, &flip, 1);
        VeskHalCryptoKey* key = nullptr;
        const VeskHalCryptoKeyType type = VeskHalCryptoKeyTypeEcdsaPriv256;
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, type, 1), VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(key);
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, type, 2), VeskHalCryptoStatusErrorCrc);
        // Record 3 at 120 is undamaged, but the search has to pass the one at 60 and stops there
        // instead of skipping it.
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, type, 3), VeskHalCryptoStatusErrorCrc);

        VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(VeskHalCryptoPartitionMain);
        VeskHalCryptoKeySlot slot{};
        ASSERT_EQ(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot), VeskHalCryptoStatusOk);
        EXPECT_EQ(slot.header.id, 1u);
        vesk_hal_crypto_key_free(key);
        // Drops the freed pointer, so that the null check below shows that the failed call handed
        // out no key.
        key = nullptr;
        EXPECT_EQ(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot), VeskHalCryptoStatusErrorCrc);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(iter.address.offset, 60u) << "the iterator stays at the damaged record";
        // Nothing is appended behind it: no search could ever reach the new record.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 4, VeskHalCryptoPartitionMain, 4), VeskHalCryptoStatusErrorCrc);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // One line for each call that reached the damaged record: the reads of ids 2 and 3, the second
    // iterator step and the write.
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Error: Key CRC32 mismatch for read key\r\n")), 4u);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to find a clean place for key storage: 6")), 1u);
}

// What a damaged log or a restored dump may hold never stops the system.
TEST(KeyStorage, DamagedHeadersEndTheLog) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        ASSERT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 1, VeskHalCryptoPartitionMain, 1), VeskHalCryptoStatusOk);
        // A torn header behind it: two bytes of the magic.
        const uint8_t torn[2] = {0x52, 0x54};
        sim_flash_program(flashes.nwp(), 44, torn, 2);
        VeskHalCryptoKey* key = nullptr;
        VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(VeskHalCryptoPartitionMain);
        ASSERT_EQ(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, nullptr), VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(key);
        // A torn header ends the log for readers, just as erased flash does, so the records before
        // it stay usable.
        EXPECT_EQ(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, nullptr), VeskHalCryptoStatusNotFound);
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeAes128, 2),
                  VeskHalCryptoStatusNotFound);
        // For a writer the same spot is not free: its first two bytes are already programmed, and
        // a new header cannot be laid over them.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 2, VeskHalCryptoPartitionMain, 2), VeskHalCryptoStatusFail);

        // In User: a record of a type this firmware does not know, with a matching CRC.
        VeskHalCryptoKeySlotHeader header = {VESK_HAL_CRYPTO_KEY_SLOT_MAGIC, 0xFFFF, 4, 99, 0, 7, 0xFFFFFFFFu, 0};
        uint8_t padded[996] = {1, 2, 3, 4};
        // The second call continues from the first one's result, giving one CRC over the 24 header
        // bytes and the 996 padded data bytes. As it matches, the record can only be turned down
        // for its type, 99.
        header.crc32 = crc32_calc_buffer(crc32_calc_buffer(0, &header, 24), padded, sizeof(padded));
        sim_flash_program(flashes.nwp(), 0x4000, &header, sizeof(header));
        // Only the 4 bytes named by the size are stored; the zero padding exists in the CRC alone.
        sim_flash_program(flashes.nwp(), 0x4000 + 28, padded, 4);
        iter = vesk_hal_crypto_key_iter_init(VeskHalCryptoPartitionUser);
        EXPECT_EQ(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, nullptr), VeskHalCryptoStatusNotFound);
        // A size beyond a record's data.
        VeskHalCryptoKeySlotHeader big = {VESK_HAL_CRYPTO_KEY_SLOT_MAGIC, 0xFFFF, 997, 0, 0, 1, 0xFFFFFFFFu, 0};
        // Needed before the next header: programming cannot set back to one the bits that the
        // previous header cleared.
        EXPECT_EQ(vesk_hal_crypto_storage_wipe(VeskHalCryptoPartitionUser), VeskHalCryptoStatusOk);
        sim_flash_program(flashes.nwp(), 0x4000, &big, sizeof(big));
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionUser, VeskHalCryptoKeyTypeAes128, 1),
                  VeskHalCryptoStatusNotFound);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Offset 0x2C is 44, right behind the first record. The iteration, the read and the write all
    // meet the torn header there, yet the line is expected just once.
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Damaged record header at offset 0x0000002c")), 1u) << result.log;
}

// Erased flash has no magic, so both the search and the iterator end at offset 0 with NotFound.
// Looking for id 0 shows that zero is an ordinary id which does not match an empty place.
TEST(KeyStorage, ErasedPartitionsHoldNothing) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        VeskHalCryptoKey* key = nullptr;
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeAes128, 0),
                  VeskHalCryptoStatusNotFound);
        VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(VeskHalCryptoPartitionUser);
        EXPECT_EQ(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, nullptr), VeskHalCryptoStatusNotFound);
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// Wiping empties one partition whole; the other keeps its records.
TEST(KeyStorage, WipeEmptiesOnePartition) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        ASSERT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 1, VeskHalCryptoPartitionMain, 1), VeskHalCryptoStatusOk);
        // Same type and id as in Main, so that only the partition tells the two records apart in
        // the reads below.
        ASSERT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 2, VeskHalCryptoPartitionUser, 1), VeskHalCryptoStatusOk);
        EXPECT_EQ(vesk_hal_crypto_storage_wipe(VeskHalCryptoPartitionMain), VeskHalCryptoStatusOk);
        // Makes the erase command fail: the wipe must report it, and the record in User must still
        // be readable.
        nwp_security_sim_fail_next(NwpSimCommandFlashErase, 0x10064, 1);
        EXPECT_EQ(vesk_hal_crypto_storage_wipe(VeskHalCryptoPartitionUser), VeskHalCryptoStatusFail);
        VeskHalCryptoKey* key = nullptr;
        EXPECT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeAes128, 1),
                  VeskHalCryptoStatusNotFound);
        ASSERT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionUser, VeskHalCryptoKeyTypeAes128, 1),
                  VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(key);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    std::string image = sim_flash_image(flashes.nwp());
    // Main spans the first 0x4000 bytes. All of them are compared, not just the place of the one
    // record, since later writes need every byte erased.
    EXPECT_EQ(image.substr(0, 0x4000), std::string(0x4000, '\xFF'));
    EXPECT_EQ(image.substr(0x4000, 4), "RTSO");
}

// Read-only mode refuses writes and wipes, not reads, and lasts across a restart; a missing or
// unknown stored value counts as read-write.
TEST(KeyStorage, ReadOnlyModeIsKeptInTheNvmStore) {
    StorageFlashes flashes;
    FwTestResult first = fw_test_run([&] {
        storage_test_firmware_up();
        // Nothing has been stored yet, so this is the default for a missing value.
        EXPECT_EQ(vesk_hal_crypto_storage_get_access_mode(), VeskHalCryptoStorageAccessModeReadWrite);
        ASSERT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 1, VeskHalCryptoPartitionMain, 1), VeskHalCryptoStatusOk);
        EXPECT_EQ(vesk_hal_crypto_storage_set_access_mode(VeskHalCryptoStorageAccessModeReadOnly), VeskHalCryptoStatusOk);
    });
    ASSERT_FALSE(first.crashed) << first.log;
    // A second firmware run on the same flashes stands for the restart: the mode and the first key
    // can only come from what the first run stored.
    FwTestResult second = fw_test_run([&] {
        storage_test_firmware_up();
        EXPECT_EQ(vesk_hal_crypto_storage_get_access_mode(), VeskHalCryptoStorageAccessModeReadOnly);
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 2, VeskHalCryptoPartitionMain, 2), VeskHalCryptoStatusErrorAccess);
        EXPECT_EQ(vesk_hal_crypto_storage_wipe(VeskHalCryptoPartitionMain), VeskHalCryptoStatusErrorAccess);
        VeskHalCryptoKey* key = nullptr;
        ASSERT_EQ(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeAes128, 1),
                  VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(key);
        // Puts 7, which is no known mode, straight into the store, past the setter. The next call
        // already answers ReadWrite, so the mode is taken from the store when asked and not only
        // at boot.
        EXPECT_EQ(nvm3_writeCounter(nvm3_defaultHandle, VESK_HAL_CRYPTO_STORAGE_ACCESS_MODE_NVM_KEY, 7), ECODE_NVM3_OK);
        EXPECT_EQ(vesk_hal_crypto_storage_get_access_mode(), VeskHalCryptoStorageAccessModeReadWrite);
        // The write refused above now succeeds under the same type and id, so the refusal left no
        // record behind.
        EXPECT_EQ(write(VeskHalCryptoKeyTypeAes128, 16, 2, VeskHalCryptoPartitionMain, 2), VeskHalCryptoStatusOk);
    });
    ASSERT_FALSE(second.crashed) << second.log;
    EXPECT_EQ(second.log.find("[E][VeskHalCryptoStorage]"), std::string::npos) << "ErrorAccess logs nothing";
}

}  // namespace
