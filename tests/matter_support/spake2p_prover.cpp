/*
 * Computes the prover's half of SPAKE2+ over P-256. `begin` turns the passcode into w0 and w1,
 * draws a random x and stores the share X; `finish` combines these with the peer's Y, rebuilds the
 * transcript and checks the peer's confirmation before giving out its own and the key. `begin`
 * therefore has to succeed before `share` or `finish` is of use. Between the calls the scalars are
 * kept as 32-byte big-endian strings and not as OpenSSL objects, so each call sets up and frees
 * its own curve.
 */
#include "tests/matter_support/spake2p_prover.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// The standard's M and N, compressed, as its text gives them.
const char* kM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
// M masks the prover's share and N the verifier's, so the two can't be swapped. The leading 02 or
// 03 of a compressed point says whether y is even or odd.
const char* kN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

// Owns the group and the scratch context and frees both at the end of the scope. The points it
// hands out belong to the caller, who releases them with EC_POINT_free.
struct Curve {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* ctx = BN_CTX_new();
    ~Curve() {
        EC_GROUP_free(group);
        BN_CTX_free(ctx);
    }
    // Takes compressed and uncompressed encodings. OpenSSL also checks that the point lies on the
    // curve, and null is returned if the bytes don't decode to such a point.
    EC_POINT* point(const Bytes& encoded) {
        EC_POINT* p = EC_POINT_new(group);
        if(EC_POINT_oct2point(group, p, encoded.data(), encoded.size(), ctx) != 1) {
            EC_POINT_free(p);
            return nullptr;
        }
        return p;
    }
    EC_POINT* point_hex(const char* hex) {
        Bytes b;
        for(size_t i = 0; hex[i] && hex[i + 1]; i += 2) b.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
        return point(b);
    }
    // An ordinary point gives 65 bytes: 04, then x and y with 32 bytes each. The point at infinity
    // encodes to one byte, hence the resize.
    Bytes encode(const EC_POINT* p) {
        Bytes out(65);
        size_t n = EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx);
        out.resize(n);
        return out;
    }
};

BIGNUM* bn(const Bytes& b) {
    return BN_bin2bn(b.data(), int(b.size()), nullptr);
}

// Leading zeros are kept, so the value 1 becomes 31 zero bytes and 01. The transcript depends on
// this: a shorter w0 would change its length entry and with it the hash.
Bytes bytes32(const BIGNUM* n) {
    Bytes out(32);
    BN_bn2binpad(n, out.data(), 32);
    return out;
}

// An entry is its length as eight little-endian bytes, then the data. A 65-byte point starts with
// 41 and seven zeros, and an empty entry still adds eight zero bytes.
void add_entry(Bytes& tt, const Bytes& entry) {
    uint64_t length = entry.size();
    for(int i = 0; i < 8; i++) tt.push_back(uint8_t(length >> (8 * i)));
    tt.insert(tt.end(), entry.begin(), entry.end());
}

}  // namespace

Bytes openssl_sha256(const Bytes& data) {
    Bytes out(32);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

Bytes openssl_hmac(const Bytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int length = 32;
    HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &length);
    return out;
}

Bytes openssl_hkdf(const Bytes& ikm, const Bytes& salt, const Bytes& info, size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    Bytes out(length);
    // OSSL_PARAM takes pointers to non-const data, so the inputs are copied. The copies have to
    // live until the derivation is done, since the parameters only point at them.
    Bytes ikmCopy = ikm, saltCopy = salt, infoCopy = info;
    // An empty salt is left out: HKDF then uses a block of zeros, which is what an empty salt means.
    std::vector<OSSL_PARAM> params = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikmCopy.data(), ikmCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), infoCopy.size()),
    };
    if(!saltCopy.empty()) {
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), saltCopy.size()));
    }
    params.push_back(OSSL_PARAM_construct_end());
    // Failure is reported as an empty result, which callers detect by its size.
    if(EVP_KDF_derive(ctx, out.data(), out.size(), params.data()) != 1) out.clear();
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

bool Spake2pProver::begin(const Bytes& context, uint32_t passcode, const Bytes& salt, uint32_t iterations) {
    context_ = context;
    uint8_t pin[4];
    // Lowest byte first: the passcode 20202021 (0x01344225) becomes 25 42 34 01.
    for(int i = 0; i < 4; i++) pin[i] = uint8_t(passcode >> (8 * i));
    uint8_t ws[80];
    if(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin), 4, salt.data(), int(salt.size()), int(iterations),
                         EVP_sha256(), sizeof(ws), ws) != 1)
        return false;
    Curve curve;
    BIGNUM* order = BN_new();
    EC_GROUP_get_order(curve.group, order, curve.ctx);
    // Each half is 40 bytes, 64 bits more than the order has, which keeps the bias from the
    // reduction negligible.
    BIGNUM* w0 = BN_bin2bn(ws, 40, nullptr);
    BIGNUM* w1 = BN_bin2bn(ws + 40, 40, nullptr);
    BN_nnmod(w0, w0, order, curve.ctx);
    BN_nnmod(w1, w1, order, curve.ctx);
    w0_ = bytes32(w0);
    w1_ = bytes32(w1);
    BIGNUM* x = BN_new();
    BN_rand_range(x, order);
    x_ = bytes32(x);
    // X = x × G + w0 × M.
    EC_POINT* M = curve.point_hex(kM);
    EC_POINT* X = EC_POINT_new(curve.group);
    // One call computes both terms: the scalar x goes with the generator, w0 with M.
    bool ok = M != nullptr && EC_POINT_mul(curve.group, X, x, M, w0, curve.ctx) == 1;
    if(ok) X_ = curve.encode(X);
    EC_POINT_free(M);
    EC_POINT_free(X);
    BN_free(order);
    BN_free(w0);
    BN_free(w1);
    BN_free(x);
    return ok;
}

Bytes Spake2pProver::share() {
    return X_;
}

// `cA` and `ke` are written only if cB matches; on failure they keep their old contents.
bool Spake2pProver::finish(const Bytes& Y, const Bytes& cB, Bytes* cA, Bytes* ke) {
    Curve curve;
    EC_POINT* Yp = curve.point(Y);
    EC_POINT* M = curve.point_hex(kM);
    EC_POINT* N = curve.point_hex(kN);
    if(Yp == nullptr || M == nullptr || N == nullptr) {
        EC_POINT_free(Yp);
        EC_POINT_free(M);
        EC_POINT_free(N);
        return false;
    }
    BIGNUM* w0 = bn(w0_);
    BIGNUM* w1 = bn(w1_);
    BIGNUM* x = bn(x_);
    // S = Y − w0 × N; Z = x × S; V = w1 × S.
    EC_POINT* S = EC_POINT_new(curve.group);
    // There is no subtraction for points, so S first holds w0 × N, then its negative, and then the
    // sum with Y.
    EC_POINT_mul(curve.group, S, nullptr, N, w0, curve.ctx);
    EC_POINT_invert(curve.group, S, curve.ctx);
    EC_POINT_add(curve.group, S, Yp, S, curve.ctx);
    EC_POINT* Z = EC_POINT_new(curve.group);
    EC_POINT* V = EC_POINT_new(curve.group);
    EC_POINT_mul(curve.group, Z, nullptr, S, x, curve.ctx);
    EC_POINT_mul(curve.group, V, nullptr, S, w1, curve.ctx);
    Bytes tt;
    add_entry(tt, context_);
    // The two empty entries hold the places of the prover's and the verifier's identities. They
    // can't be dropped, because their zero lengths are hashed too and both sides must hash the
    // same bytes.
    add_entry(tt, {});
    add_entry(tt, {});
    add_entry(tt, curve.encode(M));
    add_entry(tt, curve.encode(N));
    add_entry(tt, X_);
    add_entry(tt, Y);
    add_entry(tt, curve.encode(Z));
    add_entry(tt, curve.encode(V));
    add_entry(tt, w0_);
    Bytes kaKe = openssl_sha256(tt);
    // The hash is split in two: the first 16 bytes feed the confirmation keys, the last 16 are Ke.
    Bytes ka(kaKe.begin(), kaKe.begin() + 16);
    const std::string info = "ConfirmationKeys";
    Bytes kc = openssl_hkdf(ka, {}, Bytes(info.begin(), info.end()), 32);
    if(kc.size() != 32) return false;
    Bytes kcA(kc.begin(), kc.begin() + 16), kcB(kc.begin() + 16, kc.end());
    // Each side authenticates the share it received: cB covers X under the second half of the
    // derived keys, cA covers Y under the first.
    bool ok = openssl_hmac(kcB, X_) == cB;
    if(ok) {
        *cA = openssl_hmac(kcA, Y);
        ke->assign(kaKe.begin() + 16, kaKe.end());
    }
    EC_POINT_free(Yp);
    EC_POINT_free(M);
    EC_POINT_free(N);
    EC_POINT_free(S);
    EC_POINT_free(Z);
    EC_POINT_free(V);
    BN_free(w0);
    BN_free(w1);
    BN_free(x);
    return ok;
}
