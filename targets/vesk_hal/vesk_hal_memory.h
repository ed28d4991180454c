// Memory facts of the board: the heap region, the (absent) memory pool and the heap tracking mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct {
    void* start;
    size_t size_bytes;
} VeskHalMemoryRegion;

typedef enum {
    VeskHalMemoryRegionIdHeap = 0,
} VeskHalMemoryRegionId;

// The heap region's size on the device, with the memory layout of this firmware: from the end of
// the static data to the bottom of the main stack below the DMA descriptor table.
#define VESK_HAL_MEMORY_HEAP_SIZE 205172u

// Which threads the heap tracks (see the thread allocation rules).
typedef enum {
    VeskHalMemoryHeapTrackModeNone = 0,
    VeskHalMemoryHeapTrackModeMain = 1,
    VeskHalMemoryHeapTrackModeTree = 2,
    VeskHalMemoryHeapTrackModeAll = 3,
} VeskHalMemoryHeapTrackMode;

// Nothing to prepare on this board.
void vesk_hal_memory_init(void);

// The board has no memory pool: always null, and both pool figures are 0.
void* vesk_hal_memory_alloc(size_t size);
size_t vesk_hal_memory_get_free(void);
size_t vesk_hal_memory_max_pool_block(void);

// The region record; `index` must be VeskHalMemoryRegionIdHeap (anything else stops the system).
const VeskHalMemoryRegion* vesk_hal_memory_get_region(uint32_t index);

// This board tracks no thread's heap.
VeskHalMemoryHeapTrackMode vesk_hal_memory_get_heap_track_mode(void);
