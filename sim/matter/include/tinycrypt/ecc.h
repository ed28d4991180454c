// Elliptic-curve arithmetic in the form of TinyCrypt's micro-ECC interface: P-256 keys as raw
// big-endian bytes (a private key of 32 bytes, a public key of X and Y, 64 bytes without the
// 0x04 prefix), results 1 for success and 0 for failure. This build carries the interface only;
// the arithmetic is Mbed TLS's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TC_CRYPTO_SUCCESS 1
#define TC_CRYPTO_FAIL 0

#define NUM_ECC_BYTES 32

// The curve handle; only P-256 exists.
typedef const struct uECC_Curve_t* uECC_Curve;
uECC_Curve uECC_secp256r1(void);

// Fills `dest` with `size` random bytes; returns 1 on success, 0 on failure.
typedef int (*uECC_RNG_Function)(uint8_t* dest, unsigned int size);
// The random source of key generation and signing (the blinding of every private-key operation
// included). Until one is set those operations fail.
void uECC_set_rng(uECC_RNG_Function rng_function);
uECC_RNG_Function uECC_get_rng(void);

// A new key pair.
int uECC_make_key(uint8_t* public_key, uint8_t* private_key, uECC_Curve curve);
// 1 when the point lies on the curve and is not the point at infinity.
int uECC_valid_public_key(const uint8_t* public_key, uECC_Curve curve);
// The public key of a private key (a scalar from 1 to n - 1).
int uECC_compute_public_key(const uint8_t* private_key, uint8_t* public_key, uECC_Curve curve);

#ifdef __cplusplus
}
#endif
