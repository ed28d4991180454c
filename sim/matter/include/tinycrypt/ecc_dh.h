// ECDH over P-256 in TinyCrypt's micro-ECC form: the shared secret is the X coordinate (32 bytes).
#pragma once

#include "tinycrypt/ecc.h"

#ifdef __cplusplus
extern "C" {
#endif

int uECC_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret, uECC_Curve curve);

#ifdef __cplusplus
}
#endif
