/*
 * Checks the provisioned key storage in two passes. The first walks the records of the Main
 * partition once, tallies them against the presence table in a local array, and then judges the
 * tallies. The second loads five AES keys one by one, encrypts a fixed block with each and
 * compares the result with a stored ciphertext. The enclave check runs them in that order and goes
 * on to the AES pass only when the tally is right. The tables are constant and the tally is local,
 * so no state carries over from one call to the next.
 */
#include "applications/system/crypto_backup/crypto_backup_verify.h"

#include <string.h>

#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "vesk/core/vesk_log.h"

#define TAG "CryptoBackupVerify"

// A record is identified by type and id together, since an id repeats across types: 0x11 stands
// here under four of them. Each pair may appear only once, because the tally stops at the first
// match and a second copy would stay at zero and be reported missing. A new row needs the count
// constant raised with it; a count above the number of rows would leave zero-filled entries that
// are looked for as well.
const CryptoBackupVerifyKeySetup crypto_backup_verify_key_setups[CRYPTO_BACKUP_VERIFY_KEY_SETUP_COUNT] = {
    {VeskHalCryptoKeyTypeAes256, 0x05},
    {VeskHalCryptoKeyTypeAes256, 0x06},
    {VeskHalCryptoKeyTypeEcdsaPriv256, 0x00},
    {VeskHalCryptoKeyTypeEcdsaPriv256, 0x01},
    {VeskHalCryptoKeyTypeEcdsaPriv256, 0x02},
    {VeskHalCryptoKeyTypeEcdsaPriv256, 0x11},
    {VeskHalCryptoKeyTypeEcdsaPub256, 0x11},
    {VeskHalCryptoKeyTypeCsrDerEcdsa256, 0x11},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x00},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x01},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x02},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x03},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x04},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x10},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x11},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x14},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x15},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x16},
    {VeskHalCryptoKeyTypeCrtDerEcdsa256, 0x17},
    {VeskHalCryptoKeyTypeMatterAttestation, 0x00},
    {VeskHalCryptoKeyTypeMatterAttestation, 0x01},
    {VeskHalCryptoKeyTypeMatterAttestation, 0x02},
    {VeskHalCryptoKeyTypeMatterSetup, 0x00},
    {VeskHalCryptoKeyTypeMatterSetup, 0x01},
    {VeskHalCryptoKeyTypeMatterSetup, 0x02},
    {VeskHalCryptoKeyTypeMatterSetup, 0x03},
    {VeskHalCryptoKeyTypeMatterSetup, 0x04},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x00},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x01},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x02},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x03},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x04},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x05},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x06},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x07},
    {VeskHalCryptoKeyTypeMatterDeviceInfo, 0x08},
};

// "enclave-check-v1"
const uint8_t crypto_backup_verify_aes_input[16] = {'e', 'n', 'c', 'l', 'a', 'v', 'e', '-',
                                                    'c', 'h', 'e', 'c', 'k', '-', 'v', '1'};

// AES-256-ECB of the input block under the test profile's keys 0 to 4.
const CryptoBackupVerifyAesSetup crypto_backup_verify_aes_setups[CRYPTO_BACKUP_VERIFY_AES_SETUP_COUNT] = {
    {0x00, {0xf9, 0xdc, 0xc5, 0x50, 0xd2, 0x40, 0x5b, 0xa2, 0x92, 0xd1, 0xf7, 0x9b, 0xd1, 0xc3, 0x0b, 0xa2}},
    {0x01, {0x96, 0x5e, 0x70, 0x52, 0x0a, 0x9a, 0x1a, 0x5a, 0x57, 0x64, 0xef, 0xa7, 0xa6, 0x03, 0x91, 0x6a}},
    {0x02, {0x2d, 0xd1, 0x45, 0xc6, 0x86, 0x7b, 0x86, 0x86, 0x87, 0xe3, 0x12, 0xaf, 0xe9, 0x6b, 0xed, 0xfe}},
    {0x03, {0x72, 0x3c, 0x92, 0xfd, 0xea, 0x9b, 0x81, 0x06, 0xef, 0x2c, 0x65, 0x41, 0x21, 0x5a, 0xdd, 0xdc}},
    {0x04, {0xe1, 0x26, 0x60, 0x29, 0x40, 0x68, 0x25, 0x93, 0x7e, 0xec, 0xab, 0x51, 0x90, 0x0b, 0xa5, 0x20}},
};

bool crypto_backup_verify_keys(void) {
    uint8_t counts[CRYPTO_BACKUP_VERIFY_KEY_SETUP_COUNT] = {0};
    VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(VeskHalCryptoPartitionMain);
    for(;;) {
        VeskHalCryptoKey* key = NULL;
        VeskHalCryptoKeySlot slot;
        // Any status other than Ok ends the walk, so only the records returned up to that point
        // are counted.
        if(vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot) != VeskHalCryptoStatusOk) break;
        // The tally needs only the header in `slot`, so the key object is released at once, and no
        // later path has to free it.
        vesk_hal_crypto_key_free(key);
        for(size_t i = 0; i < CRYPTO_BACKUP_VERIFY_KEY_SETUP_COUNT; i++) {
            const CryptoBackupVerifyKeySetup* setup = &crypto_backup_verify_key_setups[i];
            // A record that matches no row is passed over without an error; AES ids 0 to 4 are
            // such records.
            if(setup->key_type == slot.header.type && setup->key_id == slot.header.id) {
                // The count stops at 255. A wrap to 0 would make a key with 256 records look
                // missing instead of duplicated.
                if(counts[i] < UINT8_MAX) counts[i]++;
                break;
            }
        }
    }
    // A bad entry clears the flag but does not end the loop, so one call logs every entry that is
    // wrong.
    bool complete = true;
    for(size_t i = 0; i < CRYPTO_BACKUP_VERIFY_KEY_SETUP_COUNT; i++) {
        const CryptoBackupVerifyKeySetup* setup = &crypto_backup_verify_key_setups[i];
        if(counts[i] == 0) {
            VESK_LOG_E(TAG, "Key 0x%02lX of type 0x%02X is missing.", (unsigned long)setup->key_id,
                       (unsigned)setup->key_type);
            complete = false;
        } else if(counts[i] > 1) {
            // The surplus is logged, not the total: three records of one key give "2 duplicates".
            VESK_LOG_E(TAG, "Key 0x%02lX of type 0x%02X has %hhu duplicates.", (unsigned long)setup->key_id,
                       (unsigned)setup->key_type, (unsigned char)(counts[i] - 1));
            complete = false;
        }
    }
    return complete;
}

bool crypto_backup_verify_aes(void) {
    for(size_t i = 0; i < CRYPTO_BACKUP_VERIFY_AES_SETUP_COUNT; i++) {
        const CryptoBackupVerifyAesSetup* setup = &crypto_backup_verify_aes_setups[i];
        const unsigned long id = (unsigned long)setup->key_id;
        VeskHalCryptoKey* key = NULL;
        if(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeAes256, setup->key_id) !=
           VeskHalCryptoStatusOk) {
            VESK_LOG_E(TAG, "AES key 0x%02lX read failed.", id);
            return false;
        }
        VeskHalCryptoAes* aes = NULL;
        VeskHalCryptoStatus status = vesk_hal_crypto_aes_init(&aes, VeskHalCryptoAesModeECB, key);
        // Freed before the status is looked at, so that the failure path releases the key too.
        // From here on the cipher context has to work without the key object.
        vesk_hal_crypto_key_free(key);
        if(status != VeskHalCryptoStatusOk) {
            VESK_LOG_E(TAG, "AES key 0x%02lX init failed.", id);
            return false;
        }
        uint8_t output[16];
        // The input is exactly one 16-byte block, so `output` is filled completely without
        // padding. ECB takes no initialisation vector, hence the NULL.
        status = vesk_hal_crypto_aes_encrypt(aes, NULL, crypto_backup_verify_aes_input,
                                             sizeof(crypto_backup_verify_aes_input), output);
        // The context is released before the status check, so a failed encryption and a mismatch
        // leave nothing allocated.
        vesk_hal_crypto_aes_deinit(aes);
        if(status != VeskHalCryptoStatusOk) {
            VESK_LOG_E(TAG, "AES key 0x%02lX encrypt failed.", id);
            return false;
        }
        if(memcmp(output, setup->expected_output, sizeof(output)) != 0) {
            VESK_LOG_E(TAG, "AES key 0x%02lX ciphertext mismatch.", id);
            return false;
        }
    }
    return true;
}

bool crypto_backup_verify_enclave(void) {
    return crypto_backup_verify_keys() && crypto_backup_verify_aes();
}
