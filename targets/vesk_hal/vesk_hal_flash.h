// Flash facts: where the flash window starts and where the firmware image (with the nvm3 area
// behind it) ends.
//
// Host build: the firmware's constant data lives in the read-only part of the program that
// carries it, not at the flash window's address. There, the image is the program's read-only
// mapping, from vesk_hal_flash_get_image_start() to vesk_hal_flash_get_free_end_address(): every
// text literal of the firmware lies inside it, and nothing built at run time (heap, stacks,
// static data) does. On the chip the image starts at the flash base.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// 0x08000000, the start of the flash window.
uintptr_t vesk_hal_flash_get_base(void);
// First address of the firmware image.
uintptr_t vesk_hal_flash_get_image_start(void);
// First address after the image and the nvm3 area.
uintptr_t vesk_hal_flash_get_free_end_address(void);
// Whether `address` lies inside the firmware image (and so survives a reset).
bool vesk_hal_flash_is_in_image(const void* address);
