#include "targets/vesk_hal/vesk_hal_flash.h"

#include <link.h>
#include <stddef.h>

#define VESK_HAL_FLASH_BASE 0x08000000u

// The read-only range of the program, found once per power cycle.
static uintptr_t vesk_hal_flash_image_start;
static uintptr_t vesk_hal_flash_image_end;

// The first object the loader reports is the program itself. Its read-only segments (headers,
// code, constant data) come first in address order, the writable segment after them, so the
// image runs from its lowest segment to the start of its first writable one.
static int vesk_hal_flash_scan_program(struct dl_phdr_info* info, size_t size, void* context) {
    (void)size;
    (void)context;
    uintptr_t lowest = UINTPTR_MAX;
    uintptr_t first_writable = UINTPTR_MAX;
    uintptr_t highest = 0;
    for(unsigned i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if(segment->p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + segment->p_vaddr;
        uintptr_t end = start + segment->p_memsz;
        if(start < lowest) lowest = start;
        if(end > highest) highest = end;
        if((segment->p_flags & PF_W) && start < first_writable) first_writable = start;
    }
    if(lowest == UINTPTR_MAX) return 1;
    vesk_hal_flash_image_start = lowest;
    vesk_hal_flash_image_end = first_writable == UINTPTR_MAX ? highest : first_writable;
    return 1;
}

static void vesk_hal_flash_find_image(void) {
    if(vesk_hal_flash_image_end) return;
    dl_iterate_phdr(vesk_hal_flash_scan_program, NULL);
}

uintptr_t vesk_hal_flash_get_base(void) {
    return VESK_HAL_FLASH_BASE;
}

uintptr_t vesk_hal_flash_get_image_start(void) {
    vesk_hal_flash_find_image();
    return vesk_hal_flash_image_start;
}

uintptr_t vesk_hal_flash_get_free_end_address(void) {
    vesk_hal_flash_find_image();
    return vesk_hal_flash_image_end;
}

bool vesk_hal_flash_is_in_image(const void* address) {
    uintptr_t value = (uintptr_t)address;
    return value >= vesk_hal_flash_get_image_start() && value < vesk_hal_flash_get_free_end_address();
}
