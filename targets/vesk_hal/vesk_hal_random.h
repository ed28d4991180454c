// The hardware random number generator, switched on only for the duration of each fill.
#pragma once

#include <stdint.h>

// Logs its start and switches the generator's clock on.
void vesk_hal_random_init(void);
// Fills `buf` with `len` random bytes, one 32-bit word per 4 bytes (a partial last word uses its
// first bytes in memory order). Fills from different threads are serialised.
void vesk_hal_random_fill_buf(uint8_t* buf, uint32_t len);
