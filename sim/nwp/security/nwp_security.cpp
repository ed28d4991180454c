// The network processor's security commands: common flash, AES, ECDSA, key wrapping and the
// random generator, done with the host's OpenSSL (libcrypto), so that they are an implementation
// independent of the firmware's own Mbed TLS.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <mutex>
#include <vector>

#include "sim/nwp/security/nwp_security_sim.h"
#include "sl_si91x_aes.h"
#include "sl_si91x_driver.h"
#include "sl_si91x_ecdsa.h"
#include "sl_si91x_mbr.h"
#include "sl_si91x_trng.h"
#include "sl_si91x_wrap.h"

namespace {

// The length selects AES-256 in aes_run and is also the exact size load_or_make_key demands of the
// key file. Another value makes existing key files fail to load, and one other than 16, 24 or 32
// makes aes_run refuse every wrap and unwrap.
constexpr size_t kWrapKeySize = 32;
// Index of the variant byte in the boot record; it must stay below SL_SI91X_MBR_SIZE, since
// reset() writes there unchecked.
constexpr size_t kMbrVariantOffset = 404;

// The boot record is read in place by the application core, so it lives apart from the lock of
// the commands; it changes only while no firmware runs (tests set it up before a boot).
struct Mbr {
    uint8_t bytes[SL_SI91X_MBR_SIZE];
    Mbr() { reset(); }
    // Clears first and then sets the variant, because the memset would wipe it in the other order.
    void reset() {
        memset(bytes, 0, sizeof(bytes));
        bytes[kMbrVariantOffset] = 0x01;
    }
};

// Built on first use and kept for the life of the process, so a pointer into the record stays
// valid while set_mbr and reset_mbr change its bytes in place.
Mbr& mbr() {
    static Mbr record;
    return record;
}

// The state that all commands and controls share, read and written only with `mutex` held. The
// mutex is not recursive, so helpers that take an Nwp& expect the caller to hold it and must not
// lock it again. A command locks, lets injected() count it and perhaps answer for it, checks its
// arguments and only then does its work.
struct Nwp {
    std::mutex mutex;  // one command at a time, as the processor serves them
    // Memory flash made by flash_locked on first need and then kept.
    SimFlash* own_flash = nullptr;
    // Flash opened from the state folder, remembered apart from `flash` so that it can be closed
    // when another folder is opened.
    SimFlash* file_flash = nullptr;
    // The flash in use, either file_flash or one the caller owns; null means own_flash. It is not
    // closed through this pointer, as it may belong to the caller.
    SimFlash* flash = nullptr;
    bool have_wrap_key = false;
    uint8_t wrap_key[kWrapKeySize] = {};
    bool wrap_supported = true;
    bool corrupt_next_write = false;
    bool entropy_checked = false;
    bool trng_key_programmed = false;
    // fail_status[c] counts only while fail_count[c] is above zero, so clearing the count is
    // enough to drop an injection.
    sl_status_t fail_status[NwpSimCommandCount] = {};
    uint32_t fail_count[NwpSimCommandCount] = {};
    uint64_t commands[NwpSimCommandCount] = {};
};

Nwp& nwp() {
    static Nwp instance;
    return instance;
}

// The caller holds the mutex, otherwise two threads could both find own_flash null and each create
// one.
SimFlash* flash_locked(Nwp& n) {
    if(n.flash) return n.flash;
    if(!n.own_flash) n.own_flash = sim_flash_open_memory(SL_SI91X_COMMON_FLASH_SIZE, SL_SI91X_COMMON_FLASH_SECTOR_SIZE);
    return n.own_flash;
}

// Makes the internal key on first use, with the mutex held. When the generator fails,
// have_wrap_key stays false, so null is returned and the next command tries again.
const uint8_t* wrap_key_locked(Nwp& n) {
    if(!n.have_wrap_key) {
        if(RAND_bytes(n.wrap_key, sizeof(n.wrap_key)) != 1) return nullptr;
        n.have_wrap_key = true;
    }
    return n.wrap_key;
}

// Counts the command; an injected failure answers instead of it.
bool injected(Nwp& n, NwpSimCommand command, sl_status_t* status) {
    // Counted before any argument check, so refused commands and injected failures are included.
    n.commands[command]++;
    if(n.fail_count[command] == 0) return false;
    // With a count of 2, the first call lowers it to 1 and the second to 0, both answering the
    // injected status; the third call is carried out.
    n.fail_count[command]--;
    *status = n.fail_status[command];
    return true;
}

// Bytes that held key material are cleared before the memory is given back.
struct SecretBuffer {
    std::vector<uint8_t> bytes;
    // The vector starts as zero bytes. sl_si91x_wrap relies on that for the fill behind a short
    // key.
    explicit SecretBuffer(size_t size) : bytes(size) {}
    ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    uint8_t* data() { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};

// One pass of AES with OpenSSL, no padding; `key_size` 16, 24 or 32.
bool aes_run(uint8_t mode, bool encrypt, const uint8_t* key, uint32_t key_size, const uint8_t* iv,
             const uint8_t* input, uint32_t length, uint8_t* output) {
    const EVP_CIPHER* cipher = nullptr;
    // Any mode other than CBC and ECB falls through to CTR, so callers must check the mode first:
    // sl_si91x_aes does, and the wrapping code passes only CBC or ECB.
    switch(key_size) {
    case 16: cipher = mode == SL_SI91X_AES_CBC ? EVP_aes_128_cbc() : mode == SL_SI91X_AES_ECB ? EVP_aes_128_ecb() : EVP_aes_128_ctr(); break;
    case 24: cipher = mode == SL_SI91X_AES_CBC ? EVP_aes_192_cbc() : mode == SL_SI91X_AES_ECB ? EVP_aes_192_ecb() : EVP_aes_192_ctr(); break;
    case 32: cipher = mode == SL_SI91X_AES_CBC ? EVP_aes_256_cbc() : mode == SL_SI91X_AES_ECB ? EVP_aes_256_ecb() : EVP_aes_256_ctr(); break;
    default: return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if(!ctx) return false;
    int out1 = 0, out2 = 0;
    // With padding off, CBC and ECB fail in the final step unless `length` is a multiple of 16.
    // Zero length skips the update and succeeds with no output. The last comparison makes sure
    // that exactly `length` bytes were written, since padding off means input and output have the
    // same size.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, mode == SL_SI91X_AES_ECB ? nullptr : iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              (length == 0 || EVP_CipherUpdate(ctx, output, &out1, input, int(length)) == 1) &&
              EVP_CipherFinal_ex(ctx, output + out1, &out2) == 1 && uint32_t(out1 + out2) == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool valid_wrap_iv(const sl_si91x_crypto_key_t& key) {
    return key.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE || key.wrap_iv_mode == SL_SI91X_WRAP_IV_ECB_MODE;
}

// Opens a wrapped blob with the internal key into `plain` (blob length bytes).
bool unwrap(Nwp& n, const sl_si91x_crypto_key_t& key, const uint8_t* blob, uint32_t length, uint8_t* plain) {
    const uint8_t* internal = wrap_key_locked(n);
    if(!internal || length == 0 || length % 16 || !valid_wrap_iv(key)) return false;
    uint8_t mode = key.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE ? SL_SI91X_AES_CBC : SL_SI91X_AES_ECB;
    return aes_run(mode, false, internal, kWrapKeySize, key.wrap_iv, blob, length, plain);
}

// Only an out-of-range access keeps its own status; every other failure becomes the general flash
// error.
sl_status_t flash_status(SimFlashResult result) {
    switch(result) {
    case SimFlashResultOk: return SL_STATUS_OK;
    case SimFlashResultOutOfRange: return SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS;
    default: return SL_STATUS_SI91X_COMMON_FLASH_FAILED;
    }
}

// Builds an OpenSSL key pair from a big-endian private scalar, computing the public point as
// scalar times generator because the caller has only the private half. Gives null on any failure;
// otherwise the caller frees the result with EVP_PKEY_free. A curve other than secp224r1 is taken
// as prime256v1, so the curve must be checked beforehand.
EVP_PKEY* ec_private_key(uint8_t curve_id, const uint8_t* scalar, size_t size) {
    const char* group_name = curve_id == SL_SI91X_ECDSA_SECP224R1 ? "secp224r1" : "prime256v1";
    int nid = curve_id == SL_SI91X_ECDSA_SECP224R1 ? NID_secp224r1 : NID_X9_62_prime256v1;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    BIGNUM* priv = BN_bin2bn(scalar, int(size), nullptr);
    EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
    BN_CTX* bn = BN_CTX_new();
    EVP_PKEY* key = nullptr;
    // An uncompressed point is one tag byte and two coordinates: 1 + 2 * 32 = 65 bytes for the
    // 256-bit curve and 57 for the 224-bit one, so both fit.
    uint8_t pub[133];
    size_t pub_size = 0;
    // A private scalar must lie from 1 to the group order minus 1. The pointer tests come first,
    // since the later calls in the chain use group, priv, point and bn.
    bool ok = group && priv && point && bn && !BN_is_zero(priv) && BN_cmp(priv, EC_GROUP_get0_order(group)) < 0 &&
              EC_POINT_mul(group, point, priv, nullptr, nullptr, bn) == 1;
    if(ok) pub_size = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof(pub), bn);
    OSSL_PARAM_BLD* build = ok && pub_size ? OSSL_PARAM_BLD_new() : nullptr;
    OSSL_PARAM* params = nullptr;
    // The builder keeps references to priv and pub until OSSL_PARAM_BLD_to_param copies them, so
    // both must outlive that call.
    if(build && OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0) == 1 &&
       OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1 &&
       OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pub, pub_size) == 1) {
        params = OSSL_PARAM_BLD_to_param(build);
    }
    EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr;
    if(ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    // Success and failure share this cleanup, because each of these free functions accepts null.
    // The scalar goes through BN_clear_free so that its memory is wiped.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_CTX_free(bn);
    EC_POINT_free(point);
    BN_clear_free(priv);
    EC_GROUP_free(group);
    return key;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Common flash.

sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    if(injected(n, NwpSimCommandFlashRead, &status)) return status;
    if(!output_buffer) return SL_STATUS_NULL_POINTER;
    // The limit is tested on the full size_t, before the cast to uint32_t below could shorten a
    // larger length.
    if(length == 0 || length > SL_SI91X_COMMON_FLASH_MAX_TRANSFER) return SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS;
    return flash_status(sim_flash_read(flash_locked(n), address, output_buffer, uint32_t(length)));
}

// One entry serves two commands. With the erase flag set it erases write_data_length bytes,
// ignores write_data (which may be null) and applies no transfer limit; without it, it programs
// the data and reads it back. Each kind has its own counter and injection.
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint32_t write_data_length, uint8_t flash_sector_erase_enable) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    SimFlash* flash = flash_locked(n);
    if(flash_sector_erase_enable) {
        if(injected(n, NwpSimCommandFlashErase, &status)) return status;
        if(write_data_length == 0) return SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS;
        return flash_status(sim_flash_erase(flash, write_address, write_data_length));
    }
    if(injected(n, NwpSimCommandFlashWrite, &status)) return status;
    if(!write_data) return SL_STATUS_NULL_POINTER;
    if(write_data_length == 0 || write_data_length > SL_SI91X_COMMON_FLASH_MAX_TRANSFER)
        return SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS;
    status = flash_status(sim_flash_program(flash, write_address, write_data, write_data_length));
    if(status != SL_STATUS_OK) return status;
    // Reading back catches data written over bytes that were not erased: a program can only clear
    // bits, so 0xF0 over a stored 0x0F cannot read back as 0xF0 and the write answers
    // VERIFY_FAILED.
    std::vector<uint8_t> back(write_data_length);
    sim_flash_read(flash, write_address, back.data(), write_data_length);
    if(memcmp(back.data(), write_data, write_data_length) != 0) status = SL_STATUS_SI91X_COMMON_FLASH_VERIFY_FAILED;
    // Done after the comparison, so the command still reports success. A write that fails leaves
    // the request pending for the next one. Data of zero bytes only has no bit to clear; it stays
    // intact and the request is used up.
    if(status == SL_STATUS_OK && n.corrupt_next_write) {
        // The weak cell clears the lowest bit that the data left set (a program can only clear).
        n.corrupt_next_write = false;
        for(uint32_t i = 0; i < write_data_length; i++) {
            if(back[i] == 0) continue;
            // Isolates the lowest set bit: 0x6C & -0x6C is 0x04, so 0x68 is programmed over 0x6C
            // and one bit is lost.
            uint8_t bit = uint8_t(back[i] & -back[i]);
            uint8_t value = uint8_t(back[i] & ~bit);
            sim_flash_program(flash, write_address + i, &value, 1);
            break;
        }
    }
    OPENSSL_cleanse(back.data(), back.size());
    return status;
}

// ---------------------------------------------------------------------------------------------
// AES.

sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    if(injected(n, NwpSimCommandAes, &status)) return status;
    // A null message is accepted when its length is zero, but the output pointer is required even
    // then.
    if(!config || !output || (config->msg_length && !config->msg)) return SL_STATUS_NULL_POINTER;
    const sl_si91x_crypto_key_t& key = config->key_config.key;
    bool mode_ok = config->aes_mode == SL_SI91X_AES_CBC || config->aes_mode == SL_SI91X_AES_ECB ||
                   config->aes_mode == SL_SI91X_AES_CTR;
    bool size_ok = key.key_size == 16 || key.key_size == 24 || key.key_size == 32;
    // Whole 16-byte blocks are demanded in every mode, CTR included, and an IV in every mode but
    // ECB. size_ok also bounds the transparent key copy below to the 32-byte buffer.
    if(!mode_ok || !size_ok || config->encrypt_decrypt > SL_SI91X_AES_DECRYPT || config->msg_length % 16 ||
       config->msg_length > SL_SI91X_AES_MAX_MESSAGE_LENGTH || key.key_slot != 0 ||
       (config->aes_mode != SL_SI91X_AES_ECB && !config->iv))
        return SL_STATUS_INVALID_PARAMETER;
    SecretBuffer plain(32);
    if(key.key_type == SL_SI91X_WRAPPED_KEY) {
        // The whole blob is opened whatever the key size, and aes_run then uses only the first
        // key_size bytes. For a 16-byte key the fill that follows it is ignored.
        if(!unwrap(n, key, config->key_config.key_buffer, SL_SI91X_WRAP_BLOB_LENGTH, plain.data()))
            return SL_STATUS_SI91X_CRYPTO_INPUT_INVALID;
    } else if(key.key_type == SL_SI91X_TRANSPARENT_KEY) {
        memcpy(plain.data(), config->key_config.key_buffer, key.key_size);
    } else {
        return SL_STATUS_INVALID_PARAMETER;
    }
    if(!aes_run(config->aes_mode, config->encrypt_decrypt == SL_SI91X_AES_ENCRYPT, plain.data(), key.key_size,
                config->iv, config->msg, config->msg_length, output))
        return SL_STATUS_FAIL;
    return SL_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// ECDSA.

sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* signature) {
    // Signs the message itself, as OpenSSL does the hashing, and returns the signature in DER
    // form. signature_length is the room in `signature` on entry and the bytes used on success.
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    if(injected(n, NwpSimCommandEcdsa, &status)) return status;
    if(!config || !signature || !config->private_key || (config->message_length && !config->message))
        return SL_STATUS_NULL_POINTER;
    const EVP_MD* md = config->sha_mode == SL_SI91X_ECDSA_SHA_256   ? EVP_sha256()
                       : config->sha_mode == SL_SI91X_ECDSA_SHA_384 ? EVP_sha384()
                       : config->sha_mode == SL_SI91X_ECDSA_SHA_512 ? EVP_sha512()
                                                                    : nullptr;
    // Zero marks an unknown curve, which the next check refuses before ec_private_key could take
    // it for prime256v1.
    size_t scalar_size = config->curve_id == SL_SI91X_ECDSA_SECP224R1   ? 28
                         : config->curve_id == SL_SI91X_ECDSA_SECP256R1 ? 32
                                                                        : 0;
    if(config->ecdsa_operation != SL_SI91X_GENERATE_ECC_SIGNATURE || !md || !scalar_size ||
       config->message_length > SL_SI91X_ECDSA_MAX_MESSAGE_LENGTH || config->key_config.key_slot != 0)
        return SL_STATUS_INVALID_PARAMETER;
    SecretBuffer scalar(32);
    if(config->key_config.key_type == SL_SI91X_WRAPPED_KEY) {
        // A wrapped scalar has the blob's length, not the curve's. Only its first scalar_size
        // bytes are passed on, so for secp224r1 the bytes after the 28th are left out.
        if(config->private_key_length != SL_SI91X_WRAP_BLOB_LENGTH ||
           !unwrap(n, config->key_config, config->private_key, SL_SI91X_WRAP_BLOB_LENGTH, scalar.data()))
            return SL_STATUS_SI91X_CRYPTO_INPUT_INVALID;
    } else if(config->key_config.key_type == SL_SI91X_TRANSPARENT_KEY) {
        if(config->private_key_length != scalar_size) return SL_STATUS_SI91X_CRYPTO_INPUT_INVALID;
        memcpy(scalar.data(), config->private_key, scalar_size);
    } else {
        return SL_STATUS_INVALID_PARAMETER;
    }
    EVP_PKEY* key = ec_private_key(config->curve_id, scalar.data(), scalar_size);
    if(!key) return SL_STATUS_SI91X_CRYPTO_INPUT_INVALID;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Large enough for both curves: with 32-byte numbers, each perhaps with a leading zero byte,
    // DER takes at most 2 + 2 * (2 + 33) = 72 bytes.
    uint8_t der[80];
    size_t der_size = sizeof(der);
    // For an empty message without a pointer, `der` only supplies a non-null address; no byte of
    // it is read, as the length is zero.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
              EVP_DigestSign(ctx, der, &der_size, config->message ? config->message : der, config->message_length) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if(!ok) return SL_STATUS_FAIL;
    // The DER length varies from one signature to the next, so it is known only now. When the room
    // is too small, `signature` and signature_length stay unchanged.
    if(der_size > config->signature_length) return SL_STATUS_SI91X_CRYPTO_INPUT_INVALID;
    memcpy(signature, der, der_size);
    config->signature_length = uint8_t(der_size);
    return SL_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// Key wrapping.

sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
    // Encrypts a transparent key with the internal key, giving a blob that sl_si91x_aes and
    // sl_si91x_ecdsa can open through unwrap. `output` must have room for the whole blob, which
    // can be longer than the key.
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    if(injected(n, NwpSimCommandWrap, &status)) return status;
    if(!n.wrap_supported) return SL_STATUS_SI91X_KEY_WRAP_NOT_SUPPORTED;
    if(!config || !output) return SL_STATUS_NULL_POINTER;
    uint32_t size = config->key.key_size;
    if(config->key.key_type != SL_SI91X_TRANSPARENT_KEY || size == 0 || size > SL_SI91X_WRAP_MAX_KEY_LENGTH ||
       !valid_wrap_iv(config->key) || config->hmac_sha_mode > SL_SI91X_WRAP_HMAC_SHA_512)
        return SL_STATUS_INVALID_PARAMETER;
    uint32_t blob = 0;
    if(config->padding == SL_SI91X_WRAP_PADDING) {
        // Rounds up to whole AES blocks: 20 bytes become 35 & ~15 = 32, while 16 stay 16.
        blob = (size + 15u) & ~15u;
    } else {
        if(size > SL_SI91X_WRAP_BLOB_LENGTH) return SL_STATUS_INVALID_PARAMETER;
        // Without padding the blob has the fixed length that the AES and ECDSA commands expect, so
        // a longer key is refused and a shorter one is followed by zeros.
        blob = SL_SI91X_WRAP_BLOB_LENGTH;
    }
    const uint8_t* internal = wrap_key_locked(n);
    if(!internal) return SL_STATUS_FAIL;
    SecretBuffer plain(blob);
    memcpy(plain.data(), config->key_buffer, size);
    uint8_t mode = config->key.wrap_iv_mode == SL_SI91X_WRAP_IV_CBC_MODE ? SL_SI91X_AES_CBC : SL_SI91X_AES_ECB;
    if(!aes_run(mode, true, internal, kWrapKeySize, config->key.wrap_iv, plain.data(), blob, output))
        return SL_STATUS_FAIL;
    // With padding the caller learns the blob length through key_size. Without it, key_size keeps
    // the real key length, which sl_si91x_aes needs later to pick the cipher.
    if(config->padding == SL_SI91X_WRAP_PADDING) config->key.key_size = blob;
    return SL_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// The random generator.

sl_status_t sl_si91x_trng_entropy(void) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    if(injected(n, NwpSimCommandTrngEntropy, &status)) return status;
    n.entropy_checked = true;
    return SL_STATUS_OK;
}

// Records only that a key was given; its words are not stored and do not affect the random
// numbers.
sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    if(injected(n, NwpSimCommandTrngProgramKey, &status)) return status;
    if(!trng_key) return SL_STATUS_NULL_POINTER;
    if(key_length != SL_SI91X_TRNG_KEY_WORDS) return SL_STATUS_INVALID_PARAMETER;
    n.trng_key_programmed = true;
    return SL_STATUS_OK;
}

sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    sl_status_t status;
    if(injected(n, NwpSimCommandTrngRandom, &status)) return status;
    if(!random_number) return SL_STATUS_NULL_POINTER;
    if(length == 0 || length > SL_SI91X_TRNG_MAX_LENGTH) return SL_STATUS_INVALID_PARAMETER;
    // Both the entropy check and the key are needed after each power-on, in either order, before
    // numbers are given out.
    if(!n.entropy_checked || !n.trng_key_programmed) return SL_STATUS_NOT_INITIALIZED;
    if(RAND_bytes(random_number, length) != 1) return SL_STATUS_FAIL;
    return SL_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// The boot record.

const uint8_t* sl_si91x_mbr(void) {
    return mbr().bytes;
}

// ---------------------------------------------------------------------------------------------
// The stand-in's controls.

namespace {

// Reads the internal key, or makes it once: written to a temporary file, then linked into place,
// so that a second process or a kill in between never leaves a short key behind.
bool load_or_make_key(const std::string& path, uint8_t* key, std::string* error) {
    // The first pass may create the file and the second reads it back, so the key returned is the
    // one stored under `path`, even if another process put it there first.
    for(int attempt = 0; attempt < 2; attempt++) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if(fd >= 0) {
            ssize_t n = read(fd, key, kWrapKeySize);
            uint8_t extra;
            // Tries to read one byte past the key, so that a 33-byte file is refused as well as a
            // short one.
            ssize_t more = read(fd, &extra, 1);
            fchmod(fd, 0600);
            close(fd);
            if(n == ssize_t(kWrapKeySize) && more == 0) return true;
            // A file of the wrong size is reported and not replaced, since a new key could not
            // open blobs wrapped with the old one.
            if(error) *error = path + ": not a key of " + std::to_string(kWrapKeySize) + " bytes";
            return false;
        }
        // Only a missing file leads to making a key; any other error, such as denied access, ends
        // in failure.
        if(errno != ENOENT) break;
        std::string temporary = path + ".new";
        int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if(out < 0) break;
        uint8_t fresh[kWrapKeySize];
        // The data is forced to disk before the link gives it its final name.
        bool ok = RAND_bytes(fresh, sizeof(fresh)) == 1 && write(out, fresh, sizeof(fresh)) == ssize_t(sizeof(fresh)) &&
                  fsync(out) == 0;
        OPENSSL_cleanse(fresh, sizeof(fresh));
        close(out);
        // Unlike rename, link does not overwrite an existing name. EEXIST means that another
        // process was first; its key is kept and read in the next pass, and ours goes with the
        // temporary file.
        if(ok && link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
        unlink(temporary.c_str());
        if(!ok) break;
    }
    if(error) *error = path + ": " + strerror(errno);
    return false;
}

}  // namespace

bool nwp_security_sim_use_state_folder(const char* dir, std::string* error) {
    std::string folder(dir);
    uint8_t key[kWrapKeySize];
    // Key and flash are both obtained before the lock is taken and the shared state touched, so a
    // failure leaves the previous key and flash in use.
    if(!load_or_make_key(folder + "/nwp-wrap.key", key, error)) return false;
    SimFlash* flash = sim_flash_open_file((folder + "/nwp-flash.bin").c_str(), SL_SI91X_COMMON_FLASH_SIZE,
                                          SL_SI91X_COMMON_FLASH_SECTOR_SIZE, error);
    if(!flash) {
        OPENSSL_cleanse(key, sizeof(key));
        return false;
    }
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    // Blobs wrapped with an earlier key, for example one made at random before this call, cannot
    // be opened from here on.
    memcpy(n.wrap_key, key, sizeof(key));
    OPENSSL_cleanse(key, sizeof(key));
    n.have_wrap_key = true;
    // Closes the flash of an earlier folder, so pointers to it that nwp_security_sim_flash handed
    // out must not be used any more.
    if(n.file_flash) sim_flash_close(n.file_flash);
    n.file_flash = flash;
    n.flash = flash;
    return true;
}

void nwp_security_sim_use_flash(SimFlash* flash) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    // A flash set before is not closed. Null makes flash_locked fall back on the one in memory,
    // also after a state folder was opened.
    n.flash = flash;
}

SimFlash* nwp_security_sim_flash(void) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    // May create the memory flash, so tests can prepare its content before the first command. The
    // mutex is released on return and does not cover what the caller then does with the flash.
    return flash_locked(n);
}

// The wrapping key, the flash and the command counters are left as they are, so blobs wrapped
// before a restart still open after it.
void nwp_security_sim_power_on(void) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    n.entropy_checked = false;
    n.trng_key_programmed = false;
    n.wrap_supported = true;
    n.corrupt_next_write = false;
    for(int i = 0; i < NwpSimCommandCount; i++) n.fail_count[i] = 0;
}

// Replaces what was pending for this command, and a count of 0 cancels it. `command` indexes the
// arrays unchecked, so it must be below NwpSimCommandCount.
void nwp_security_sim_fail_next(NwpSimCommand command, sl_status_t status, uint32_t count) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    n.fail_status[command] = status;
    n.fail_count[command] = count;
}

void nwp_security_sim_corrupt_next_write(void) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    n.corrupt_next_write = true;
}

void nwp_security_sim_set_wrap_supported(bool supported) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    n.wrap_supported = supported;
}

uint64_t nwp_security_sim_command_count(NwpSimCommand command) {
    Nwp& n = nwp();
    std::lock_guard<std::mutex> guard(n.mutex);
    return n.commands[command];
}

// `bytes` must supply SL_SI91X_MBR_SIZE bytes. A later change shows at once through a pointer
// obtained from sl_si91x_mbr.
void nwp_security_sim_set_mbr(const uint8_t* bytes) {
    memcpy(mbr().bytes, bytes, SL_SI91X_MBR_SIZE);
}

void nwp_security_sim_reset_mbr(void) {
    mbr().reset();
}
