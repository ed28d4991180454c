// The key verification: whether the key storage holds the complete, intact set of provisioned
// keys. Every record of the presence table must be in the Main partition exactly once, and the
// five AES-256 keys with ids 0 to 4 of the Main partition (records beside the table's 36) must
// still encrypt a known block to their known ciphertexts.
//
// TEST VALUES: the input block and the expected ciphertexts below belong to the test profile
// that `zorbel-host provision` writes (its five AES keys are fixed test keys, listed in the
// README). A device provisioned for production needs its own constants here.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "targets/vesk_hal/vesk_hal_crypto_key.h"

typedef struct {
    VeskHalCryptoKeyType key_type;
    uint32_t key_id;
} CryptoBackupVerifyKeySetup;

typedef struct {
    uint32_t key_id;
    uint8_t expected_output[16];
} CryptoBackupVerifyAesSetup;

#define CRYPTO_BACKUP_VERIFY_KEY_SETUP_COUNT 36u
#define CRYPTO_BACKUP_VERIFY_AES_SETUP_COUNT 5u

extern const CryptoBackupVerifyKeySetup crypto_backup_verify_key_setups[CRYPTO_BACKUP_VERIFY_KEY_SETUP_COUNT];
extern const uint8_t crypto_backup_verify_aes_input[16];
extern const CryptoBackupVerifyAesSetup crypto_backup_verify_aes_setups[CRYPTO_BACKUP_VERIFY_AES_SETUP_COUNT];

// crypto_backup_verify_keys() and, only when that holds, crypto_backup_verify_aes(). Reads the
// storage afresh each time and never changes it; failures are logged (tag "CryptoBackupVerify").
bool crypto_backup_verify_enclave(void);
// Every table entry counted exactly once; every missing and duplicated entry is logged.
bool crypto_backup_verify_keys(void);
// The five known answers, stopping at the first failure.
bool crypto_backup_verify_aes(void);
