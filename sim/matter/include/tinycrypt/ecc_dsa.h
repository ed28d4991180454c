// ECDSA over P-256 in TinyCrypt's micro-ECC form: the caller hashes; signatures are r and s,
// 32 big-endian bytes each.
#pragma once

#include "tinycrypt/ecc.h"

#ifdef __cplusplus
extern "C" {
#endif

int uECC_sign(const uint8_t* private_key, const uint8_t* message_hash, unsigned hash_size, uint8_t* signature,
              uECC_Curve curve);
int uECC_verify(const uint8_t* public_key, const uint8_t* message_hash, unsigned hash_size, const uint8_t* signature,
                uECC_Curve curve);

#ifdef __cplusplus
}
#endif
