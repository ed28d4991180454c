// What the network processor's crypto commands share: how a request names its key.
//
// A key is given either as its bytes (transparent) or as a blob that the network processor
// wrapped earlier with its internal key (sl_si91x_wrap). A wrapped blob is opened with the wrap
// IV that the request carries (CBC mode): it must be the IV the key was wrapped with.
#pragma once

#include <stdint.h>

#include "sl_status.h"

#define SL_SI91X_TRANSPARENT_KEY 1u
#define SL_SI91X_WRAPPED_KEY 2u

#define SL_SI91X_WRAP_IV_ECB_MODE 0u
#define SL_SI91X_WRAP_IV_CBC_MODE 1u

#define SL_SI91X_IV_SIZE 16u

// A request's key: kind, size in bytes, the slot of a key held inside the processor (0: the key
// travels in the request), and the wrap IV for a wrapped key.
typedef struct {
    uint32_t key_type;  // SL_SI91X_TRANSPARENT_KEY or SL_SI91X_WRAPPED_KEY
    uint32_t key_size;
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
} sl_si91x_crypto_key_t;

// The processor has no key wrapping in its firmware.
#define SL_STATUS_SI91X_KEY_WRAP_NOT_SUPPORTED ((sl_status_t)0x1CCA1)
// A crypto request the processor cannot carry out (a key that is not valid for the curve, a
// wrapped blob of the wrong size, a signature that does not fit its buffer).
#define SL_STATUS_SI91X_CRYPTO_INPUT_INVALID ((sl_status_t)0x1CC9C)
