// The crypto engine: the operations on key records that the system needs.
//
// AES (CBC, ECB, CTR), ECDSA signing and key wrapping run on the network processor; random bytes
// and random keys come from its true random number generator; the public key of a private key
// and a certificate signing request are computed here in software (Mbed TLS through its PSA
// Crypto interface). A wrapped key (flag Wrap) is usable only by the network processor's
// operations; the software operations refuse it.
//
// Null handles, keys or buffers are programming errors (runtime checks). Every record handed out
// belongs to the caller (vesk_hal_crypto_key_free). On failure no output pointer is set.
// The engine keeps no state between calls apart from the handles its callers hold.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "targets/vesk_hal/vesk_hal_crypto_key.h"

typedef enum : uint8_t {
    VeskHalCryptoAesModeCBC = 0,
    VeskHalCryptoAesModeECB = 1,
    VeskHalCryptoAesModeCTR = 2,
    VeskHalCryptoAesModeMax = 3,
} VeskHalCryptoAesMode;

typedef enum : uint8_t {
    VeskHalCryptoEcdsaModeSha256 = 0,
    VeskHalCryptoEcdsaModeSha384 = 1,
    VeskHalCryptoEcdsaModeSha512 = 2,
    VeskHalCryptoEcdsaModeMax = 3,
} VeskHalCryptoEcdsaMode;

// One prepared AES request, holding a copy of the key bytes.
typedef struct VeskHalCryptoAes VeskHalCryptoAes;
// One prepared ECDSA request. It refers to the key record's data: the record must stay alive
// until the handle is released.
typedef struct VeskHalCryptoEcdsaSign VeskHalCryptoEcdsaSign;

// The most bytes one AES request encrypts (a multiple of 16 up to this).
#define VESK_HAL_CRYPTO_AES_MAX_LENGTH 1400u
// The most bytes a key may have to be wrapped.
#define VESK_HAL_CRYPTO_WRAP_MAX_LENGTH 1400u
// The longest DER signature of secp256r1.
#define VESK_HAL_CRYPTO_ECDSA_SIGNATURE_MAX_LENGTH 72u
#define VESK_HAL_CRYPTO_RANDOM_MAX_LENGTH 1024u

// The key must be AES-128, -192 or -256 (wrapped or not), else InvalidParameter.
VeskHalCryptoStatus vesk_hal_crypto_aes_init(VeskHalCryptoAes** aes, VeskHalCryptoAesMode mode,
                                             const VeskHalCryptoKey* key);
// Encrypts `input_length` bytes (a multiple of 16, at most 1,400) into `output`. `iv` (16 bytes)
// is needed unless the mode is ECB. Any number of times per handle.
VeskHalCryptoStatus vesk_hal_crypto_aes_encrypt(VeskHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                                uint16_t input_length, uint8_t* output);
// Zeroes the key copy, then frees the handle.
void vesk_hal_crypto_aes_deinit(VeskHalCryptoAes* handle);

// The key must be EcdsaPriv224 or EcdsaPriv256 (wrapped or not), else InvalidParameter.
VeskHalCryptoStatus vesk_hal_crypto_ecdsa_sign_init(VeskHalCryptoEcdsaSign** handle_out, VeskHalCryptoEcdsaMode mode,
                                                    const VeskHalCryptoKey* key);
// Signs the message (the network processor hashes it). On entry *output_length is the room at
// `output`; on success the length of the DER signature written.
VeskHalCryptoStatus vesk_hal_crypto_ecdsa_sign(VeskHalCryptoEcdsaSign* handle, const uint8_t* input,
                                               uint16_t input_length, uint8_t* output, size_t* output_length);
void vesk_hal_crypto_ecdsa_sign_deinit(VeskHalCryptoEcdsaSign* handle);

// Wraps the key with the network processor's internal key. InvalidParameter for a key that is
// wrapped already, longer than 1,400 bytes, or whose wrapped blob would not fit a record;
// Unavailable when the network processor does not offer wrapping.
VeskHalCryptoStatus vesk_hal_crypto_wrap_key(const VeskHalCryptoKey* key, VeskHalCryptoKey** wrapped_key_out);

// `size` random bytes, 1 to 1,024.
VeskHalCryptoStatus vesk_hal_crypto_gen_random_buf(uint8_t* buf, size_t size);
// A random key of type Aes128 to EcdsaPriv256, else InvalidParameter.
VeskHalCryptoStatus vesk_hal_crypto_gen_random_key(VeskHalCryptoKey** key_out, VeskHalCryptoKeyType type);

// EcdsaPub224 or EcdsaPub256 (the uncompressed point) of a plain EcdsaPriv224/256 key.
VeskHalCryptoStatus vesk_hal_crypto_gen_asymmetric_pub_key(const VeskHalCryptoKey* priv_key,
                                                           VeskHalCryptoKey** pub_key_out);
// A DER certificate signing request (SHA-256 with ECDSA) for a plain EcdsaPriv256 key, with the
// subject in Mbed TLS's X.509 string form ("CN=Device, O=Org, C=US"). A request that would not
// fit a key record (996 bytes) is refused with InvalidParameter.
VeskHalCryptoStatus vesk_hal_crypto_gen_csr_der_ecdsa256(const VeskHalCryptoKey* priv_key,
                                                         VeskHalCryptoKey** csr_der_key_out, const char* subject_name);
