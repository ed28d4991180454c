// The crypto library's platform, set up as the last step of the board start-up: Mbed TLS
// allocates from the firmware heap and takes its random numbers from the board's random
// generator.
#pragma once

void vesk_hal_crypto_platform_init(void);

// The PSA Crypto state of this Mbed TLS version (its key slots, the driver contexts) has no lock
// of its own: every sequence of PSA calls (initialise, import, use, destroy) runs between these
// two, so that two threads never interleave theirs. Not from interrupts.
void vesk_hal_crypto_platform_lock(void);
void vesk_hal_crypto_platform_unlock(void);
