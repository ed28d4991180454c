// The hardware random number generator: switched on in true-random (or pseudo-random) mode, it
// gives one 32-bit word per read of its data register, from the host's entropy (getrandom).
#pragma once

#include <stdint.h>

typedef enum {
    ChipRngRegControl = 0,  // CHIP_RNG_CONTROL_*; 0 switches the generator off
    ChipRngRegData = 1,     // read: the next random word (0 while off)
    ChipRngRegCount = 2,
} ChipRngReg;

#define CHIP_RNG_CONTROL_TRUE_RANDOM 0x1u
#define CHIP_RNG_CONTROL_PSEUDO_RANDOM 0x2u

// Register access by the board layer (a preemption point).
uint32_t chip_rng_read(ChipRngReg reg);
void chip_rng_write(ChipRngReg reg, uint32_t value);

// Observation: words read while on since reset, and whether the generator is on.
uint32_t chip_rng_words_read(void);
bool chip_rng_is_on(void);
