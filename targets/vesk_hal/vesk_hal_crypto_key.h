// Key records: the one form in which keys, certificates, certificate requests and Matter items
// pass through the firmware, and the status codes of key storage and the crypto engine.
//
// A record is always one heap block of 1,008 bytes. It belongs to whoever received it from an
// allocating call (vesk_hal_crypto_key_init_raw, a storage read, an iterator step, a generator
// of the crypto engine) and is given back with vesk_hal_crypto_key_free, which overwrites the data
// with zeros first, in a way the compiler cannot leave out.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef enum : uint32_t {
    VeskHalCryptoKeyTypeAes128 = 0,
    VeskHalCryptoKeyTypeAes192 = 1,
    VeskHalCryptoKeyTypeAes256 = 2,
    VeskHalCryptoKeyTypeHmacSha1 = 3,
    VeskHalCryptoKeyTypeHmacSha256 = 4,
    VeskHalCryptoKeyTypeHmacSha384 = 5,
    VeskHalCryptoKeyTypeHmacSha512 = 6,
    VeskHalCryptoKeyTypeEcdsaPriv224 = 7,  // secp224r1 private scalar, big-endian
    VeskHalCryptoKeyTypeEcdsaPriv256 = 8,  // secp256r1 private scalar, big-endian
    VeskHalCryptoKeyTypeEcdsaPub224 = 9,   // uncompressed point 0x04, X, Y
    VeskHalCryptoKeyTypeEcdsaPub256 = 10,
    VeskHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    VeskHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    VeskHalCryptoKeyTypeMatterAttestation = 13,
    VeskHalCryptoKeyTypeMatterSetup = 14,
    VeskHalCryptoKeyTypeMatterDeviceInfo = 15,
    VeskHalCryptoKeyTypeMax = 16,
} VeskHalCryptoKeyType;

typedef enum : uint32_t {
    VeskHalCryptoKeyFlagNone = 0,
    // The data is a blob wrapped by the network processor with its internal key, usable only by
    // the network processor's operations.
    VeskHalCryptoKeyFlagWrap = 1,
    VeskHalCryptoKeyFlagMax = 2,
} VeskHalCryptoKeyFlag;

typedef enum : uint8_t {
    VeskHalCryptoStatusOk = 0,
    VeskHalCryptoStatusFail = 1,               // flash access failed, or the place for a record is not clean
    VeskHalCryptoStatusFailWrite = 2,          // a written record did not read back identically
    VeskHalCryptoStatusStorageFull = 3,        // no room left in the partition / the scan ran past its end
    VeskHalCryptoStatusDuplicate = 4,          // a record of that type and id exists already
    VeskHalCryptoStatusNotFound = 5,
    VeskHalCryptoStatusErrorCrc = 6,           // a record's CRC did not match
    VeskHalCryptoStatusUnavailable = 7,        // the network processor does not offer the operation
    VeskHalCryptoStatusInvalidParameter = 8,   // wrong key type, length or flags for the operation
    VeskHalCryptoStatusDriverError = 9,        // the network processor or the crypto library failed
    VeskHalCryptoStatusErrorAccess = 10,       // storage is in read-only mode
    VeskHalCryptoStatusMax = 11,
} VeskHalCryptoStatus;

#define VESK_HAL_CRYPTO_KEY_DATA_SIZE 996u

typedef struct {
    VeskHalCryptoKeyType type;
    VeskHalCryptoKeyFlag flags;
    uint16_t length;  // valid bytes in data
    uint8_t data[VESK_HAL_CRYPTO_KEY_DATA_SIZE];
} VeskHalCryptoKey;

static_assert(sizeof(VeskHalCryptoKey) == 1008, "a key record is one block of 1,008 bytes");

// The exact length a type takes on import, 0 for any length up to the data size.
uint16_t vesk_hal_crypto_key_type_import_size(VeskHalCryptoKeyType type);
// The length of a random key of the type, 0 for types that are not generated.
uint16_t vesk_hal_crypto_key_type_random_size(VeskHalCryptoKeyType type);

// A record of `type` with flags None holding a copy of `length` bytes. InvalidParameter when the
// type has a fixed import size and `length` differs, or when `length` exceeds the data size.
// A type above the last one stops the system.
VeskHalCryptoStatus vesk_hal_crypto_key_init_raw(VeskHalCryptoKey** out_key, VeskHalCryptoKeyType type,
                                                 const uint8_t* data, size_t length);
// An empty record (length 0, flags None) of `type`, for the crypto engine's results.
VeskHalCryptoKey* vesk_hal_crypto_key_alloc(VeskHalCryptoKeyType type);
// Zeroes the data explicitly, then frees. The key must not be null.
void vesk_hal_crypto_key_free(VeskHalCryptoKey* key);
bool vesk_hal_crypto_key_is_wrapped(const VeskHalCryptoKey* key);

// Overwrites `size` bytes with zeros in a way the compiler keeps, for every buffer that held
// key material.
void vesk_hal_crypto_zero(void* data, size_t size);
