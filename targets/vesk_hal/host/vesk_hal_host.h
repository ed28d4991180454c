// The board layer's host half: the few facts of the board that, where the firmware runs as a
// Linux process, only the host can tell. The only part of the board layer that reaches the host
// (Linux and the simulation) directly; the rest goes through the chip's registers and the
// kernel's interface.
#pragma once

#include <stdint.h>

// The firmware image's read-only part in memory: code and constant data, where every text
// literal of the firmware lies and nothing built at run time (heap, stacks, static data) does.
// On the chip this is the flash from its base to the end of the image.
typedef struct {
    uintptr_t start;
    uintptr_t end;  // first address after it
} VeskHalHostImage;

VeskHalHostImage vesk_hal_host_image(void);
