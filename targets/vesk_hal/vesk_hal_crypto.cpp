/*
 * Turns key records into requests for the network processor's driver, or into volatile PSA keys
 * for the software operations, and maps driver failures to a status of its own. AES and signing go
 * init, any number of calls, deinit: init fills a request from the key record, and each call adds
 * only the data of that operation. Wrapping and the software operations build their request or PSA
 * key, use it and release it within one call. Wrapping and every later use of a wrapped key share
 * one IV. The software operations run under the platform lock.
 */
#include "targets/vesk_hal/vesk_hal_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "sl_si91x_aes.h"
#include "sl_si91x_ecdsa.h"
#include "sl_si91x_trng.h"
#include "sl_si91x_wrap.h"
#include "targets/vesk_hal/vesk_hal_crypto_platform.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "Crypto"

// The CBC IV of every wrapping and of every use of a wrapped key.
static const uint8_t vesk_hal_crypto_wrap_iv[SL_SI91X_IV_SIZE] = {'v', 'e', 's', 'k', '-', 'k', 'e', 'y',
                                                                  '-', 'w', 'r', 'a', 'p', '-', 'i', 'v'};
// Programmed into the random generator before every read.
static const uint32_t vesk_hal_crypto_trng_key[SL_SI91X_TRNG_KEY_WORDS] = {0x7A6F7262, 0x656C2D74, 0x726E672D,
                                                                            0x6B657931};

// Counts all reads, the first included: after ten that report not ready the caller gets
// DriverError.
#define VESK_HAL_CRYPTO_TRNG_READS 10u
// Larger than a key record's 996 bytes, so a request of, say, 1,200 bytes is still written and
// then refused as InvalidParameter; one beyond 2,048 fails in the writer and comes back as
// DriverError.
#define VESK_HAL_CRYPTO_CSR_BUFFER_SIZE 2048u
// PSA identifiers of the curve keys: an ECC key pair of the SECP-R1 family, ECDSA with SHA-256.
#define VESK_HAL_CRYPTO_PSA_KEY_TYPE PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1)
#define VESK_HAL_CRYPTO_PSA_ALGORITHM PSA_ALG_ECDSA(PSA_ALG_SHA_256)

// Pins the values the PSA macros expand to: headers that encode the key type or the algorithm
// differently fail the build here.
static_assert(VESK_HAL_CRYPTO_PSA_KEY_TYPE == 0x7112, "PSA key type of a SECP-R1 key pair");
static_assert(VESK_HAL_CRYPTO_PSA_ALGORITHM == 0x06000609, "PSA algorithm ECDSA with SHA-256");

// Only declared in the header, so callers can hold a handle but not reach the key bytes inside the
// request.
struct VeskHalCryptoAes {
    sl_si91x_aes_config_t request;
};

struct VeskHalCryptoEcdsaSign {
    sl_si91x_ecdsa_config_t request;
};

// Unwrapping must use the IV the key was wrapped with: under another one, CBC yields a different
// first 16 bytes. Changing the constant therefore makes blobs wrapped earlier decrypt to the wrong
// key.
static void vesk_hal_crypto_set_wrap_iv(sl_si91x_crypto_key_t* key) {
    key->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(key->wrap_iv, vesk_hal_crypto_wrap_iv, sizeof(key->wrap_iv));
}

// ---------------------------------------------------------------------------------------------
// AES

VeskHalCryptoStatus vesk_hal_crypto_aes_init(VeskHalCryptoAes** aes, VeskHalCryptoAesMode mode,
                                             const VeskHalCryptoKey* key) {
    // Builds a request that later encrypt calls reuse; its data fields start empty and are filled
    // per call. The key type is checked before the allocation, so a refusal leaves nothing to
    // free.
    vesk_check(aes != NULL && key != NULL);
    vesk_check(mode < VeskHalCryptoAesModeMax);
    // Indexed by VeskHalCryptoAesMode, so the order must follow the enum; the check above keeps
    // the index in range.
    static const uint8_t nwp_modes[VeskHalCryptoAesModeMax] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
    uint32_t key_size = 0;
    switch(key->type) {
    case VeskHalCryptoKeyTypeAes128: key_size = 16; break;
    case VeskHalCryptoKeyTypeAes192: key_size = 24; break;
    case VeskHalCryptoKeyTypeAes256: key_size = 32; break;
    default: return VeskHalCryptoStatusInvalidParameter;
    }
    VeskHalCryptoAes* handle = (VeskHalCryptoAes*)malloc(sizeof(VeskHalCryptoAes));
    sl_si91x_aes_config_t* request = &handle->request;
    request->aes_mode = nwp_modes[mode];
    request->encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    request->msg = NULL;
    request->msg_length = 0;
    request->iv = NULL;
    // Tells the network processor whether the key buffer holds the key itself or a blob that it
    // must unwrap first.
    request->key_config.key.key_type =
        vesk_hal_crypto_key_is_wrapped(key) ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    // The size of the key proper, taken from its type and not from the record's length: a wrapped
    // AES-128 key has a 32-byte blob as its data but still goes in as 16.
    request->key_config.key.key_size = key_size;
    request->key_config.key.key_slot = 0;
    vesk_hal_crypto_set_wrap_iv(&request->key_config.key);
    // Goes by the record's own length, so a wrapped key brings its blob, cut to what the request's
    // key buffer can hold.
    size_t length = key->length < sizeof(request->key_config.key_buffer) ? key->length
                                                                          : sizeof(request->key_config.key_buffer);
    memcpy(request->key_config.key_buffer, key->data, length);
    *aes = handle;
    return VeskHalCryptoStatusOk;
}

VeskHalCryptoStatus vesk_hal_crypto_aes_encrypt(VeskHalCryptoAes* handle, const uint8_t* iv, const uint8_t* input,
                                                uint16_t input_length, uint8_t* output) {
    // Puts this call's data into the handle's request and runs it. The handle changes during the
    // call, so two threads must not use the same one at once.
    vesk_check(handle != NULL && input != NULL && output != NULL);
    sl_si91x_aes_config_t* request = &handle->request;
    // 1,400 is not itself a multiple of 16, so the longest input accepted is 1,392 bytes (87
    // blocks). Nothing here pads: a length of 20 is refused.
    if(input_length % 16 != 0 || input_length > VESK_HAL_CRYPTO_AES_MAX_LENGTH ||
       (iv == NULL && request->aes_mode != SL_SI91X_AES_ECB)) {
        return VeskHalCryptoStatusInvalidParameter;
    }
    request->encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    request->msg = input;
    request->msg_length = input_length;
    request->iv = iv;
    sl_status_t status = sl_si91x_aes(request, output);
    // The input belongs to the caller and may be gone after this call, so the handle does not keep
    // its address.
    request->msg = NULL;
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "AES encryption failed, Error Code : 0x%08lX", (unsigned long)status);
        return VeskHalCryptoStatusDriverError;
    }
    return VeskHalCryptoStatusOk;
}

void vesk_hal_crypto_aes_deinit(VeskHalCryptoAes* handle) {
    vesk_check(handle != NULL);
    // free alone would leave the key copy in heap memory, so the zeroing has to come first.
    vesk_hal_crypto_zero(handle, sizeof(*handle));
    free(handle);
}

// ---------------------------------------------------------------------------------------------
// ECDSA

VeskHalCryptoStatus vesk_hal_crypto_ecdsa_sign_init(VeskHalCryptoEcdsaSign** handle_out, VeskHalCryptoEcdsaMode mode,
                                                    const VeskHalCryptoKey* key) {
    // Prepares a request for one key and one hash. The curve follows from the key type and is not
    // tied to the mode, so SHA-512 with a secp256r1 key is accepted here.
    vesk_check(handle_out != NULL && key != NULL);
    vesk_check(mode < VeskHalCryptoEcdsaModeMax);
    // Indexed by the ECDSA mode in enum order, like the AES table.
    static const uint8_t sha_modes[VeskHalCryptoEcdsaModeMax] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384,
                                                                 SL_SI91X_ECDSA_SHA_512};
    uint8_t curve = 0;
    if(key->type == VeskHalCryptoKeyTypeEcdsaPriv224) {
        curve = SL_SI91X_ECDSA_SECP224R1;
    } else if(key->type == VeskHalCryptoKeyTypeEcdsaPriv256) {
        curve = SL_SI91X_ECDSA_SECP256R1;
    } else {
        return VeskHalCryptoStatusInvalidParameter;
    }
    VeskHalCryptoEcdsaSign* handle = (VeskHalCryptoEcdsaSign*)malloc(sizeof(VeskHalCryptoEcdsaSign));
    sl_si91x_ecdsa_config_t* request = &handle->request;
    request->ecdsa_operation = SL_SI91X_GENERATE_ECC_SIGNATURE;
    request->curve_id = curve;
    request->sha_mode = sha_modes[mode];
    request->private_key = key->data;
    // The length is cast to one byte, so a larger value is capped at 255 instead of wrapping
    // round: 256 would otherwise become 0.
    request->private_key_length = (uint8_t)(key->length < 0xFF ? key->length : 0xFF);
    request->public_key = NULL;
    request->public_key_length = 0;
    request->signature_length = 0;
    request->message = NULL;
    request->message_length = 0;
    // For signing the key bytes are reached through private_key, so size and slot stay 0 here and
    // key_config only says whether and how the key is wrapped.
    request->key_config.key_size = 0;
    request->key_config.key_slot = 0;
    if(vesk_hal_crypto_key_is_wrapped(key)) {
        request->key_config.key_type = SL_SI91X_WRAPPED_KEY;
        // Replaces the record's length set above: the material is now the blob, 32 bytes for both
        // curves, although a plain secp224r1 key has 28.
        request->private_key_length = SL_SI91X_WRAP_BLOB_LENGTH;
        vesk_hal_crypto_set_wrap_iv(&request->key_config);
    } else {
        request->key_config.key_type = SL_SI91X_TRANSPARENT_KEY;
    }
    *handle_out = handle;
    return VeskHalCryptoStatusOk;
}

VeskHalCryptoStatus vesk_hal_crypto_ecdsa_sign(VeskHalCryptoEcdsaSign* handle, const uint8_t* input,
                                               uint16_t input_length, uint8_t* output, size_t* output_length) {
    // signature_length works both ways: before the driver call it is the room offered (300 goes in
    // as 255), after it the length of the signature. It is set anew each time because the previous
    // signature left its own length there. On failure *output_length stays untouched.
    vesk_check(handle != NULL && output != NULL && output_length != NULL);
    // An empty message is allowed, and only then may the pointer be null.
    vesk_check(input != NULL || input_length == 0);
    sl_si91x_ecdsa_config_t* request = &handle->request;
    vesk_check(request->private_key != NULL && request->private_key_length != 0);
    request->message = input;
    request->message_length = input_length;
    // The request carries the room in one byte.
    request->signature_length = (uint8_t)(*output_length < 0xFF ? *output_length : 0xFF);
    sl_status_t status = sl_si91x_ecdsa(request, output);
    request->message = NULL;
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to sign data, Error Code : 0x%08lX", (unsigned long)status);
        return VeskHalCryptoStatusDriverError;
    }
    *output_length = request->signature_length;
    return VeskHalCryptoStatusOk;
}

void vesk_hal_crypto_ecdsa_sign_deinit(VeskHalCryptoEcdsaSign* handle) {
    vesk_check(handle != NULL);
    // Clears the request, which holds just the key's address; the key record stays the caller's to
    // free.
    vesk_hal_crypto_zero(handle, sizeof(*handle));
    free(handle);
}

// ---------------------------------------------------------------------------------------------
// Key wrapping

static uint8_t vesk_hal_crypto_hmac_mode(VeskHalCryptoKeyType type) {
    // The NONE value doubles as "not an HMAC key": in the wrapping below it selects no padding and
    // the fixed blob length.
    switch(type) {
    case VeskHalCryptoKeyTypeHmacSha1: return SL_SI91X_WRAP_HMAC_SHA_1;
    case VeskHalCryptoKeyTypeHmacSha256: return SL_SI91X_WRAP_HMAC_SHA_256;
    case VeskHalCryptoKeyTypeHmacSha384: return SL_SI91X_WRAP_HMAC_SHA_384;
    case VeskHalCryptoKeyTypeHmacSha512: return SL_SI91X_WRAP_HMAC_SHA_512;
    default: return SL_SI91X_WRAP_HMAC_NONE;
    }
}

VeskHalCryptoStatus vesk_hal_crypto_wrap_key(const VeskHalCryptoKey* key, VeskHalCryptoKey** wrapped_key_out) {
    // Works on a heap request and a fresh record, leaving the source key unchanged. The new record
    // either goes to the caller on success or is freed here, so the output pointer is written on
    // the success path alone.
    vesk_check(key != NULL && wrapped_key_out != NULL);
    const uint8_t hmac = vesk_hal_crypto_hmac_mode(key->type);
    if(key->length > VESK_HAL_CRYPTO_WRAP_MAX_LENGTH || vesk_hal_crypto_key_is_wrapped(key)) {
        return VeskHalCryptoStatusInvalidParameter;
    }
    // The blob must fit the result record: an HMAC key grows to a multiple of 16 bytes, any other
    // key becomes one blob of 32 bytes, which holds no longer material.
    if(hmac != SL_SI91X_WRAP_HMAC_NONE ? ((key->length + 15u) & ~15u) > VESK_HAL_CRYPTO_KEY_DATA_SIZE
                                       : key->length > SL_SI91X_WRAP_BLOB_LENGTH) {
        // Refused are, for instance, an HMAC key of 993 bytes (rounded up to 1,008, more than 996)
        // and a 65-byte public key (more than 32). An HMAC key of 992 bytes still fits.
        return VeskHalCryptoStatusInvalidParameter;
    }
    sl_si91x_wrap_config_t* request = (sl_si91x_wrap_config_t*)malloc(sizeof(sl_si91x_wrap_config_t));
    request->key.key_type = SL_SI91X_TRANSPARENT_KEY;
    request->key.key_size = key->length;
    request->key.key_slot = 0;
    // Only HMAC keys ask for padding: one of 20 bytes takes up 32 once wrapped.
    request->padding = hmac != SL_SI91X_WRAP_HMAC_NONE ? SL_SI91X_WRAP_PADDING : SL_SI91X_WRAP_NO_PADDING;
    request->hmac_sha_mode = hmac;
    vesk_hal_crypto_set_wrap_iv(&request->key);
    memcpy(request->key_buffer, key->data, key->length);

    // The new record keeps the source's type, so the init functions that accept the plain key
    // accept the wrapped one too.
    VeskHalCryptoKey* wrapped = vesk_hal_crypto_key_alloc(key->type);
    sl_status_t status = sl_si91x_wrap(request, wrapped->data);
    VeskHalCryptoStatus result = VeskHalCryptoStatusOk;
    if(status == SL_STATUS_OK) {
        // Adds the Wrap bit and keeps the source's other flags.
        wrapped->flags = (VeskHalCryptoKeyFlag)(key->flags | VeskHalCryptoKeyFlagWrap);
        // For an HMAC key the length is read back from the request after the call, not taken from
        // key->length; other keys have the fixed blob length.
        wrapped->length = hmac != SL_SI91X_WRAP_HMAC_NONE ? (uint16_t)request->key.key_size : SL_SI91X_WRAP_BLOB_LENGTH;
        *wrapped_key_out = wrapped;
    } else {
        // Kept apart from driver errors and not logged, so a caller can tell missing support from
        // a failed attempt.
        if(status == SL_STATUS_SI91X_KEY_WRAP_NOT_SUPPORTED) {
            result = VeskHalCryptoStatusUnavailable;
        } else {
            VESK_LOG_E(TAG, "Failed to wrap key: 0x%08lX", (unsigned long)status);
            result = VeskHalCryptoStatusDriverError;
        }
        vesk_hal_crypto_key_free(wrapped);
    }
    // The request holds a copy of the plain key whatever the outcome, so both paths pass through
    // here.
    vesk_hal_crypto_zero(request, sizeof(*request));
    free(request);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Random numbers

VeskHalCryptoStatus vesk_hal_crypto_gen_random_buf(uint8_t* buf, size_t size) {
    // Three steps in a fixed order: check the entropy source, program the generator's key, read.
    // The first two run on every call, and a failure in either returns before the buffer is handed
    // to the driver.
    vesk_check(buf != NULL);
    vesk_check(size >= 1 && size <= VESK_HAL_CRYPTO_RANDOM_MAX_LENGTH);
    sl_status_t status = sl_si91x_trng_entropy();
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to check TRNG entropy: 0x%08lx\r\n", (unsigned long)status);
        return VeskHalCryptoStatusDriverError;
    }
    uint32_t key[SL_SI91X_TRNG_KEY_WORDS];
    // The driver gets a copy on the stack, so the constant table itself is never passed to it.
    memcpy(key, vesk_hal_crypto_trng_key, sizeof(key));
    status = sl_si91x_trng_program_key(key, SL_SI91X_TRNG_KEY_WORDS);
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to program TRNG key: 0x%08lx\r\n", (unsigned long)status);
        return VeskHalCryptoStatusDriverError;
    }
    // Only "not ready" earns another read, made at once without a delay; any other error ends the
    // loop on the spot. The tenth "not ready" leaves through the same break, so the log shows the
    // last status.
    for(uint32_t read = 1;; read++) {
        // The cast loses nothing, as the size is at most 1,024.
        status = sl_si91x_trng_get_random_num(buf, (uint16_t)size);
        if(status == SL_STATUS_OK) return VeskHalCryptoStatusOk;
        if(status != SL_STATUS_SI91X_TRNG_NOT_READY || read == VESK_HAL_CRYPTO_TRNG_READS) break;
    }
    VESK_LOG_E(TAG, "Failed to get random numbers: 0x%08lx\r\n", (unsigned long)status);
    return VeskHalCryptoStatusDriverError;
}

VeskHalCryptoStatus vesk_hal_crypto_gen_random_key(VeskHalCryptoKey** key_out, VeskHalCryptoKeyType type) {
    vesk_check(key_out != NULL);
    // Relies on the type order: the types up to EcdsaPriv256 have random sizes of 16 to 64 bytes
    // in the key table, which pass the size check of the buffer function. The later types have 0
    // there and would fail it.
    if(type > VeskHalCryptoKeyTypeEcdsaPriv256) return VeskHalCryptoStatusInvalidParameter;
    VeskHalCryptoKey* key = vesk_hal_crypto_key_alloc(type);
    key->length = vesk_hal_crypto_key_type_random_size(type);
    VeskHalCryptoStatus status = vesk_hal_crypto_gen_random_buf(key->data, key->length);
    if(status != VeskHalCryptoStatusOk) {
        vesk_hal_crypto_key_free(key);
        return status;
    }
    *key_out = key;
    return VeskHalCryptoStatusOk;
}

// ---------------------------------------------------------------------------------------------
// Software operations (PSA Crypto)

static bool vesk_hal_crypto_psa_init(void) {
    // PSA Crypto permits another initialization after a successful one, so each software operation
    // simply calls this and no flag is kept.
    psa_status_t status = psa_crypto_init();
    if(status != PSA_SUCCESS) {
        VESK_LOG_E(TAG, "PSA crypto library initialization failed with error: %ld", (long)status);
        return false;
    }
    VESK_LOG_D(TAG, "PSA crypto library initialization Success");
    return true;
}

static bool vesk_hal_crypto_psa_import(const VeskHalCryptoKey* priv_key, size_t bits, psa_key_usage_t usage,
                                       psa_key_id_t* id) {
    // Loads the private key into PSA, bound to one curve size, to ECDSA with SHA-256 and to the
    // given usage; PSA rejects uses outside these. The identifier counts only when this returns
    // true, and the caller must then destroy the key.
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, VESK_HAL_CRYPTO_PSA_KEY_TYPE);
    psa_set_key_bits(&attributes, bits);
    psa_set_key_algorithm(&attributes, VESK_HAL_CRYPTO_PSA_ALGORITHM);
    psa_set_key_usage_flags(&attributes, usage);
    // Keeps the imported key out of persistent storage; it still occupies PSA resources until it
    // is destroyed.
    psa_set_key_lifetime(&attributes, PSA_KEY_LIFETIME_VOLATILE);
    psa_status_t status = psa_import_key(&attributes, priv_key->data, priv_key->length, id);
    // Comes before the status check so that success and failure both release what the attributes
    // may hold.
    psa_reset_key_attributes(&attributes);
    if(status != PSA_SUCCESS) {
        VESK_LOG_E(TAG, "Import Key failed with error: status %ld", (long)status);
        return false;
    }
    VESK_LOG_D(TAG, "Import Key success");
    return true;
}

static bool vesk_hal_crypto_psa_destroy(psa_key_id_t id) {
    psa_status_t status = psa_destroy_key(id);
    if(status != PSA_SUCCESS) {
        VESK_LOG_E(TAG, "Destroy Key failed with error : %ld", (long)status);
        return false;
    }
    VESK_LOG_D(TAG, "Destroy Key Success");
    return true;
}

VeskHalCryptoStatus vesk_hal_crypto_gen_asymmetric_pub_key(const VeskHalCryptoKey* priv_key,
                                                           VeskHalCryptoKey** pub_key_out) {
    vesk_check(priv_key != NULL && pub_key_out != NULL);
    size_t bits = 0, expected = 0;
    VeskHalCryptoKeyType pub_type;
    if(priv_key->type == VeskHalCryptoKeyTypeEcdsaPriv224) {
        bits = 224;
        // The uncompressed point is one format byte and two 28-byte coordinates: 1 + 2 * 28 = 57.
        expected = 57;
        pub_type = VeskHalCryptoKeyTypeEcdsaPub224;
    } else if(priv_key->type == VeskHalCryptoKeyTypeEcdsaPriv256) {
        bits = 256;
        // Likewise 1 + 2 * 32 = 65.
        expected = 65;
        pub_type = VeskHalCryptoKeyTypeEcdsaPub256;
    } else {
        return VeskHalCryptoStatusInvalidParameter;
    }
    // A wrapped record holds the blob and not the private key, so software cannot derive the
    // public key from it.
    if(vesk_hal_crypto_key_is_wrapped(priv_key)) return VeskHalCryptoStatusInvalidParameter;

    // The refusals are all above this line; from here on there is no return before the unlock.
    vesk_hal_crypto_platform_lock();
    VeskHalCryptoKey* pub_key = vesk_hal_crypto_key_alloc(pub_type);
    bool ok = vesk_hal_crypto_psa_init();
    psa_key_id_t id = 0;
    // The import result is kept apart from `ok`, because an imported key must be destroyed even
    // when the export then fails.
    bool imported =
        ok && vesk_hal_crypto_psa_import(priv_key, bits, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, &id);
    ok = imported;
    if(ok) {
        size_t length = 0;
        psa_status_t status = psa_export_public_key(id, pub_key->data, sizeof(pub_key->data), &length);
        if(status != PSA_SUCCESS) {
            VESK_LOG_E(TAG, "Exporting a Public Key from Private key Failed with error: %ld", (long)status);
            ok = false;
        } else {
            VESK_LOG_D(TAG, "Export Public Key from Private Key Success");
            vesk_check(length == expected);
            pub_key->length = (uint16_t)length;
        }
    }
    // A failed destroy fails the whole call, even though the public key was exported; the record
    // is then freed below.
    if(imported && !vesk_hal_crypto_psa_destroy(id)) ok = false;
    vesk_hal_crypto_platform_unlock();
    if(!ok) {
        vesk_hal_crypto_key_free(pub_key);
        return VeskHalCryptoStatusDriverError;
    }
    *pub_key_out = pub_key;
    return VeskHalCryptoStatusOk;
}

VeskHalCryptoStatus vesk_hal_crypto_gen_csr_der_ecdsa256(const VeskHalCryptoKey* priv_key,
                                                         VeskHalCryptoKey** csr_der_key_out, const char* subject_name) {
    // Works in stages guarded by `imported` and `ret`, so after the first failure the rest is
    // skipped and control falls through to the common clean-up. The result starts as DriverError
    // and changes only once the DER is ready or proves too long.
    vesk_check(priv_key != NULL && csr_der_key_out != NULL && subject_name != NULL);
    if(priv_key->type != VeskHalCryptoKeyTypeEcdsaPriv256 || vesk_hal_crypto_key_is_wrapped(priv_key)) {
        return VeskHalCryptoStatusInvalidParameter;
    }
    vesk_hal_crypto_platform_lock();
    uint8_t* buffer = (uint8_t*)malloc(VESK_HAL_CRYPTO_CSR_BUFFER_SIZE);
    VeskHalCryptoStatus result = VeskHalCryptoStatusDriverError;
    mbedtls_x509write_csr csr;
    mbedtls_pk_context pk;
    // Both contexts are initialized before anything can fail, because the clean-up frees them on
    // every path.
    mbedtls_x509write_csr_init(&csr);
    mbedtls_pk_init(&pk);
    psa_key_id_t id = 0;
    // Signing a hash must be allowed too: Mbed TLS hashes the request itself and has PSA sign the
    // digest.
    bool imported = vesk_hal_crypto_psa_init() &&
                    vesk_hal_crypto_psa_import(priv_key, 256,
                                               PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH |
                                                   PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE,
                                               &id);
    int ret = 0;
    if(imported) {
        ret = mbedtls_x509write_csr_set_subject_name(&csr, subject_name);
        if(ret != 0) {
            VESK_LOG_E(TAG, "Failed to set subject name for CSR: %d", ret);
        } else {
            VESK_LOG_D(TAG, "Subject name set for CSR: %s", subject_name);
        }
    }
    if(imported && ret == 0) {
        mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
        // The context refers to the PSA key by its identifier and does not own it, so the key must
        // stay imported until the request is signed.
        ret = mbedtls_pk_setup_opaque(&pk, id);
        if(ret != 0) {
            VESK_LOG_E(TAG, "Failed to setup key context for CSR: %d", ret);
        } else {
            VESK_LOG_D(TAG, "Key context setup for CSR");
            // The writer keeps a pointer to `pk`, which must therefore stay valid until the DER is
            // written.
            mbedtls_x509write_csr_set_key(&csr, &pk);
        }
    }
    if(imported && ret == 0) {
        // No random source: the opaque key signs through PSA, which draws its own.
        ret = mbedtls_x509write_csr_der(&csr, buffer, VESK_HAL_CRYPTO_CSR_BUFFER_SIZE, NULL, NULL);
        // A negative value is an error code, any other the number of bytes written.
        if(ret < 0) {
            VESK_LOG_E(TAG, "Failed to generate CSR DER: %d", ret);
        } else if((size_t)ret > VESK_HAL_CRYPTO_KEY_DATA_SIZE) {
            VESK_LOG_E(TAG, "CSR DER of %d bytes does not fit a key record", ret);
            result = VeskHalCryptoStatusInvalidParameter;
        } else {
            VESK_LOG_D(TAG, "CSR DER generated successfully");
            // The writer places the request at the end of the buffer.
            VeskHalCryptoKey* csr_key = vesk_hal_crypto_key_alloc(VeskHalCryptoKeyTypeCsrDerEcdsa256);
            // A request of 300 bytes, for example, starts at offset 2,048 - 300 = 1,748.
            memcpy(csr_key->data, buffer + VESK_HAL_CRYPTO_CSR_BUFFER_SIZE - ret, (size_t)ret);
            csr_key->length = (uint16_t)ret;
            *csr_der_key_out = csr_key;
            result = VeskHalCryptoStatusOk;
        }
    }
    mbedtls_x509write_csr_free(&csr);
    mbedtls_pk_free(&pk);
    // Freeing the opaque context leaves the PSA key in place, so it is destroyed separately. A
    // failure here is logged but does not change the result, unlike in the public key export.
    if(imported) vesk_hal_crypto_psa_destroy(id);
    free(buffer);
    vesk_hal_crypto_platform_unlock();
    return result;
}
