// micro-ECC's interface over Mbed TLS's P-256 arithmetic.
#include <string.h>

#include "mbedtls/ecdh.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/ecp.h"
#include "tinycrypt/ecc.h"
#include "tinycrypt/ecc_dh.h"
#include "tinycrypt/ecc_dsa.h"

// The content carries no meaning: a curve is recognised by the address of kSecp256r1, which the
// functions below compare with their argument.
struct uECC_Curve_t {
    int unused;
};

namespace {

const uECC_Curve_t kSecp256r1 = {0};
// One generator for the whole process. While it is null, making keys, computing public keys,
// signing and shared secrets fail; checking a public key or a signature works without it.
uECC_RNG_Function sRng;

// Translates between two conventions: the uECC generator returns 1 for success, whereas Mbed TLS
// expects 0 and takes other values as an error.
int RandomForMbedtls(void* context, unsigned char* output, size_t length) {
    (void)context;
    if(sRng == nullptr || sRng(output, static_cast<unsigned int>(length)) != 1) {
        return MBEDTLS_ERR_ECP_RANDOM_FAILED;
    }
    return 0;
}

// A P-256 group with its scalars and points, freed when it leaves scope.
struct Curve {
    mbedtls_ecp_group group;
    // The group is initialised before it is loaded, so the destructor can free it even when
    // loading fails. A constructor cannot return an error, so each user must test `loaded` before
    // using the group.
    Curve() {
        mbedtls_ecp_group_init(&group);
        loaded = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0;
    }
    ~Curve() { mbedtls_ecp_group_free(&group); }
    bool loaded;
};

// Initialises and frees the number with its scope, so the early returns below need no clean-up
// code. Mbed TLS clears the number's memory as it frees it, which matters for private keys.
struct Scalar {
    mbedtls_mpi value;
    Scalar() { mbedtls_mpi_init(&value); }
    ~Scalar() { mbedtls_mpi_free(&value); }
};

struct Point {
    mbedtls_ecp_point value;
    Point() { mbedtls_ecp_point_init(&value); }
    ~Point() { mbedtls_ecp_point_free(&value); }
};

// A uECC public key is X followed by Y with no format byte, while Mbed TLS expects the
// uncompressed form, so 0x04 is put in front. Reading only parses the coordinates; the second call
// checks that the point lies on the curve.
bool ReadPublicKey(const Curve& curve, const uint8_t* public_key, Point& point) {
    uint8_t encoded[1 + 2 * NUM_ECC_BYTES];
    encoded[0] = 0x04;
    memcpy(encoded + 1, public_key, 2 * NUM_ECC_BYTES);
    return mbedtls_ecp_point_read_binary(&curve.group, &point.value, encoded, sizeof(encoded)) == 0 &&
           mbedtls_ecp_check_pubkey(&curve.group, &point.value) == 0;
}

// The reverse of ReadPublicKey: the leading format byte is dropped. The length test also refuses
// the point at infinity, which Mbed TLS writes as a single byte. On failure public_key is not
// touched.
bool WritePublicKey(const Curve& curve, const Point& point, uint8_t* public_key) {
    uint8_t encoded[1 + 2 * NUM_ECC_BYTES];
    size_t length = 0;
    if(mbedtls_ecp_point_write_binary(&curve.group, &point.value, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, encoded,
                                      sizeof(encoded)) != 0 ||
       length != sizeof(encoded)) {
        return false;
    }
    memcpy(public_key, encoded + 1, 2 * NUM_ECC_BYTES);
    return true;
}

// Accepts only scalars from 1 to the group order minus 1, so an all-zero key is refused.
bool ReadPrivateKey(const Curve& curve, const uint8_t* private_key, Scalar& scalar) {
    return mbedtls_mpi_read_binary(&scalar.value, private_key, NUM_ECC_BYTES) == 0 &&
           mbedtls_ecp_check_privkey(&curve.group, &scalar.value) == 0;
}

}  // namespace

extern "C" {

uECC_Curve uECC_secp256r1(void) {
    return &kSecp256r1;
}

void uECC_set_rng(uECC_RNG_Function rng_function) {
    sRng = rng_function;
}

uECC_RNG_Function uECC_get_rng(void) {
    return sRng;
}

// The private key is written before the public one, so after a failure private_key may already be
// filled; use the outputs only on TC_CRYPTO_SUCCESS.
int uECC_make_key(uint8_t* public_key, uint8_t* private_key, uECC_Curve curve) {
    Curve c;
    // A null curve also ends here, since it differs from the address of kSecp256r1.
    if(curve != &kSecp256r1 || !c.loaded || sRng == nullptr) {
        return TC_CRYPTO_FAIL;
    }
    Scalar d;
    Point q;
    if(mbedtls_ecp_gen_keypair(&c.group, &d.value, &q.value, RandomForMbedtls, nullptr) != 0) {
        return TC_CRYPTO_FAIL;
    }
    if(mbedtls_mpi_write_binary(&d.value, private_key, NUM_ECC_BYTES) != 0 || !WritePublicKey(c, q, public_key)) {
        return TC_CRYPTO_FAIL;
    }
    return TC_CRYPTO_SUCCESS;
}

int uECC_valid_public_key(const uint8_t* public_key, uECC_Curve curve) {
    Curve c;
    Point q;
    return curve == &kSecp256r1 && c.loaded && ReadPublicKey(c, public_key, q) ? TC_CRYPTO_SUCCESS : TC_CRYPTO_FAIL;
}

int uECC_compute_public_key(const uint8_t* private_key, uint8_t* public_key, uECC_Curve curve) {
    Curve c;
    Scalar d;
    Point q;
    if(curve != &kSecp256r1 || !c.loaded || sRng == nullptr || !ReadPrivateKey(c, private_key, d)) {
        return TC_CRYPTO_FAIL;
    }
    // The generator does not influence the resulting key: Mbed TLS uses it to randomise the
    // intermediate values of the multiplication.
    if(mbedtls_ecp_mul(&c.group, &q.value, &d.value, &c.group.G, RandomForMbedtls, nullptr) != 0) {
        return TC_CRYPTO_FAIL;
    }
    return WritePublicKey(c, q, public_key) ? TC_CRYPTO_SUCCESS : TC_CRYPTO_FAIL;
}

// The signature is r followed by s, each as a big-endian number of NUM_ECC_BYTES bytes, not the
// DER form.
int uECC_sign(const uint8_t* private_key, const uint8_t* message_hash, unsigned hash_size, uint8_t* signature,
              uECC_Curve curve) {
    Curve c;
    Scalar d, r, s;
    if(curve != &kSecp256r1 || !c.loaded || sRng == nullptr || !ReadPrivateKey(c, private_key, d)) {
        return TC_CRYPTO_FAIL;
    }
    if(mbedtls_ecdsa_sign(&c.group, &r.value, &s.value, &d.value, message_hash, hash_size, RandomForMbedtls,
                          nullptr) != 0) {
        return TC_CRYPTO_FAIL;
    }
    // The write pads with leading zeros, so an r that is one byte short still fills its half and s
    // always starts at the same place.
    if(mbedtls_mpi_write_binary(&r.value, signature, NUM_ECC_BYTES) != 0 ||
       mbedtls_mpi_write_binary(&s.value, signature + NUM_ECC_BYTES, NUM_ECC_BYTES) != 0) {
        return TC_CRYPTO_FAIL;
    }
    return TC_CRYPTO_SUCCESS;
}

int uECC_verify(const uint8_t* public_key, const uint8_t* message_hash, unsigned hash_size, const uint8_t* signature,
                uECC_Curve curve) {
    Curve c;
    Point q;
    Scalar r, s;
    if(curve != &kSecp256r1 || !c.loaded || !ReadPublicKey(c, public_key, q)) {
        return TC_CRYPTO_FAIL;
    }
    // These reads do not check a range; mbedtls_ecdsa_verify refuses an r or s outside 1 to the
    // group order minus 1.
    if(mbedtls_mpi_read_binary(&r.value, signature, NUM_ECC_BYTES) != 0 ||
       mbedtls_mpi_read_binary(&s.value, signature + NUM_ECC_BYTES, NUM_ECC_BYTES) != 0) {
        return TC_CRYPTO_FAIL;
    }
    return mbedtls_ecdsa_verify(&c.group, message_hash, hash_size, &q.value, &r.value, &s.value) == 0
               ? TC_CRYPTO_SUCCESS
               : TC_CRYPTO_FAIL;
}

// The secret is the X coordinate of the shared point, padded to NUM_ECC_BYTES, with no key
// derivation applied. The peer's key must pass the curve check in ReadPublicKey before the private
// key is multiplied with it.
int uECC_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret, uECC_Curve curve) {
    Curve c;
    Point q;
    Scalar d, z;
    if(curve != &kSecp256r1 || !c.loaded || sRng == nullptr || !ReadPublicKey(c, public_key, q) ||
       !ReadPrivateKey(c, private_key, d)) {
        return TC_CRYPTO_FAIL;
    }
    if(mbedtls_ecdh_compute_shared(&c.group, &z.value, &q.value, &d.value, RandomForMbedtls, nullptr) != 0) {
        return TC_CRYPTO_FAIL;
    }
    return mbedtls_mpi_write_binary(&z.value, secret, NUM_ECC_BYTES) == 0 ? TC_CRYPTO_SUCCESS : TC_CRYPTO_FAIL;
}

}  // extern "C"
