// The firmware's build of Mbed TLS: only what the firmware uses.
//
// - The board layer's crypto engine: deriving an ECDSA public key from a private key and writing
//   a certificate signing request, both through the PSA Crypto interface with volatile keys
//   (secp224r1 and secp256r1, ECDSA with SHA-256, X.509 request writer with an opaque key).
// - The Matter crypto layer: SHA-256, HMAC, HKDF, PBKDF2 and AES-CCM.
//
// Allocation goes through mbedtls_platform_set_calloc_free (the firmware heap). Random numbers for
// PSA come from the firmware (mbedtls_psa_external_get_random), so no entropy collector, no DRBG
// and no file or socket access are built. No key storage: every PSA key is volatile.
#pragma once

// System support.
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_DEPRECATED_REMOVED

// PSA Crypto, with the firmware as its random source.
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_USE_PSA_CRYPTO
#define MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG
#define MBEDTLS_PSA_KEY_SLOT_COUNT 8

// Big numbers and elliptic curves.
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECDSA_C
#define MBEDTLS_ECDH_C
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
// Small tables: the heap is 200 KB for everything.
#define MBEDTLS_MPI_MAX_SIZE 64
#define MBEDTLS_MPI_WINDOW_SIZE 2
#define MBEDTLS_ECP_MAX_BITS 256
#define MBEDTLS_ECP_WINDOW_SIZE 2
#define MBEDTLS_ECP_FIXED_POINT_OPTIM 0
// Blinding inside the curve arithmetic needs no generator of its own: PSA supplies the randomness
// of every signature.
#define MBEDTLS_ECP_NO_INTERNAL_RNG

// Hashes and MACs.
#define MBEDTLS_MD_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA256_SMALLER
#define MBEDTLS_HKDF_C
#define MBEDTLS_PKCS5_C

// Ciphers.
#define MBEDTLS_AES_C
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_CIPHER_C
#define MBEDTLS_CCM_C

// Keys, ASN.1 and the X.509 request writer.
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_X509_CREATE_C
#define MBEDTLS_X509_CSR_WRITE_C

#include "mbedtls/check_config.h"
