// The crypto engine: AES against the published known answers, ECDSA signatures and derived public
// keys checked by OpenSSL, key wrapping, the random generator, and certificate requests that
// OpenSSL parses and verifies.
#include <gtest/gtest.h>
#include <string.h>

#include "sim/nwp/security/nwp_security_sim.h"
#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_log.h"

namespace {

// Runs crypto operations on the simulated network processor and checks the results against
// published vectors, against OpenSSL and against the expected status codes. The helpers key_of,
// aes and sign turn the calls on keys and handles into plain byte vectors, so that a test can
// compare whole results. A test sets up its flashes, runs its body under fw_test_run, and
// afterwards searches the log for the lines the operations had to write or leave out. Engine
// failures are ordered in advance with nwp_security_sim_fail_next, and the test frees the keys it
// was given.
const char* const kTag = "Crypto";

// The caller owns the returned key and releases it with vesk_hal_crypto_key_free. A failed init is
// recorded as a test failure, but the function still returns the pointer.
VeskHalCryptoKey* key_of(VeskHalCryptoKeyType type, const std::vector<uint8_t>& bytes) {
    VeskHalCryptoKey* key = nullptr;
    EXPECT_EQ(vesk_hal_crypto_key_init_raw(&key, type, bytes.data(), bytes.size()), VeskHalCryptoStatusOk);
    return key;
}

std::vector<uint8_t> bytes_of(const VeskHalCryptoKey* key) {
    // Takes a copy of exactly key->length bytes, so the result stays usable after the key has been
    // freed.
    return std::vector<uint8_t>(key->data, key->data + key->length);
}

// Encrypts with a fresh handle; empty on failure.
std::vector<uint8_t> aes(const VeskHalCryptoKey* key, VeskHalCryptoAesMode mode, const std::vector<uint8_t>& iv,
                         const std::vector<uint8_t>& input, VeskHalCryptoStatus* status_out = nullptr) {
    VeskHalCryptoAes* handle = nullptr;
    VeskHalCryptoStatus status = vesk_hal_crypto_aes_init(&handle, mode, key);
    std::vector<uint8_t> out(input.size());
    if(status == VeskHalCryptoStatusOk) {
        // An empty vector becomes a null IV, which is how the tests ask for an operation without
        // one. The length is passed as 16 bits; the longest input used here is 1408 bytes.
        status = vesk_hal_crypto_aes_encrypt(handle, iv.empty() ? nullptr : iv.data(), input.data(),
                                             uint16_t(input.size()), out.data());
        // The handle is released whether or not the encryption worked, but only if init had
        // succeeded.
        vesk_hal_crypto_aes_deinit(handle);
    }
    if(status_out) *status_out = status;
    // Clearing the output on failure keeps a half-filled buffer from being mistaken for a result.
    if(status != VeskHalCryptoStatusOk) out.clear();
    return out;
}

// The default room of 72 bytes is the longest DER signature on a 256-bit curve: 2 bytes of
// sequence header and two integers of at most 2 + 33 bytes each, 2 + 35 + 35 = 72.
std::vector<uint8_t> sign(const VeskHalCryptoKey* key, VeskHalCryptoEcdsaMode mode, const std::vector<uint8_t>& message,
                          size_t room = 72, VeskHalCryptoStatus* status_out = nullptr) {
    VeskHalCryptoEcdsaSign* handle = nullptr;
    VeskHalCryptoStatus status = vesk_hal_crypto_ecdsa_sign_init(&handle, mode, key);
    std::vector<uint8_t> out(room);
    // Goes in as the room available and comes back as the size of the signature.
    size_t length = room;
    if(status == VeskHalCryptoStatusOk) {
        status = vesk_hal_crypto_ecdsa_sign(handle, message.data(), uint16_t(message.size()), out.data(), &length);
        vesk_hal_crypto_ecdsa_sign_deinit(handle);
    }
    if(status_out) *status_out = status;
    // Cuts the buffer down to the real signature, since DER lengths vary from one signature to the
    // next; a failure gives an empty vector.
    out.resize(status == VeskHalCryptoStatusOk ? length : 0);
    return out;
}

// 64 hexadecimal digits are 32 bytes, two AES blocks, so the second block also exercises the
// chaining of CBC and the counting of CTR.
const std::string kPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";
const std::string kAes128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kAes192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const std::string kAes256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kCbcIv = "000102030405060708090a0b0c0d0e0f";
// The start counter ends in ff, so the step to the second block has to carry into the byte before
// it: ...feff becomes ...ff00.
const std::string kCtrIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// NIST SP 800-38A, F.1, F.2 and F.5: two blocks each.
TEST(CryptoEngine, AesGivesTheStandardsKnownAnswers) {
    struct Case {
        VeskHalCryptoKeyType type;
        std::string key;
        VeskHalCryptoAesMode mode;
        std::string iv;
        std::string expected;
    };
    // The ECB cases have an empty IV, which the aes helper passes on as null.
    const Case cases[] = {
        {VeskHalCryptoKeyTypeAes128, kAes128, VeskHalCryptoAesModeECB, "",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
        {VeskHalCryptoKeyTypeAes128, kAes128, VeskHalCryptoAesModeCBC, kCbcIv,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {VeskHalCryptoKeyTypeAes128, kAes128, VeskHalCryptoAesModeCTR, kCtrIv,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {VeskHalCryptoKeyTypeAes192, kAes192, VeskHalCryptoAesModeECB, "",
         "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"},
        {VeskHalCryptoKeyTypeAes192, kAes192, VeskHalCryptoAesModeCBC, kCbcIv,
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"},
        {VeskHalCryptoKeyTypeAes256, kAes256, VeskHalCryptoAesModeECB, "",
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"},
        {VeskHalCryptoKeyTypeAes256, kAes256, VeskHalCryptoAesModeCBC, kCbcIv,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
        {VeskHalCryptoKeyTypeAes256, kAes256, VeskHalCryptoAesModeCTR, kCtrIv,
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"},
    };
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        for(const Case& c : cases) {
            VeskHalCryptoKey* key = key_of(c.type, unhex(c.key));
            EXPECT_EQ(hex(aes(key, c.mode, unhex(c.iv), unhex(kPlain))), c.expected) << c.type << " mode " << int(c.mode);
            vesk_hal_crypto_key_free(key);
        }
    });
    // A crash would end the body early and leave the remaining expectations unchecked, so it has
    // to be ruled out separately.
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(CryptoEngine, AesRefusesWhatTheRequestCannotCarry) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        VeskHalCryptoKey* key = key_of(VeskHalCryptoKeyTypeAes128, unhex(kAes128));
        VeskHalCryptoStatus status;
        std::vector<uint8_t> block(16, 0), iv(16, 0);
        // The empty IV reaches the engine as null. CBC has to refuse that, while ECB, which uses
        // no IV, works without one in the next check.
        aes(key, VeskHalCryptoAesModeCBC, {}, block, &status);
        EXPECT_EQ(status, VeskHalCryptoStatusInvalidParameter) << "CBC without IV";
        // Only the first 32 digits, one block of 16 bytes, are compared here.
        EXPECT_EQ(hex(aes(key, VeskHalCryptoAesModeECB, {}, unhex(kPlain))).substr(0, 32),
                  "3ad77bb40d7a3660a89ecaf32466ef97")
            << "ECB without IV";
        struct Size {
            size_t length;
            VeskHalCryptoStatus expected;
        };
        // 1392 is 87 * 16 and is accepted. 1408 is 88 * 16, whole blocks but too long; 1400 lies
        // between the two and is no multiple of 16. 17 shows that a short input with a broken
        // block is refused as well.
        for(Size s : {Size{1392, VeskHalCryptoStatusOk}, Size{1400, VeskHalCryptoStatusInvalidParameter},
                      Size{1408, VeskHalCryptoStatusInvalidParameter}, Size{17, VeskHalCryptoStatusInvalidParameter}}) {
            aes(key, VeskHalCryptoAesModeCBC, iv, std::vector<uint8_t>(s.length, 0x11), &status);
            EXPECT_EQ(status, s.expected) << s.length;
        }
        // The HMAC key has 32 bytes, the same length as an AES-256 key, so only its type can be
        // the reason for the refusal.
        VeskHalCryptoKey* hmac = key_of(VeskHalCryptoKeyTypeHmacSha256, std::vector<uint8_t>(32, 1));
        VeskHalCryptoAes* handle = nullptr;
        EXPECT_EQ(vesk_hal_crypto_aes_init(&handle, VeskHalCryptoAesModeECB, hmac), VeskHalCryptoStatusInvalidParameter);
        EXPECT_EQ(handle, nullptr);
        // Makes the next AES command fail once with this code, which must then appear in the log
        // padded to eight digits.
        nwp_security_sim_fail_next(NwpSimCommandAes, 0x1CC9C, 1);
        aes(key, VeskHalCryptoAesModeECB, {}, block, &status);
        EXPECT_EQ(status, VeskHalCryptoStatusDriverError);
        vesk_hal_crypto_key_free(hmac);
        vesk_hal_crypto_key_free(key);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "AES encryption failed, Error Code : 0x0001CC9C")), 1u)
        << result.log;
    // The count covers the whole log: the injected failure is the only error line, so none of the
    // refused parameters above may have written one.
    EXPECT_EQ(count_of(result.log, "[E]"), 1u) << "parameter errors log nothing";
}

// A wrapped key is a 32-byte blob with the Wrap flag that the network processor opens itself:
// it encrypts exactly as the plain key does.
TEST(CryptoEngine, WrappedKeysWorkOnlyThroughTheNetworkProcessor) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        VeskHalCryptoKey* plain = key_of(VeskHalCryptoKeyTypeAes128, unhex(kAes128));
        VeskHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(vesk_hal_crypto_wrap_key(plain, &wrapped), VeskHalCryptoStatusOk);
        EXPECT_EQ(wrapped->type, VeskHalCryptoKeyTypeAes128);
        EXPECT_EQ(wrapped->length, 32u);
        EXPECT_TRUE(vesk_hal_crypto_key_is_wrapped(wrapped));
        // The blob is searched as text for the plain key, so the key may not be stored in it
        // unchanged.
        EXPECT_EQ(hex(bytes_of(wrapped)).find(kAes128), std::string::npos) << "the blob does not show the key";
        // This is the known CBC answer for the plain key, so the network processor must have
        // recovered the same key from the blob.
        EXPECT_EQ(hex(aes(wrapped, VeskHalCryptoAesModeCBC, unhex(kCbcIv), unhex(kPlain))),
                  "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");

        VeskHalCryptoKey* again = nullptr;
        // A key that is already wrapped cannot be wrapped a second time.
        EXPECT_EQ(vesk_hal_crypto_wrap_key(wrapped, &again), VeskHalCryptoStatusInvalidParameter);
        // One key record serves several cases by having its length changed by hand; its contents
        // do not matter, as only the status and the blob size are checked.
        VeskHalCryptoKey* huge = vesk_hal_crypto_key_alloc(VeskHalCryptoKeyTypeHmacSha256);
        huge->length = 1401;
        EXPECT_EQ(vesk_hal_crypto_wrap_key(huge, &again), VeskHalCryptoStatusInvalidParameter);
        // HMAC keys are filled up to a multiple of 16 bytes; the blob must still fit a record.
        huge->length = 20;
        // 20 bytes are filled up to 2 * 16 = 32.
        ASSERT_EQ(vesk_hal_crypto_wrap_key(huge, &again), VeskHalCryptoStatusOk);
        EXPECT_EQ(again->length, 32u);
        vesk_hal_crypto_key_free(again);
        huge->length = 990;
        // 990 bytes are filled up to 62 * 16 = 992, which still fits; 995 bytes would need 63 * 16
        // = 1008 and are refused further down.
        ASSERT_EQ(vesk_hal_crypto_wrap_key(huge, &again), VeskHalCryptoStatusOk);
        EXPECT_EQ(again->length, 992u);
        vesk_hal_crypto_key_free(again);
        huge->length = 995;
        EXPECT_EQ(vesk_hal_crypto_wrap_key(huge, &again), VeskHalCryptoStatusInvalidParameter);
        VeskHalCryptoKey* cert = key_of(VeskHalCryptoKeyTypeCrtDerEcdsa256, std::vector<uint8_t>(200, 3));
        EXPECT_EQ(vesk_hal_crypto_wrap_key(cert, &again), VeskHalCryptoStatusInvalidParameter)
            << "more than one 32-byte blob of material";

        VeskHalCryptoKey* pub = nullptr;
        VeskHalCryptoKey* priv = key_of(VeskHalCryptoKeyTypeEcdsaPriv256, std::vector<uint8_t>(32, 7));
        VeskHalCryptoKey* wrapped_priv = nullptr;
        ASSERT_EQ(vesk_hal_crypto_wrap_key(priv, &wrapped_priv), VeskHalCryptoStatusOk);
        // Deriving a public key and building a certificate request are both refused for a wrapped
        // key, unlike encrypting and signing.
        EXPECT_EQ(vesk_hal_crypto_gen_asymmetric_pub_key(wrapped_priv, &pub), VeskHalCryptoStatusInvalidParameter);
        EXPECT_EQ(vesk_hal_crypto_gen_csr_der_ecdsa256(wrapped_priv, &pub, "CN=x"), VeskHalCryptoStatusInvalidParameter);

        // A processor without wrapping support gives its own status, Unavailable. Support is
        // switched on again before the next case, which needs the wrap command to be sent so that
        // the injected failure can strike.
        nwp_security_sim_set_wrap_supported(false);
        EXPECT_EQ(vesk_hal_crypto_wrap_key(plain, &again), VeskHalCryptoStatusUnavailable);
        nwp_security_sim_set_wrap_supported(true);
        nwp_security_sim_fail_next(NwpSimCommandWrap, 0x21, 1);
        EXPECT_EQ(vesk_hal_crypto_wrap_key(plain, &again), VeskHalCryptoStatusDriverError);
        // The keys received in again were already freed after each successful wrap, so they are
        // not in this list.
        for(VeskHalCryptoKey* k : {plain, wrapped, huge, cert, priv, wrapped_priv}) vesk_hal_crypto_key_free(k);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to wrap key: 0x00000021")), 1u) << result.log;
    EXPECT_EQ(count_of(result.log, "[E]"), 1u) << "Unavailable logs nothing\n" << result.log;
}

// Signatures of both curves with each hash, plain and wrapped keys, verified by OpenSSL.
TEST(CryptoEngine, EcdsaSignaturesVerifyWithOpenssl) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        const std::vector<uint8_t> message = unhex("48656c6c6f2c20544c5320736572766572");
        struct Case {
            VeskHalCryptoKeyType type;
            std::string curve;
            VeskHalCryptoEcdsaMode mode;
            std::string digest;
        };
        // The key type and the mode steer the device, while the curve and digest names steer
        // OpenSSL; in each row the two sides must describe the same choice, or a good signature
        // would fail to verify.
        for(Case c : {Case{VeskHalCryptoKeyTypeEcdsaPriv256, "P-256", VeskHalCryptoEcdsaModeSha256, "SHA256"},
                      Case{VeskHalCryptoKeyTypeEcdsaPriv256, "P-256", VeskHalCryptoEcdsaModeSha384, "SHA384"},
                      Case{VeskHalCryptoKeyTypeEcdsaPriv256, "P-256", VeskHalCryptoEcdsaModeSha512, "SHA512"},
                      Case{VeskHalCryptoKeyTypeEcdsaPriv224, "P-224", VeskHalCryptoEcdsaModeSha256, "SHA256"}}) {
            VeskHalCryptoKey* priv = nullptr;
            ASSERT_EQ(vesk_hal_crypto_gen_random_key(&priv, c.type), VeskHalCryptoStatusOk);
            // OpenSSL derives the point from the private scalar on its own, so this test does not
            // lean on the device's public key derivation.
            std::vector<uint8_t> point = openssl_public_point(c.curve, bytes_of(priv));
            std::vector<uint8_t> signature = sign(priv, c.mode, message);
            ASSERT_FALSE(signature.empty());
            EXPECT_LE(signature.size(), 72u);
            EXPECT_EQ(signature[0], 0x30) << "DER SEQUENCE";
            EXPECT_TRUE(openssl_verify(c.curve, point, c.digest, message, signature)) << c.curve << " " << c.digest;
            // The same signature over another message must be refused; this shows that the check
            // can fail at all.
            EXPECT_FALSE(openssl_verify(c.curve, point, c.digest, unhex("00"), signature));
            VeskHalCryptoKey* wrapped = nullptr;
            ASSERT_EQ(vesk_hal_crypto_wrap_key(priv, &wrapped), VeskHalCryptoStatusOk);
            // The point still comes from the plain key, so the signature verifies only if the
            // wrapped key stands for the same scalar.
            EXPECT_TRUE(openssl_verify(c.curve, point, c.digest, message, sign(wrapped, c.mode, message)))
                << "wrapped " << c.curve;
            EXPECT_TRUE(openssl_verify(c.curve, point, c.digest, {}, sign(wrapped, c.mode, {}))) << "empty message";
            vesk_hal_crypto_key_free(wrapped);
            vesk_hal_crypto_key_free(priv);
        }
        VeskHalCryptoKey* aes_key = key_of(VeskHalCryptoKeyTypeAes256, unhex(kAes256));
        VeskHalCryptoEcdsaSign* handle = nullptr;
        EXPECT_EQ(vesk_hal_crypto_ecdsa_sign_init(&handle, VeskHalCryptoEcdsaModeSha256, aes_key),
                  VeskHalCryptoStatusInvalidParameter);
        VeskHalCryptoKey* priv = key_of(VeskHalCryptoKeyTypeEcdsaPriv256, std::vector<uint8_t>(32, 9));
        VeskHalCryptoStatus status;
        // Ten bytes cannot hold the signature. Init succeeds, and the failure comes from the
        // signing step, which logs the line counted after the run.
        sign(priv, VeskHalCryptoEcdsaModeSha256, message, 10, &status);
        EXPECT_EQ(status, VeskHalCryptoStatusDriverError) << "no room for the signature";
        vesk_hal_crypto_key_free(priv);
        vesk_hal_crypto_key_free(aes_key);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to sign data, Error Code : 0x0001CC9C")), 1u)
        << result.log;
}

TEST(CryptoEngine, RandomBytesAndKeysComeFromTheGenerator) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        std::vector<uint8_t> a(1024), b(1024);
        ASSERT_EQ(vesk_hal_crypto_gen_random_buf(a.data(), a.size()), VeskHalCryptoStatusOk);
        ASSERT_EQ(vesk_hal_crypto_gen_random_buf(b.data(), b.size()), VeskHalCryptoStatusOk);
        // Two draws of 1024 random bytes are equal only by a negligible chance, and a buffer still
        // full of zeros would mean that nothing was written.
        EXPECT_NE(a, b);
        EXPECT_NE(a, std::vector<uint8_t>(1024, 0));
        ASSERT_EQ(vesk_hal_crypto_gen_random_buf(a.data(), 1), VeskHalCryptoStatusOk);
        // The code 0xB62 means not ready and is tried again. Nine failures leave the tenth attempt
        // to succeed, while ten failures in the next case use up the attempts and become a driver
        // error.
        nwp_security_sim_fail_next(NwpSimCommandTrngRandom, 0xB62, 9);
        EXPECT_EQ(vesk_hal_crypto_gen_random_buf(a.data(), 16), VeskHalCryptoStatusOk) << "nine times not ready, then ready";
        nwp_security_sim_fail_next(NwpSimCommandTrngRandom, 0xB62, 10);
        EXPECT_EQ(vesk_hal_crypto_gen_random_buf(a.data(), 16), VeskHalCryptoStatusDriverError);
        // Earlier calls have already succeeded, so this failure also shows that the entropy check
        // is not limited to the first use. The same goes for programming the key below.
        nwp_security_sim_fail_next(NwpSimCommandTrngEntropy, 0x1, 1);
        EXPECT_EQ(vesk_hal_crypto_gen_random_buf(a.data(), 16), VeskHalCryptoStatusDriverError);
        nwp_security_sim_fail_next(NwpSimCommandTrngProgramKey, 0x2, 1);
        EXPECT_EQ(vesk_hal_crypto_gen_random_buf(a.data(), 16), VeskHalCryptoStatusDriverError);

        // Indexed by the numeric value of the key type, from 0 up to
        // VeskHalCryptoKeyTypeEcdsaPriv256. A type inserted into that range needs its length added
        // at the same place here.
        const size_t sizes[] = {16, 24, 32, 20, 32, 48, 64, 28, 32};
        for(uint32_t type = 0; type <= VeskHalCryptoKeyTypeEcdsaPriv256; type++) {
            VeskHalCryptoKey* key = nullptr;
            ASSERT_EQ(vesk_hal_crypto_gen_random_key(&key, VeskHalCryptoKeyType(type)), VeskHalCryptoStatusOk);
            EXPECT_EQ(key->length, sizes[type]);
            EXPECT_EQ(key->flags, VeskHalCryptoKeyFlagNone);
            vesk_hal_crypto_key_free(key);
        }
        // These types cannot be made from random bytes alone. The request is refused and no key is
        // handed out.
        for(VeskHalCryptoKeyType type : {VeskHalCryptoKeyTypeEcdsaPub256, VeskHalCryptoKeyTypeCrtDerEcdsa256,
                                         VeskHalCryptoKeyTypeMatterSetup}) {
            VeskHalCryptoKey* key = nullptr;
            EXPECT_EQ(vesk_hal_crypto_gen_random_key(&key, type), VeskHalCryptoStatusInvalidParameter);
            EXPECT_EQ(key, nullptr);
        }
        // A single failure with another code is enough: the command is not repeated, although a
        // second attempt would have worked.
        nwp_security_sim_fail_next(NwpSimCommandTrngRandom, 0x3, 1);
        VeskHalCryptoKey* key = nullptr;
        EXPECT_EQ(vesk_hal_crypto_gen_random_key(&key, VeskHalCryptoKeyTypeAes128), VeskHalCryptoStatusDriverError);
        EXPECT_EQ(key, nullptr);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Exactly one line is expected, so the nine retries that ended well must not have logged an
    // error.
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to get random numbers: 0x00000b62\r\n")), 1u)
        << result.log;
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to check TRNG entropy: 0x00000001\r\n")), 1u);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to program TRNG key: 0x00000002\r\n")), 1u);
    EXPECT_EQ(count_of(result.log, log_line('E', kTag, "Failed to get random numbers: 0x00000003\r\n")), 1u);
}

TEST(CryptoEngine, PublicKeysAreTheCurvePointsOpensslDerives) {
    StorageFlashes flashes;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        for(VeskHalCryptoKeyType type : {VeskHalCryptoKeyTypeEcdsaPriv256, VeskHalCryptoKeyTypeEcdsaPriv224}) {
            VeskHalCryptoKey* priv = nullptr;
            ASSERT_EQ(vesk_hal_crypto_gen_random_key(&priv, type), VeskHalCryptoStatusOk);
            VeskHalCryptoKey* pub = nullptr;
            ASSERT_EQ(vesk_hal_crypto_gen_asymmetric_pub_key(priv, &pub), VeskHalCryptoStatusOk);
            bool p256 = type == VeskHalCryptoKeyTypeEcdsaPriv256;
            EXPECT_EQ(pub->type, p256 ? VeskHalCryptoKeyTypeEcdsaPub256 : VeskHalCryptoKeyTypeEcdsaPub224);
            // An uncompressed point is one prefix byte and two coordinates: 1 + 2 * 32 = 65 for
            // P-256 and 1 + 2 * 28 = 57 for P-224.
            EXPECT_EQ(pub->length, p256 ? 65u : 57u);
            EXPECT_EQ(hex(bytes_of(pub)), hex(openssl_public_point(p256 ? "P-256" : "P-224", bytes_of(priv))));
            vesk_hal_crypto_key_free(pub);
            vesk_hal_crypto_key_free(priv);
        }
        VeskHalCryptoKey* aes_key = key_of(VeskHalCryptoKeyTypeAes128, unhex(kAes128));
        VeskHalCryptoKey* pub = nullptr;
        // Refused by type before PSA is started, which is why this call is missing from the line
        // counts after the run.
        EXPECT_EQ(vesk_hal_crypto_gen_asymmetric_pub_key(aes_key, &pub), VeskHalCryptoStatusInvalidParameter);
        // The scalar 0 is no private key: PSA refuses to import it.
        VeskHalCryptoKey* zero = key_of(VeskHalCryptoKeyTypeEcdsaPriv256, std::vector<uint8_t>(32, 0));
        EXPECT_EQ(vesk_hal_crypto_gen_asymmetric_pub_key(zero, &pub), VeskHalCryptoStatusDriverError);
        EXPECT_EQ(pub, nullptr);
        vesk_hal_crypto_key_free(zero);
        vesk_hal_crypto_key_free(aes_key);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // The initialization line, the only one starting with P, appears three times: for the two good
    // keys and for the zero scalar. The others appear twice, because the zero scalar fails at the
    // import.
    for(const char* line : {"PSA crypto library initialization Success", "Import Key success",
                            "Export Public Key from Private Key Success", "Destroy Key Success"})
        EXPECT_EQ(count_of(result.log, log_line('D', kTag, line)), line[0] == 'P' ? 3u : 2u) << line << result.log;
    // Status -135 is PSA_ERROR_INVALID_ARGUMENT, the answer to the zero scalar.
    EXPECT_NE(result.log.find(log_line('E', kTag, "Import Key failed with error: status -135")), std::string::npos)
        << result.log;
}

// A request for a device key: OpenSSL parses it, checks its signature with the key it carries,
// and finds the subject and the public key the device derived.
TEST(CryptoEngine, CertificateRequestsVerifyWithOpenssl) {
    StorageFlashes flashes;
    // Declared outside the body because the request is parsed and compared after the run has
    // ended.
    std::vector<uint8_t> csr, point;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        VeskHalCryptoKey* priv = nullptr;
        ASSERT_EQ(vesk_hal_crypto_gen_random_key(&priv, VeskHalCryptoKeyTypeEcdsaPriv256), VeskHalCryptoStatusOk);
        VeskHalCryptoKey* out = nullptr;
        ASSERT_EQ(vesk_hal_crypto_gen_csr_der_ecdsa256(priv, &out, "CN=Default Subject, O=Default Org, C=Default Country"),
                  VeskHalCryptoStatusOk);
        EXPECT_EQ(out->type, VeskHalCryptoKeyTypeCsrDerEcdsa256);
        EXPECT_EQ(out->flags, VeskHalCryptoKeyFlagNone);
        // Copied before the key is freed two lines down.
        csr = bytes_of(out);
        point = openssl_public_point("P-256", bytes_of(priv));
        vesk_hal_crypto_key_free(out);

        VeskHalCryptoKey* p224 = nullptr;
        ASSERT_EQ(vesk_hal_crypto_gen_random_key(&p224, VeskHalCryptoKeyTypeEcdsaPriv224), VeskHalCryptoStatusOk);
        // The scalar is valid, but it belongs to the 224-bit curve, and this call makes requests
        // for P-256 only.
        EXPECT_EQ(vesk_hal_crypto_gen_csr_der_ecdsa256(p224, &out, "CN=x"), VeskHalCryptoStatusInvalidParameter);
        // FOO is no known attribute name, so setting the subject fails; the code is checked in the
        // log after the run.
        EXPECT_EQ(vesk_hal_crypto_gen_csr_der_ecdsa256(priv, &out, "FOO=bar"), VeskHalCryptoStatusDriverError);
        // Six attributes of 200 characters: more than a record holds, less than the work buffer.
        std::string long_subject = "CN=" + std::string(200, 'c');
        for(const char* part : {", O=", ", OU=", ", L=", ", ST=", ", title="}) long_subject += part + std::string(200, 'x');
        // out was last used for the request freed above. Setting it to null makes the later check
        // meaningful, that a refused request hands out no key.
        out = nullptr;
        EXPECT_EQ(vesk_hal_crypto_gen_csr_der_ecdsa256(priv, &out, long_subject.c_str()),
                  VeskHalCryptoStatusInvalidParameter);
        EXPECT_EQ(out, nullptr);
        vesk_hal_crypto_key_free(p224);
        vesk_hal_crypto_key_free(priv);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    OpensslCsr parsed = openssl_read_csr(csr);
    ASSERT_TRUE(parsed.parsed) << hex(csr);
    // A request is signed with the key it asks to have certified, so this check ties the signature
    // to the public key inside it.
    EXPECT_TRUE(parsed.signature_ok);
    EXPECT_EQ(parsed.signature_algorithm, "ecdsa-with-SHA256");
    EXPECT_EQ(parsed.subject, "/CN=Default Subject/O=Default Org/C=Default Country");
    // Compares the point in the request with the one OpenSSL derived from the private scalar, so a
    // request that carries another key but is consistent in itself would still fail.
    EXPECT_EQ(hex(parsed.point), hex(point));
    for(const char* line : {"Subject name set for CSR: CN=Default Subject, O=Default Org, C=Default Country",
                            "Key context setup for CSR", "CSR DER generated successfully"})
        EXPECT_NE(result.log.find(log_line('D', kTag, line)), std::string::npos) << line << result.log;
    EXPECT_NE(result.log.find(log_line('E', kTag, "Failed to set subject name for CSR: -8448")), std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find("does not fit a key record"), std::string::npos) << result.log;
}

}  // namespace

namespace {

// At the most verbose log level, no operation on a private key puts any of its bytes into the log,
// neither raw nor as hexadecimal text.
TEST(CryptoEngine, NoPrivateKeyByteReachesTheLog) {
    StorageFlashes flashes;
    std::vector<uint8_t> scalar;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // Set before the key is generated, so that the generation itself is logged at this level
        // too.
        vesk_log_set_level(VeskLogLevelTrace);
        VeskHalCryptoKey* priv = nullptr;
        ASSERT_EQ(vesk_hal_crypto_gen_random_key(&priv, VeskHalCryptoKeyTypeEcdsaPriv256), VeskHalCryptoStatusOk);
        // The bytes to look for are saved now, since the key is freed before the log is searched.
        scalar = bytes_of(priv);
        VeskHalCryptoKey* out = nullptr;
        ASSERT_EQ(vesk_hal_crypto_gen_asymmetric_pub_key(priv, &out), VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(out);
        ASSERT_EQ(vesk_hal_crypto_gen_csr_der_ecdsa256(priv, &out, "CN=device"), VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(out);
        ASSERT_EQ(vesk_hal_crypto_storage_write_ex(priv, VeskHalCryptoPartitionMain, 0x11, nullptr), VeskHalCryptoStatusOk);
        // Writing the same slot again takes the path for duplicates, whose log output is searched
        // as well.
        EXPECT_EQ(vesk_hal_crypto_storage_write_ex(priv, VeskHalCryptoPartitionMain, 0x11, nullptr),
                  VeskHalCryptoStatusDuplicate);
        ASSERT_EQ(vesk_hal_crypto_wrap_key(priv, &out), VeskHalCryptoStatusOk);
        // The signature is thrown away: only what the operation writes to the log matters here.
        sign(out, VeskHalCryptoEcdsaModeSha256, {1, 2, 3});
        vesk_hal_crypto_key_free(out);
        VeskHalCryptoKey* back = nullptr;
        ASSERT_EQ(vesk_hal_crypto_storage_read(&back, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeEcdsaPriv256, 0x11),
                  VeskHalCryptoStatusOk);
        vesk_hal_crypto_key_free(back);
        vesk_hal_crypto_key_free(priv);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // Without this, an empty scalar would skip the loop below and the test would pass without
    // having searched for anything.
    ASSERT_EQ(scalar.size(), 32u);
    // The copy is lowered so that a dump in upper-case digits is found too. The raw search uses
    // the unchanged log, where lowering would alter bytes that happen to be letters.
    std::string lower = result.log;
    for(char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    // Any four consecutive bytes of the key, raw or in hexadecimal.
    for(size_t i = 0; i + 4 <= scalar.size(); i++) {
        std::string raw(scalar.begin() + long(i), scalar.begin() + long(i) + 4);
        EXPECT_EQ(result.log.find(raw), std::string::npos) << "raw key bytes at " << i;
        EXPECT_EQ(lower.find(hex(scalar.data() + i, 4)), std::string::npos) << "key bytes as text at " << i;
    }
}

}  // namespace
