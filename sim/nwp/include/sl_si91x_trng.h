// The network processor's true random number generator. Before random numbers can be read, the
// entropy source has passed its check (sl_si91x_trng_entropy) and a key of four words has been
// programmed into the generator.
#pragma once

#include <stdint.h>

#include "sl_status.h"

#define SL_SI91X_TRNG_KEY_WORDS 4u
#define SL_SI91X_TRNG_MAX_LENGTH 1024u

// The generator has no random numbers ready yet: read again.
#define SL_STATUS_SI91X_TRNG_NOT_READY ((sl_status_t)0xB62)

sl_status_t sl_si91x_trng_entropy(void);
// `key_length` in words: SL_SI91X_TRNG_KEY_WORDS.
sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length);
// `length` bytes (1 to SL_SI91X_TRNG_MAX_LENGTH) into `random_number`.
sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length);
