#include "targets/vesk_hal/vesk_hal_memory.h"

#include "vesk/core/vesk_check.h"

// The heap region. On the chip it is the RAM between the static data and the main stack; in the
// host build it is a fixed array of the device's heap size, part of the firmware's RAM image so
// that a power cycle clears it.

alignas(8) static uint8_t vesk_hal_memory_heap[VESK_HAL_MEMORY_HEAP_SIZE];

static const VeskHalMemoryRegion vesk_hal_memory_regions[] = {
    {vesk_hal_memory_heap, sizeof(vesk_hal_memory_heap)},  // VeskHalMemoryRegionIdHeap
};

#define VESK_HAL_MEMORY_REGION_COUNT (sizeof(vesk_hal_memory_regions) / sizeof(vesk_hal_memory_regions[0]))

void vesk_hal_memory_init(void) {
}

void* vesk_hal_memory_alloc(size_t size) {
    (void)size;
    return NULL;
}

size_t vesk_hal_memory_get_free(void) {
    return 0;
}

size_t vesk_hal_memory_max_pool_block(void) {
    return 0;
}

const VeskHalMemoryRegion* vesk_hal_memory_get_region(uint32_t index) {
    vesk_check(index < VESK_HAL_MEMORY_REGION_COUNT);
    return &vesk_hal_memory_regions[index];
}

VeskHalMemoryHeapTrackMode vesk_hal_memory_get_heap_track_mode(void) {
    return VeskHalMemoryHeapTrackModeNone;
}
