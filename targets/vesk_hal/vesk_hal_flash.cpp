/*
 * Gives the bounds of the firmware image on a host build: the flash base is a fixed constant,
 * while image start and exclusive end come from the host layer.
 */
#include "targets/vesk_hal/vesk_hal_flash.h"

#include "targets/vesk_hal/host/vesk_hal_host.h"

#define VESK_HAL_FLASH_BASE 0x08000000u

uintptr_t vesk_hal_flash_get_base(void) {
    return VESK_HAL_FLASH_BASE;
}

uintptr_t vesk_hal_flash_get_image_start(void) {
    return vesk_hal_host_image().start;
}

uintptr_t vesk_hal_flash_get_free_end_address(void) {
    return vesk_hal_host_image().end;
}

bool vesk_hal_flash_is_in_image(const void* address) {
    uintptr_t value = (uintptr_t)address;
    return value >= vesk_hal_flash_get_image_start() && value < vesk_hal_flash_get_free_end_address();
}
