// Key wrapping: the network processor encrypts a key with its internal key, which never leaves
// it, so that the key can be kept outside and used again only through the processor. A key of
// up to 32 bytes without padding becomes a 32-byte blob (shorter keys are filled up with zeros);
// with padding the key is filled up with zeros to a multiple of 16 bytes and the request's
// key_size becomes the blob's length.
#pragma once

#include <stdint.h>

#include "sl_si91x_crypto.h"

#define SL_SI91X_WRAP_MAX_KEY_LENGTH 1400u
#define SL_SI91X_WRAP_BLOB_LENGTH 32u

#define SL_SI91X_WRAP_NO_PADDING 0u
#define SL_SI91X_WRAP_PADDING 1u

#define SL_SI91X_WRAP_HMAC_NONE 0u
#define SL_SI91X_WRAP_HMAC_SHA_1 1u
#define SL_SI91X_WRAP_HMAC_SHA_256 2u
#define SL_SI91X_WRAP_HMAC_SHA_384 3u
#define SL_SI91X_WRAP_HMAC_SHA_512 4u

typedef struct {
    sl_si91x_crypto_key_t key;  // key_type SL_SI91X_TRANSPARENT_KEY: the key to wrap is given
    uint8_t padding;
    uint8_t hmac_sha_mode;
    uint16_t reserved;
    uint8_t key_buffer[SL_SI91X_WRAP_MAX_KEY_LENGTH];
} sl_si91x_wrap_config_t;

// Writes the blob (32 bytes, or config->key.key_size after the call with padding) to `output`.
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);
