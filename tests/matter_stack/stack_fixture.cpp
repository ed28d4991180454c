/*
 * Sets up the crypto the tests run on, turns hex text into bytes and back, and uses OpenSSL as an
 * independent judge of signatures, certificate requests and certificate chains. Randomness flows
 * in layers: the board generator feeds the DRBG, which in turn feeds uECC, so stack_test_crypto_up
 * has to run before keys or nonces are drawn. The OpenSSL helpers share no state and report
 * refusal as false.
 */
#include "tests/matter_stack/stack_fixture.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "crypto/CHIPCryptoPAL.h"
#include "targets/vesk_hal/vesk_hal_crypto_platform.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "tinycrypt/ecc.h"

namespace {

void board_entropy(uint8_t* out, size_t length, void*) {
    vesk_hal_random_fill_buf(out, static_cast<uint32_t>(length));
}

// uECC expects 1 for success and 0 for failure, the reverse of a zero-means-good error code.
int uecc_random(uint8_t* dest, unsigned int size) {
    return chip::Crypto::DRBG_get_bytes(dest, size).IsSuccess() ? 1 : 0;
}

}  // namespace

void stack_test_crypto_up() {
    vesk_hal_crypto_platform_init();
    vesk_hal_random_init();
    chip::Crypto::InstallEntropySource(board_entropy, nullptr);
    uECC_set_rng(uecc_random);
}

Bytes unhex(const std::string& text) {
    Bytes out;
    std::string digits;
    for(char c : text)
        if(c != ' ' && c != ':' && c != '\n') digits.push_back(c);
    // Digits are taken in pairs after separators are dropped, so "05 34" and "0534" are equal. An
    // odd last digit is ignored, and a pair that does not start with a hex digit makes stoi throw.
    for(size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string tohex(const uint8_t* data, size_t size) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for(size_t i = 0; i < size; i++) {
        // High half first and in lower case, 0xA5 as "a5", so expected texts must be lower case
        // too.
        out.push_back(d[data[i] >> 4]);
        out.push_back(d[data[i] & 15]);
    }
    return out;
}

std::string tohex(const Bytes& data) {
    return tohex(data.data(), data.size());
}

bool openssl_verify_p256(const Bytes& point, const Bytes& message, const Bytes& der_signature) {
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    const unsigned char* p = point.data();
    // The encoded point does not name its curve, so the key must already carry the P-256 group.
    // The call advances p, not the caller's data.
    bool ok = o2i_ECPublicKey(&key, &p, long(point.size())) != nullptr;
    EVP_PKEY* pkey = EVP_PKEY_new();
    // The EVP_PKEY now owns the EC key, so freeing it frees both.
    EVP_PKEY_assign_EC_KEY(pkey, key);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The message is passed unhashed, as OpenSSL computes the SHA-256. Errors may be negative,
    // hence the comparison with 1.
    ok = ok && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
         EVP_DigestVerify(ctx, der_signature.data(), der_signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

bool openssl_check_csr(const Bytes& der, Bytes* point) {
    const unsigned char* p = der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, long(der.size()));
    if(req == nullptr) return false;
    EVP_PKEY* key = X509_REQ_get_pubkey(req);
    // The request is checked with the public key it contains, which proves that its maker holds
    // the private key.
    bool ok = key != nullptr && X509_REQ_verify(req, key) == 1;
    if(ok && point) {
        // An uncompressed P-256 point: one format byte and two 32-byte coordinates.
        unsigned char buffer[65];
        size_t length = sizeof(buffer);
        ok = EVP_PKEY_get_octet_string_param(key, "pub", buffer, sizeof(buffer), &length) == 1;
        point->assign(buffer, buffer + length);
    }
    EVP_PKEY_free(key);
    X509_REQ_free(req);
    return ok;
}

namespace {

X509* parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, long(der.size()));
}

}  // namespace

bool openssl_parse_x509(const Bytes& der, std::string* subject) {
    X509* cert = parse(der);
    if(cert == nullptr) return false;
    char line[256];
    // This proves parsing alone, not a signature. A subject longer than the buffer is cut.
    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof(line));
    if(subject) *subject = line;
    X509_free(cert);
    return true;
}

bool openssl_verify_chain(const Bytes& root, const Bytes& intermediate, const Bytes& leaf, long unix_time,
                          std::string* error) {
    X509* r = parse(root);
    X509* i = intermediate.empty() ? nullptr : parse(intermediate);
    X509* l = parse(leaf);
    bool ok = false;
    // An empty intermediate means a leaf directly under the root, but one that was given and does
    // not parse must fail the check.
    if(r && l && (intermediate.empty() || i)) {
        X509_STORE* store = X509_STORE_new();
        X509_STORE_add_cert(store, r);
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        // The stack borrows the pointer, so below just the stack is freed and the certificate
        // separately.
        if(i) sk_X509_push(untrusted, i);
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, l, untrusted);
        // A fixed time keeps the result independent of the host's clock.
        X509_STORE_CTX_set_time(ctx, 0, time_t(unix_time));
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_X509_STRICT);
        ok = X509_verify_cert(ctx) == 1;
        // The reason lives in the context, so it is copied out before the context is freed.
        if(!ok && error) *error = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
        X509_STORE_CTX_free(ctx);
        sk_X509_free(untrusted);
        X509_STORE_free(store);
    } else if(error) {
        *error = "not parsed";
    }
    // The store holds its own reference to the root, so this releases ours. Null pointers are
    // accepted.
    X509_free(r);
    X509_free(i);
    X509_free(l);
    return ok;
}
