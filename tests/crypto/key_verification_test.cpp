// The key verification: all 36 records and the five test AES keys make the enclave valid; a
// missing record, a duplicate or a wrong AES key make it invalid, each with its log line.
#include <gtest/gtest.h>

#include "applications/system/crypto_backup/crypto_backup_verify.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"

namespace {

const char* const kTag = "CryptoBackupVerify";

// The test profile's AES key `id` (0 to 4): byte j is (32 * id + j) XOR 0xA5.
std::vector<uint8_t> test_aes_key(uint32_t id) {
    std::vector<uint8_t> key(32);
    for(uint32_t j = 0; j < 32; j++) key[j] = uint8_t((32 * id + j) ^ 0xA5);
    return key;
}

void put(VeskHalCryptoKeyType type, uint32_t id, const std::vector<uint8_t>& data) {
    VeskHalCryptoKey* key = nullptr;
    ASSERT_EQ(vesk_hal_crypto_key_init_raw(&key, type, data.data(), data.size()), VeskHalCryptoStatusOk);
    ASSERT_EQ(vesk_hal_crypto_storage_write_ex(key, VeskHalCryptoPartitionMain, id, nullptr), VeskHalCryptoStatusOk);
    vesk_hal_crypto_key_free(key);
}

// The table's records with stand-in contents of each type's size, skipping `skip` (an index).
void provision(int skip = -1, bool wrong_aes = false) {
    for(uint32_t id = 0; id < 5; id++) {
        std::vector<uint8_t> key = test_aes_key(id);
        if(wrong_aes && id == 3) key[0] ^= 1;
        put(VeskHalCryptoKeyTypeAes256, id, key);
    }
    for(size_t i = 0; i < CRYPTO_BACKUP_VERIFY_KEY_SETUP_COUNT; i++) {
        if(int(i) == skip) continue;
        const CryptoBackupVerifyKeySetup& setup = crypto_backup_verify_key_setups[i];
        uint16_t size = vesk_hal_crypto_key_type_import_size(setup.key_type);
        put(setup.key_type, setup.key_id, std::vector<uint8_t>(size ? size : 100, uint8_t(i)));
    }
}

TEST(KeyVerification, TheCompleteSetIsValid) {
    StorageFlashes flashes;
    bool valid = false;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        EXPECT_FALSE(crypto_backup_verify_enclave()) << "an empty storage";
        provision();
        valid = crypto_backup_verify_enclave();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_TRUE(valid);
    EXPECT_EQ(count_of(result.log, " is missing."), 36u) << "the empty storage misses every entry";
}

TEST(KeyVerification, EveryMissingRecordIsLogged) {
    StorageFlashes flashes;
    bool valid = true;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        provision(21);  // MatterAttestation 0x02
        valid = crypto_backup_verify_enclave();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_FALSE(valid);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Key 0x02 of type 0x0D is missing.")), 1u) << result.log;
    EXPECT_EQ(count_of(result.log, " is missing."), 1u);
    EXPECT_EQ(result.log.find("AES key"), std::string::npos) << "the AES check runs only on a complete set";
}

// A second MatterSetup 0x02 can only come from a restored dump: written into User first, then
// copied into Main behind the set.
TEST(KeyVerification, ADuplicateIsNamedWithItsCount) {
    StorageFlashes flashes;
    bool valid = true;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        provision();
        VeskHalCryptoKey* copy = nullptr;
        ASSERT_EQ(vesk_hal_crypto_key_init_raw(&copy, VeskHalCryptoKeyTypeMatterSetup, (const uint8_t*)"dup", 3),
                  VeskHalCryptoStatusOk);
        VeskHalCryptoKeySlot slot{};
        ASSERT_EQ(vesk_hal_crypto_storage_write_ex(copy, VeskHalCryptoPartitionUser, 0x02, &slot), VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(copy);
        // Behind the last record of Main, byte for byte as a restore writes it.
        VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(VeskHalCryptoPartitionMain);
        VeskHalCryptoKey* key = nullptr;
        while(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, nullptr) == VeskHalCryptoStatusOk)
            vesk_hal_crypto_key_free(key);
        std::string image = sim_flash_image(flashes.nwp());
        sim_flash_program(flashes.nwp(), iter.address.offset, image.data() + 0x4000, 28 + 3);
        valid = crypto_backup_verify_enclave();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_FALSE(valid);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Key 0x02 of type 0x0E has 1 duplicates.")), 1u) << result.log;
}

TEST(KeyVerification, AWrongAesKeyIsACiphertextMismatch) {
    StorageFlashes flashes;
    bool valid = true;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        provision(-1, true);
        valid = crypto_backup_verify_enclave();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_FALSE(valid);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "AES key 0x03 ciphertext mismatch.")), 1u) << result.log;
    EXPECT_EQ(result.log.find("AES key 0x04"), std::string::npos) << "the check stops at the first failure";
}

}  // namespace
