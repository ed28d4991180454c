#include <link.h>
#include <stddef.h>

#include "targets/vesk_hal/host/vesk_hal_host.h"

// Found once per power cycle.
static VeskHalHostImage vesk_hal_host_image_found;

// The first object the loader reports is the program itself. Its read-only segments (headers,
// code, constant data) come first in address order, the writable segment after them, so the
// image runs from its lowest segment to the start of its first writable one.
static int vesk_hal_host_image_scan_program(struct dl_phdr_info* info, size_t size, void* context) {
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
    vesk_hal_host_image_found.start = lowest;
    vesk_hal_host_image_found.end = first_writable == UINTPTR_MAX ? highest : first_writable;
    return 1;
}

VeskHalHostImage vesk_hal_host_image(void) {
    if(!vesk_hal_host_image_found.end) dl_iterate_phdr(vesk_hal_host_image_scan_program, NULL);
    return vesk_hal_host_image_found;
}
