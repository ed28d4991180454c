// The security functions on OpenSSL: AES-128 through EVP, the curve through the EC interface
// (OpenSSL 3 keeps the point arithmetic there, marked deprecated).
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "sim/nwp/ble/ble_crypto.h"

#include <string.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace simble::crypto {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("libcrypto: ") + what); }

// dst = src << 1 (a 128-bit value, most significant octet first).
Block shift_left(const Block& src) {
    Block dst{};
    // Each octet takes its successor's top bit as its new lowest bit, and the last octet takes
    // zero: 0x40 followed by 0x80 becomes 0x81.
    for(size_t i = 0; i < 16; i++) dst[i] = uint8_t((src[i] << 1) | (i + 1 < 16 ? src[i + 1] >> 7 : 0));
    return dst;
}

// The CMAC subkeys K1 and K2.
void subkeys(const Block& key, Block* k1, Block* k2) {
    Block l = aes128(key, Block{});
    *k1 = shift_left(l);
    // The shift has dropped the top bit, so it is read from the unshifted value; when it was set,
    // 0x87 folds it back in, as the field arithmetic of CMAC requires.
    if(l[0] & 0x80) (*k1)[15] ^= 0x87;
    *k2 = shift_left(*k1);
    if((*k1)[0] & 0x80) (*k2)[15] ^= 0x87;
}

// Owns the group and the scratch context for one calculation. Pass it by reference: a copy would
// free both pointers a second time.
struct Curve {
    EC_GROUP* group;
    BN_CTX* ctx;
    Curve() : group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), ctx(BN_CTX_new()) {
        if(!group || !ctx) fail("P-256");
    }
    ~Curve() {
        EC_GROUP_free(group);
        BN_CTX_free(ctx);
    }
};

void to_coordinate(const BIGNUM* n, Coordinate* out) {
    // Pads with leading zeros to the full 32 octets; a number with a zero top octet would
    // otherwise come out shorter and misaligned.
    if(BN_bn2binpad(n, out->data(), int(out->size())) != int(out->size())) fail("coordinate");
}

// `y` may be null when only x is wanted, as for the Diffie-Hellman key. A false return leaves both
// outputs untouched.
bool point_coordinates(const Curve& c, const EC_POINT* p, Coordinate* x, Coordinate* y) {
    BIGNUM* bx = BN_new();
    BIGNUM* by = BN_new();
    bool ok = bx && by && EC_POINT_get_affine_coordinates(c.group, p, bx, by, c.ctx) == 1;
    if(ok) {
        to_coordinate(bx, x);
        if(y) to_coordinate(by, y);
    }
    BN_free(bx);
    BN_free(by);
    return ok;
}

}  // namespace

Block aes128(const Block& key, const Block& plaintext) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if(!ctx) fail("cipher context");
    Block out{};
    int len = 0;
    // ECB over a single block is the bare cipher. No final call follows, so the update itself has
    // to deliver all 16 octets, which `len` confirms.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), int(plaintext.size())) == 1 && len == 16;
    // Freed before the check, because fail() throws.
    EVP_CIPHER_CTX_free(ctx);
    if(!ok) fail("AES-128");
    return out;
}

Block cmac(const Block& key, const uint8_t* message, size_t size) {
    Block k1, k2;
    subkeys(key, &k1, &k2);
    // An empty message still takes one block, made of padding alone. 16 octets give one complete
    // block; 17 give two, the second holding a single octet.
    size_t blocks = size == 0 ? 1 : (size + 15) / 16;
    bool complete = size != 0 && size % 16 == 0;
    Block x{};
    for(size_t b = 0; b < blocks; b++) {
        Block m{};
        size_t offset = b * 16;
        size_t n = size - offset < 16 ? size - offset : 16;
        if(n) memcpy(m.data(), message + offset, n);
        if(b + 1 == blocks) {
            if(complete) {
                for(size_t i = 0; i < 16; i++) m[i] ^= k1[i];
            } else {
                // Only an incomplete last block gets here, so n is at most 15 and the marker fits.
                // Using k2 instead of k1 keeps a padded message distinct from a complete one with
                // the same octets.
                m[n] = 0x80;
                for(size_t i = 0; i < 16; i++) m[i] ^= k2[i];
            }
        }
        // Chaining: the previous result is mixed into each block before encryption, so the last x
        // depends on the whole message.
        for(size_t i = 0; i < 16; i++) x[i] ^= m[i];
        x = aes128(key, x);
    }
    return x;
}

// The 24 bits fill the last three octets of a zero block: 0x123456 becomes 12 34 56. Higher bits
// of `prand` are dropped, and the hash is taken from the same three positions.
uint32_t ah(const Block& irk, uint32_t prand) {
    Block r{};
    r[13] = uint8_t(prand >> 16);
    r[14] = uint8_t(prand >> 8);
    r[15] = uint8_t(prand);
    Block e = aes128(irk, r);
    return (uint32_t(e[13]) << 16) | (uint32_t(e[14]) << 8) | e[15];
}

Block f4(const Coordinate& u, const Coordinate& v, const Block& x, uint8_t z) {
    uint8_t m[65];
    memcpy(m, u.data(), 32);
    memcpy(m + 32, v.data(), 32);
    m[64] = z;
    return cmac(x, m, sizeof(m));
}

F5Keys f5(const Coordinate& dhkey, const Block& n1, const Block& n2, const Address56& a1, const Address56& a2) {
    static const Block salt = {0x6C, 0x88, 0x83, 0x91, 0xAA, 0xF5, 0xA5, 0x38,
                               0x60, 0x37, 0x0B, 0xDB, 0x5A, 0x60, 0x83, 0xBE};
    // The shared secret is the message here, not the key; the resulting T then keys both
    // derivations below.
    Block t = cmac(salt, dhkey.data(), dhkey.size());
    uint8_t m[53];
    // Counter octet: 0 derives the MacKey and 1 the LTK.
    m[0] = 0;
    m[1] = 0x62;  // keyID "btle"
    m[2] = 0x74;
    m[3] = 0x6C;
    m[4] = 0x65;
    memcpy(m + 5, n1.data(), 16);
    memcpy(m + 21, n2.data(), 16);
    memcpy(m + 37, a1.data(), 7);
    memcpy(m + 44, a2.data(), 7);
    m[51] = 0x01;  // Length: 256 bits
    m[52] = 0x00;
    F5Keys keys;
    keys.mac_key = cmac(t, m, sizeof(m));
    // Only the counter changes; the other 52 octets must stay as they were for the second
    // derivation.
    m[0] = 1;
    keys.ltk = cmac(t, m, sizeof(m));
    return keys;
}

Block f6(const Block& w, const Block& n1, const Block& n2, const Block& r, const std::array<uint8_t, 3>& io_cap,
         const Address56& a1, const Address56& a2) {
    uint8_t m[65];
    memcpy(m, n1.data(), 16);
    memcpy(m + 16, n2.data(), 16);
    memcpy(m + 32, r.data(), 16);
    memcpy(m + 48, io_cap.data(), 3);
    memcpy(m + 51, a1.data(), 7);
    memcpy(m + 58, a2.data(), 7);
    return cmac(w, m, sizeof(m));
}

uint32_t g2(const Coordinate& u, const Coordinate& v, const Block& x, const Block& y) {
    uint8_t m[80];
    memcpy(m, u.data(), 32);
    memcpy(m + 32, v.data(), 32);
    // y closes the message, while x serves as the CMAC key, so swapping the two nonces changes the
    // result.
    memcpy(m + 64, y.data(), 16);
    Block mac = cmac(x, m, sizeof(m));
    return (uint32_t(mac[12]) << 24) | (uint32_t(mac[13]) << 16) | (uint32_t(mac[14]) << 8) | mac[15];
}

KeyPair p256_generate() {
    // 32 random octets can be zero or reach the curve order; such a draw is refused and another is
    // made. A failing generator throws, so it cannot keep the loop spinning.
    for(;;) {
        KeyPair pair;
        random_bytes(pair.private_key.data(), pair.private_key.size());
        if(p256_from_private(pair.private_key, &pair)) return pair;
    }
}

// Accepts scalars from 1 to the order minus 1 and multiplies the curve's generator by them. `out`
// is written only on success; `private_key` may be the one inside `out`, as p256_generate() passes
// it.
bool p256_from_private(const Coordinate& private_key, KeyPair* out) {
    Curve c;
    BIGNUM* d = BN_bin2bn(private_key.data(), int(private_key.size()), nullptr);
    EC_POINT* p = EC_POINT_new(c.group);
    bool ok = d && p && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(c.group)) < 0 &&
              EC_POINT_mul(c.group, p, d, nullptr, nullptr, c.ctx) == 1 && point_coordinates(c, p, &out->x, &out->y);
    if(ok) out->private_key = private_key;
    // Both free functions accept null, so a failed allocation needs no separate path.
    EC_POINT_free(p);
    BN_free(d);
    return ok;
}

// Only the x coordinate of the product is kept. A product at infinity, as a zero private key
// gives, has no coordinates and returns false.
bool p256_dhkey(const Coordinate& private_key, const Coordinate& peer_x, const Coordinate& peer_y, Coordinate* dhkey) {
    Curve c;
    BIGNUM* d = BN_bin2bn(private_key.data(), int(private_key.size()), nullptr);
    BIGNUM* x = BN_bin2bn(peer_x.data(), int(peer_x.size()), nullptr);
    BIGNUM* y = BN_bin2bn(peer_y.data(), int(peer_y.size()), nullptr);
    EC_POINT* peer = EC_POINT_new(c.group);
    EC_POINT* shared = EC_POINT_new(c.group);
    // Setting the coordinates checks that the point lies on the curve.
    bool ok = d && x && y && peer && shared && EC_POINT_set_affine_coordinates(c.group, peer, x, y, c.ctx) == 1 &&
              EC_POINT_is_on_curve(c.group, peer, c.ctx) == 1 &&
              EC_POINT_mul(c.group, shared, nullptr, peer, d, c.ctx) == 1 &&
              EC_POINT_is_at_infinity(c.group, shared) == 0 && point_coordinates(c, shared, dhkey, nullptr);
    EC_POINT_free(shared);
    EC_POINT_free(peer);
    BN_free(y);
    BN_free(x);
    BN_free(d);
    return ok;
}

void random_bytes(uint8_t* out, size_t size) {
    // A zero size succeeds without calling the generator; a failure throws, so callers never go on
    // with unfilled octets.
    if(size && RAND_bytes(out, int(size)) != 1) fail("random generator");
}

}  // namespace simble::crypto
