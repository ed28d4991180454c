// AES on the network processor: CBC, ECB and CTR over whole 16-byte blocks, with a transparent
// or a wrapped key of 16, 24 or 32 bytes.
#pragma once

#include <stdint.h>

#include "sl_si91x_crypto.h"

#define SL_SI91X_AES_CBC 1u
#define SL_SI91X_AES_ECB 2u
#define SL_SI91X_AES_CTR 3u

#define SL_SI91X_AES_ENCRYPT 0u
#define SL_SI91X_AES_DECRYPT 1u

// Longest message of one request.
#define SL_SI91X_AES_MAX_MESSAGE_LENGTH 1400u

typedef struct {
    sl_si91x_crypto_key_t key;
    uint8_t key_buffer[32];  // the key's bytes, or its wrapped blob (32 bytes)
} sl_si91x_aes_key_config_t;

typedef struct {
    uint8_t aes_mode;        // SL_SI91X_AES_CBC, _ECB or _CTR
    uint8_t encrypt_decrypt; // SL_SI91X_AES_ENCRYPT or _DECRYPT
    uint16_t msg_length;     // a multiple of 16
    const uint8_t* msg;
    const uint8_t* iv;       // 16 bytes; the initial counter block in CTR mode; unused in ECB
    sl_si91x_aes_key_config_t key_config;
} sl_si91x_aes_config_t;

// Writes msg_length bytes to `output`.
sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output);
