// ECDSA signing on the network processor: the processor hashes the message with the chosen SHA
// and signs the digest with a secp224r1 or secp256r1 private key (its big-endian scalar, or the
// key's wrapped blob). The signature is DER: a SEQUENCE of the INTEGERs r and s.
#pragma once

#include <stdint.h>

#include "sl_si91x_crypto.h"

#define SL_SI91X_ECDSA_SHA_256 1u
#define SL_SI91X_ECDSA_SHA_384 2u
#define SL_SI91X_ECDSA_SHA_512 3u

#define SL_SI91X_ECDSA_SECP224R1 1u
#define SL_SI91X_ECDSA_SECP256R1 2u

#define SL_SI91X_GENERATE_ECC_SIGNATURE 1u

// Longest message of one request.
#define SL_SI91X_ECDSA_MAX_MESSAGE_LENGTH 1400u

typedef struct {
    uint8_t ecdsa_operation;    // SL_SI91X_GENERATE_ECC_SIGNATURE
    uint8_t sha_mode;           // SL_SI91X_ECDSA_SHA_256, _384 or _512
    uint8_t curve_id;           // SL_SI91X_ECDSA_SECP224R1 or _SECP256R1
    uint8_t private_key_length; // the scalar's length (28 or 32), or 32 for a wrapped blob
    uint8_t public_key_length;  // unused for signing
    uint8_t signature_length;   // in: room at the signature buffer; out: the signature's length
    uint16_t reserved;
    const uint8_t* private_key;
    const uint8_t* public_key;
    const uint8_t* message;
    uint32_t message_length;
    sl_si91x_crypto_key_t key_config;
} sl_si91x_ecdsa_config_t;

// Signs config->message into `signature` (room for config->signature_length bytes); on success
// config->signature_length holds the signature's length.
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* signature);
