/*
 * Allocates, fills and clears the fixed-size key records that the crypto engine works on. A new
 * record starts with no flags, length 0 and undefined data; whoever fills the data also sets the
 * length, and the free function wipes the data before releasing the memory. One table, indexed by
 * key type, gives the lengths for import and for random generation.
 */
#include "targets/vesk_hal/vesk_hal_crypto_key.h"

#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"

// A zero import_size means that no fixed length is demanded; a zero random_size marks a type with
// no size for random generation.
typedef struct {
    uint16_t import_size;
    uint16_t random_size;
} VeskHalCryptoKeyTypeInfo;

// In type order.
static const VeskHalCryptoKeyTypeInfo vesk_hal_crypto_key_types[VeskHalCryptoKeyTypeMax] = {
    {16, 16},  // Aes128
    {24, 24},  // Aes192
    {32, 32},  // Aes256
    {0, 20},  // HmacSha1
    {0, 32},  // HmacSha256
    {0, 48},  // HmacSha384
    {0, 64},  // HmacSha512
    {28, 28},  // EcdsaPriv224
    {32, 32},  // EcdsaPriv256
    {57, 0},  // EcdsaPub224
    {65, 0},  // EcdsaPub256
    {0, 0},  // CsrDerEcdsa256
    {0, 0},  // CrtDerEcdsa256
    {0, 0},  // MatterAttestation
    {0, 0},  // MatterSetup
    {0, 0},  // MatterDeviceInfo
};

uint16_t vesk_hal_crypto_key_type_import_size(VeskHalCryptoKeyType type) {
    vesk_check(type < VeskHalCryptoKeyTypeMax);
    return vesk_hal_crypto_key_types[type].import_size;
}

uint16_t vesk_hal_crypto_key_type_random_size(VeskHalCryptoKeyType type) {
    vesk_check(type < VeskHalCryptoKeyTypeMax);
    return vesk_hal_crypto_key_types[type].random_size;
}

void vesk_hal_crypto_zero(void* data, size_t size) {
    // Writing through volatile keeps the compiler from dropping the loop as dead stores.
    volatile uint8_t* bytes = (volatile uint8_t*)data;
    for(size_t i = 0; i < size; i++) bytes[i] = 0;
    // The block is about to be freed: tell the compiler that the zeros are read after all.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

VeskHalCryptoKey* vesk_hal_crypto_key_alloc(VeskHalCryptoKeyType type) {
    vesk_check(type < VeskHalCryptoKeyTypeMax);
    VeskHalCryptoKey* key = (VeskHalCryptoKey*)malloc(sizeof(VeskHalCryptoKey));
    key->type = type;
    key->flags = VeskHalCryptoKeyFlagNone;
    key->length = 0;
    return key;
}

VeskHalCryptoStatus vesk_hal_crypto_key_init_raw(VeskHalCryptoKey** out_key, VeskHalCryptoKeyType type,
                                                 const uint8_t* data, size_t length) {
    vesk_check(out_key != NULL);
    vesk_check(type < VeskHalCryptoKeyTypeMax);
    vesk_check(data != NULL || length == 0);
    uint16_t import_size = vesk_hal_crypto_key_types[type].import_size;
    // An AES-128 key must bring exactly 16 bytes, while an HMAC key may have any length from 0 to
    // the record's capacity.
    if(length > VESK_HAL_CRYPTO_KEY_DATA_SIZE || (import_size != 0 && length != import_size)) {
        return VeskHalCryptoStatusInvalidParameter;
    }
    VeskHalCryptoKey* key = vesk_hal_crypto_key_alloc(type);
    if(length) memcpy(key->data, data, length);
    key->length = (uint16_t)length;
    *out_key = key;
    return VeskHalCryptoStatusOk;
}

void vesk_hal_crypto_key_free(VeskHalCryptoKey* key) {
    vesk_check(key != NULL);
    // Wipes the whole array, not just `length` bytes: a failed operation may have written data
    // while the length was still 0.
    vesk_hal_crypto_zero(key->data, sizeof(key->data));
    free(key);
}

bool vesk_hal_crypto_key_is_wrapped(const VeskHalCryptoKey* key) {
    vesk_check(key != NULL);
    return (key->flags & VeskHalCryptoKeyFlagWrap) != 0;
}
