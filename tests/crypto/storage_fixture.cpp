/*
 * Prepares the simulated device on which the storage tests run and gives them an independent check
 * of crypto results through OpenSSL. A test creates StorageFlashes first, which plugs two
 * in-memory flashes into the simulators, and then starts the firmware pieces inside the test body.
 * The flash contents outlast a firmware run and end with the object. The OpenSSL helpers that
 * tests call take raw points, scalars and DER bytes, and release their OpenSSL objects before
 * returning plain C++ values.
 */
#include "tests/crypto/storage_fixture.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <string.h>

#include "applications/services/nvm/nvm.h"
#include "sim/nvm3/nvm3_sim.h"
#include "sim/nwp/security/nwp_security_sim.h"
#include "sl_si91x_driver.h"
#include "targets/vesk_hal/vesk_hal_crypto_platform.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

StorageFlashes::StorageFlashes()
    : nwp_(sim_flash_open_memory(SL_SI91X_COMMON_FLASH_SIZE, SL_SI91X_COMMON_FLASH_SECTOR_SIZE)),
      nvm_(sim_flash_open_memory(kNvm3SimRegionSize, kNvm3SimPageSize)) {
    nwp_security_sim_use_flash(nwp_);
    nwp_security_sim_power_on();
    nvm3_sim_use_flash(nvm_);
}

StorageFlashes::~StorageFlashes() {
    // Both simulators are detached before the flashes are closed, so neither keeps a pointer to a
    // closed one. The detaching is global: ending one StorageFlashes would also unplug another
    // that is still alive, so use one at a time.
    nwp_security_sim_use_flash(nullptr);
    nvm3_sim_use_flash(nullptr);
    sim_flash_close(nwp_);
    sim_flash_close(nvm_);
}

static int storage_test_wifi_token;

void storage_test_platform_up() {
    vesk_log_set_level(VeskLogLevelDebug);
    vesk_hal_crypto_platform_init();
    vesk_hal_random_init();
    VeskRecordInfo info;
    // Creation is skipped when the record already holds data, so this can run again within the
    // same firmware run. Only the token's address matters here, not its value.
    if(!vesk_record_get_info("wifi", &info) || info.data == nullptr) vesk_record_create("wifi", &storage_test_wifi_token);
}

void storage_test_firmware_up() {
    storage_test_platform_up();
    nvm_on_system_start();
}

std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    // An odd last digit is dropped: "abc" gives the single byte 0xab. std::stoi throws on a pair
    // that does not begin with a number.
    for(size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(size_t i = 0; i < size; i++) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string hex(const std::vector<uint8_t>& data) {
    return hex(data.data(), data.size());
}

VeskHalCryptoKey* storage_test_key(VeskHalCryptoKeyType type, size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    // The sum wraps at 256: seed 77 gives 77 * 31 + 1 = 2388, so the first byte is 84 and the next
    // 91.
    for(size_t i = 0; i < length; i++) bytes[i] = uint8_t(seed * 31 + i * 7 + 1);
    VeskHalCryptoKey* key = nullptr;
    if(vesk_hal_crypto_key_init_raw(&key, type, bytes.data(), bytes.size()) != VeskHalCryptoStatusOk) return nullptr;
    return key;
}

std::string log_line(char level, const std::string& tag, const std::string& message) {
    return std::string("[") + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Matches do not overlap: "aaaa" contains "aa" twice. `what` must not be empty, as the search
    // moves on by its length.
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

namespace {

int curve_nid(const std::string& curve) {
    return curve == "P-224" ? NID_secp224r1 : NID_X9_62_prime256v1;
}

EVP_PKEY* public_key(const std::string& curve, const std::vector<uint8_t>& point) {
    EC_KEY* ec = EC_KEY_new_by_curve_name(curve_nid(curve));
    const unsigned char* p = point.data();
    EC_KEY* done = ec ? o2i_ECPublicKey(&ec, &p, long(point.size())) : nullptr;
    if(!done) {
        EC_KEY_free(ec);
        return nullptr;
    }
    EVP_PKEY* key = EVP_PKEY_new();
    // Ownership of `ec` passes to `key` here, so the caller frees just the EVP_PKEY.
    EVP_PKEY_assign_EC_KEY(key, ec);
    return key;
}

}  // namespace

std::vector<uint8_t> openssl_public_point(const std::string& curve, const std::vector<uint8_t>& scalar) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(curve_nid(curve));
    BIGNUM* priv = BN_bin2bn(scalar.data(), int(scalar.size()), nullptr);
    EC_POINT* point = EC_POINT_new(group);
    EC_POINT_mul(group, point, priv, nullptr, nullptr, nullptr);
    // The buffer is larger than either curve needs: a P-256 point takes 1 + 32 + 32 = 65 bytes,
    // and the resize below cuts the vector to the length written.
    std::vector<uint8_t> out(133);
    size_t n = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
    out.resize(n);
    EC_POINT_free(point);
    BN_free(priv);
    EC_GROUP_free(group);
    return out;
}

bool openssl_verify(const std::string& curve, const std::vector<uint8_t>& point, const std::string& digest,
                    const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature) {
    EVP_PKEY* key = public_key(curve, point);
    if(!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only a result of 1 means valid; OpenSSL uses other values for a mismatch and for errors. An
    // empty vector may have a null data pointer, so an empty message is passed as the signature's
    // pointer with length zero.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_get_digestbyname(digest.c_str()), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.empty() ? signature.data() : message.data(),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

OpensslCsr openssl_read_csr(const std::vector<uint8_t>& der) {
    OpensslCsr out;
    const unsigned char* p = der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, long(der.size()));
    // d2i_X509_REQ moves `p` past what it parsed, so bytes left over behind the request count as a
    // failure too.
    if(!req || p != der.data() + der.size()) {
        X509_REQ_free(req);
        return out;
    }
    out.parsed = true;
    EVP_PKEY* key = X509_REQ_get_pubkey(req);
    out.signature_ok = key && X509_REQ_verify(req, key) == 1;
    char line[512];
    X509_NAME_oneline(X509_REQ_get_subject_name(req), line, sizeof(line));
    out.subject = line;
    if(key) {
        unsigned char* buffer = nullptr;
        int n = i2d_PublicKey(key, &buffer);
        if(n > 0) out.point.assign(buffer, buffer + n);
        OPENSSL_free(buffer);
    }
    out.signature_algorithm = OBJ_nid2sn(X509_REQ_get_signature_nid(req));
    EVP_PKEY_free(key);
    X509_REQ_free(req);
    return out;
}
