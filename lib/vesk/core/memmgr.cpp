// The heap: first fit over an address-ordered free list, neighbours merged on release.
//
// The free list runs from `xStart` (size 0, outside the region) through the free blocks in
// address order to `pxEnd`, a header-sized marker of size 0 at the top of the region. Allocated
// blocks carry MEMMGR_BLOCK_ALLOCATED_BIT in their size and a null link. The scheduler is
// suspended around every change; suspension nests, so the heap may be used while it already is.
#include "vesk/core/memmgr.h"

#include <stdio.h>
#include <string.h>

#include "FreeRTOS.h"
#include "targets/vesk_hal/vesk_hal_memory.h"
#include "vesk/core/memmgr_i.h"
#include "vesk/core/vesk_check.h"

#define MEMMGR_ALIGNMENT_MASK ((uintptr_t)MEMMGR_BYTE_ALIGNMENT - 1u)

static MemmgrBlockLink xStart;
static MemmgrBlockLink* pxEnd;
static size_t xFreeBytesRemaining;
static size_t xMinimumEverFreeBytesRemaining;
static const VeskHalMemoryRegion* heap_region;
// The aligned start of the region (the first block) and the end marker.
static uint8_t* heap_low;
static uint8_t* heap_high;

typedef struct {
    void* address;
    size_t size;
} MemmgrFreeBlockInfo;

static inline uintptr_t memmgr_align_up(uintptr_t value) {
    return (value + MEMMGR_ALIGNMENT_MASK) & ~MEMMGR_ALIGNMENT_MASK;
}

static inline void memmgr_enter(void) {
    if(xPortIsInsideInterrupt()) {
        vesk_crash("memmgt in ISR");
    }
    vTaskSuspendAll();
}

static inline void memmgr_leave(void) {
    xTaskResumeAll();
}

// Space between the aligned start and the end marker: the first free block.
static void memmgr_region_bounds(uintptr_t* low, uintptr_t* high) {
    const VeskHalMemoryRegion* region = vesk_hal_memory_get_region(VeskHalMemoryRegionIdHeap);
    vesk_check(region != NULL && region->start != NULL);
    uintptr_t start = (uintptr_t)region->start;
    uintptr_t aligned = memmgr_align_up(start);
    vesk_check(region->size_bytes > (aligned - start) + MEMMGR_BLOCK_HEADER_SIZE + MEMMGR_MINIMUM_BLOCK_SIZE);
    uintptr_t top = start + region->size_bytes - MEMMGR_BLOCK_HEADER_SIZE;
    *low = aligned;
    *high = top & ~MEMMGR_ALIGNMENT_MASK;
}

MEMMGR_RAW static void memmgr_heap_init(void) {
    uintptr_t low = 0;
    uintptr_t high = 0;
    memmgr_region_bounds(&low, &high);
    heap_region = vesk_hal_memory_get_region(VeskHalMemoryRegionIdHeap);
    heap_low = (uint8_t*)low;
    heap_high = (uint8_t*)high;

    // Nothing of the region is a live payload yet (a power cycle leaves stale sanitizer state).
    MEMMGR_POISON(heap_region->start, heap_region->size_bytes);

    pxEnd = (MemmgrBlockLink*)high;
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = NULL;

    MemmgrBlockLink* first = (MemmgrBlockLink*)low;
    first->xBlockSize = high - low;
    first->pxNextFreeBlock = pxEnd;

    xStart.pxNextFreeBlock = first;
    xStart.xBlockSize = 0;
    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;
}

static inline void memmgr_heap_ensure_init(void) {
    if(pxEnd == NULL) {
        memmgr_heap_init();
    }
}

// Inserts a free block in address order, merging it with the free neighbours it touches. The
// end marker is never merged. Headers swallowed by a merge are cleared, so free memory stays zero.
MEMMGR_RAW static void memmgr_insert_free(MemmgrBlockLink* block) {
    MemmgrBlockLink* iterator = &xStart;
    while(iterator->pxNextFreeBlock < block) {
        iterator = iterator->pxNextFreeBlock;
    }

    if((uint8_t*)iterator + iterator->xBlockSize == (uint8_t*)block) {
        iterator->xBlockSize += block->xBlockSize;
        block->xBlockSize = 0;
        block->pxNextFreeBlock = NULL;
        block = iterator;
    }

    MemmgrBlockLink* next = iterator->pxNextFreeBlock;
    if(next != pxEnd && (uint8_t*)block + block->xBlockSize == (uint8_t*)next) {
        block->xBlockSize += next->xBlockSize;
        block->pxNextFreeBlock = next->pxNextFreeBlock;
        next->xBlockSize = 0;
        next->pxNextFreeBlock = NULL;
    } else {
        block->pxNextFreeBlock = next;
    }

    if(iterator != block) {
        iterator->pxNextFreeBlock = block;
    }
}

static inline void memmgr_check_aligned(const void* address) {
    if(((uintptr_t)address & MEMMGR_ALIGNMENT_MASK) != 0) {
        vesk_crash("FreeRTOS Assert");
    }
}

// Takes the first free block of at least `wanted` bytes, splitting off a remainder larger than
// two headers. Returns the block marked allocated, or null.
MEMMGR_RAW static MemmgrBlockLink* memmgr_take(size_t wanted) {
    if(wanted > xFreeBytesRemaining) {
        return NULL;
    }
    MemmgrBlockLink* previous = &xStart;
    MemmgrBlockLink* block = xStart.pxNextFreeBlock;
    while(block->xBlockSize < wanted && block->pxNextFreeBlock != NULL) {
        previous = block;
        block = block->pxNextFreeBlock;
    }
    if(block == pxEnd) {
        return NULL;
    }

    previous->pxNextFreeBlock = block->pxNextFreeBlock;
    if(block->xBlockSize - wanted > MEMMGR_MINIMUM_BLOCK_SIZE) {
        MemmgrBlockLink* remainder = (MemmgrBlockLink*)((uint8_t*)block + wanted);
        memmgr_check_aligned(remainder);
        remainder->xBlockSize = block->xBlockSize - wanted;
        remainder->pxNextFreeBlock = NULL;
        block->xBlockSize = wanted;
        memmgr_insert_free(remainder);
    }

    xFreeBytesRemaining -= block->xBlockSize;
    if(xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    }
    block->xBlockSize |= MEMMGR_BLOCK_ALLOCATED_BIT;
    block->pxNextFreeBlock = NULL;
    return block;
}

// Gives a piece of an allocated block back to the free list.
MEMMGR_RAW static void memmgr_give_piece(MemmgrBlockLink* piece, size_t size) {
    piece->xBlockSize = size;
    piece->pxNextFreeBlock = NULL;
    xFreeBytesRemaining += size;
    memmgr_insert_free(piece);
}

// Moves the payload of a block taken with room to spare up to the first address that is a
// multiple of `alignment`, returning the front and the tail to the free list.
MEMMGR_RAW static MemmgrBlockLink* memmgr_align_block(MemmgrBlockLink* block, size_t alignment, size_t wanted) {
    uintptr_t start = (uintptr_t)block;
    uintptr_t payload = (start + MEMMGR_BLOCK_HEADER_SIZE + alignment - 1u) & ~((uintptr_t)alignment - 1u);
    // A front piece must be able to live as a free block of its own.
    while(payload - MEMMGR_BLOCK_HEADER_SIZE != start &&
          payload - MEMMGR_BLOCK_HEADER_SIZE - start < MEMMGR_MINIMUM_BLOCK_SIZE) {
        payload += alignment;
    }
    size_t total = block->xBlockSize & ~MEMMGR_BLOCK_ALLOCATED_BIT;
    size_t gap = payload - MEMMGR_BLOCK_HEADER_SIZE - start;
    if(gap != 0) {
        MemmgrBlockLink* aligned = (MemmgrBlockLink*)(payload - MEMMGR_BLOCK_HEADER_SIZE);
        aligned->xBlockSize = (total - gap) | MEMMGR_BLOCK_ALLOCATED_BIT;
        aligned->pxNextFreeBlock = NULL;
        memmgr_give_piece(block, gap);
        block = aligned;
        total -= gap;
    }
    if(total - wanted > MEMMGR_MINIMUM_BLOCK_SIZE) {
        block->xBlockSize = wanted | MEMMGR_BLOCK_ALLOCATED_BIT;
        memmgr_give_piece((MemmgrBlockLink*)((uint8_t*)block + wanted), total - wanted);
    }
    return block;
}

MEMMGR_RAW static size_t memmgr_block_size(const MemmgrBlockLink* block) {
    return block->xBlockSize & ~MEMMGR_BLOCK_ALLOCATED_BIT;
}

// The allocated block behind a payload pointer, after checking that it is one.
MEMMGR_RAW static MemmgrBlockLink* memmgr_block_of(const void* pointer) {
    const uint8_t* payload = (const uint8_t*)pointer;
    vesk_assert(heap_low != NULL && payload >= heap_low + MEMMGR_BLOCK_HEADER_SIZE && payload < heap_high);
    memmgr_check_aligned(payload);
    MemmgrBlockLink* block = (MemmgrBlockLink*)(payload - MEMMGR_BLOCK_HEADER_SIZE);
    if((block->xBlockSize & MEMMGR_BLOCK_ALLOCATED_BIT) == 0 || block->pxNextFreeBlock != NULL) {
        vesk_crash("FreeRTOS Assert");
    }
    size_t size = memmgr_block_size(block);
    vesk_assert(size >= MEMMGR_BLOCK_HEADER_SIZE);
    vesk_assert(size - MEMMGR_BLOCK_HEADER_SIZE < heap_region->size_bytes);
    vesk_assert((const uint8_t*)block + size <= heap_high);
    return block;
}

MEMMGR_RAW static void memmgr_mark_free(MemmgrBlockLink* block) {
    block->xBlockSize &= ~MEMMGR_BLOCK_ALLOCATED_BIT;
}

static inline size_t memmgr_wanted(size_t size) {
    return MEMMGR_BLOCK_HEADER_SIZE + memmgr_align_up(size);
}

// Hands out a taken block: tracked (with the size asked for, header and rounding included, even
// when the block kept a remainder too small to split), then its first `size` bytes made usable
// and zeroed.
static void* memmgr_finish_alloc(MemmgrBlockLink* block, size_t size) {
    if(block != NULL && memmgr_heap_traced_thread_count != 0) {
        memmgr_trace_report_alloc((uint8_t*)block + MEMMGR_BLOCK_HEADER_SIZE, memmgr_wanted(size));
    }
    memmgr_leave();
    if(block == NULL) {
        vesk_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    void* payload = (uint8_t*)block + MEMMGR_BLOCK_HEADER_SIZE;
    memmgr_check_aligned(payload);
    MEMMGR_UNPOISON(payload, size);
    memset(payload, 0, size);
    return payload;
}

static inline bool memmgr_size_acceptable(size_t size) {
    return size != 0 && (size & MEMMGR_BLOCK_ALLOCATED_BIT) == 0 && size <= xFreeBytesRemaining;
}

void* memmgr_heap_alloc(size_t size) {
    memmgr_enter();
    memmgr_heap_ensure_init();
    MemmgrBlockLink* block = NULL;
    if(memmgr_size_acceptable(size)) {
        block = memmgr_take(memmgr_wanted(size));
    }
    return memmgr_finish_alloc(block, size);
}

void* memmgr_alloc_aligned(size_t alignment, size_t size) {
    vesk_check(alignment != 0 && (alignment & (alignment - 1u)) == 0);
    if(alignment <= MEMMGR_BYTE_ALIGNMENT) {
        return memmgr_heap_alloc(size);
    }
    memmgr_enter();
    memmgr_heap_ensure_init();
    MemmgrBlockLink* block = NULL;
    if(memmgr_size_acceptable(size) && alignment <= xFreeBytesRemaining) {
        size_t wanted = memmgr_wanted(size);
        block = memmgr_take(wanted + alignment + MEMMGR_MINIMUM_BLOCK_SIZE);
        if(block != NULL) {
            block = memmgr_align_block(block, alignment, wanted);
        }
    }
    return memmgr_finish_alloc(block, size);
}

void memmgr_heap_free(void* pointer) {
    if(xPortIsInsideInterrupt()) {
        vesk_crash("memmgt in ISR");
    }
    if(pointer == NULL) {
        return;
    }
    memmgr_enter();
    MemmgrBlockLink* block = memmgr_block_of(pointer);
    size_t size = memmgr_block_size(block);
    memmgr_mark_free(block);
    xFreeBytesRemaining += size;
    if(memmgr_heap_traced_thread_count != 0) {
        memmgr_trace_report_free(pointer);
    }
    MEMMGR_UNPOISON(pointer, size - MEMMGR_BLOCK_HEADER_SIZE);
    memset(pointer, 0, size - MEMMGR_BLOCK_HEADER_SIZE);
    MEMMGR_POISON(block, size);
    memmgr_insert_free(block);
    memmgr_leave();
}

size_t memmgr_heap_payload_size(const void* pointer) {
    memmgr_enter();
    size_t size = memmgr_block_size(memmgr_block_of(pointer)) - MEMMGR_BLOCK_HEADER_SIZE;
    memmgr_leave();
    return size;
}

void* memmgr_heap_realloc(void* pointer, size_t size) {
    if(size == 0) {
        memmgr_heap_free(pointer);
        return NULL;
    }
    if(pointer == NULL) {
        return memmgr_heap_alloc(size);
    }
    size_t old_size = memmgr_heap_payload_size(pointer);
    void* fresh = memmgr_heap_alloc(size);
    // The old block's rounding tail is copied too when it fits; it is released right after.
    MEMMGR_UNPOISON(pointer, old_size);
    memcpy(fresh, pointer, old_size < size ? old_size : size);
    memmgr_heap_free(pointer);
    return fresh;
}

char* memmgr_heap_strndup(const char* text, size_t limit) {
    vesk_check(text != NULL);
    size_t length = strnlen(text, limit);
    char* copy = (char*)memmgr_heap_alloc(length + 1u);
    memcpy(copy, text, length);
    return copy;
}

MEMMGR_RAW bool memmgr_heap_block_is_allocated(const void* pointer) {
    const uint8_t* payload = (const uint8_t*)pointer;
    if(heap_low == NULL || payload < heap_low + MEMMGR_BLOCK_HEADER_SIZE || payload >= heap_high) {
        return false;
    }
    const MemmgrBlockLink* block = (const MemmgrBlockLink*)(payload - MEMMGR_BLOCK_HEADER_SIZE);
    return (block->xBlockSize & MEMMGR_BLOCK_ALLOCATED_BIT) != 0 && block->pxNextFreeBlock == NULL;
}

// The figures are single reads, usable from any context (the crash report reads them from
// interrupts). Before the first allocation they show the heap as it will be set up.
static size_t memmgr_initial_free(void) {
    uintptr_t low = 0;
    uintptr_t high = 0;
    memmgr_region_bounds(&low, &high);
    return high - low;
}

size_t memmgr_get_free_heap(void) {
    return pxEnd != NULL ? xFreeBytesRemaining : memmgr_initial_free();
}

size_t memmgr_get_total_heap(void) {
    const VeskHalMemoryRegion* region = vesk_hal_memory_get_region(VeskHalMemoryRegionIdHeap);
    vesk_check(region != NULL);
    return region->size_bytes;
}

size_t memmgr_get_minimum_free_heap(void) {
    return pxEnd != NULL ? xMinimumEverFreeBytesRemaining : memmgr_initial_free();
}

MEMMGR_RAW static size_t memmgr_walk_max_free(void) {
    size_t largest = 0;
    for(const MemmgrBlockLink* block = xStart.pxNextFreeBlock; block != pxEnd; block = block->pxNextFreeBlock) {
        if(block->xBlockSize > largest) {
            largest = block->xBlockSize;
        }
    }
    return largest;
}

size_t memmgr_heap_get_max_free_block(void) {
    memmgr_enter();
    memmgr_heap_ensure_init();
    size_t largest = memmgr_walk_max_free();
    memmgr_leave();
    return largest;
}

MEMMGR_RAW static size_t memmgr_walk_count_free(void) {
    size_t count = 0;
    for(const MemmgrBlockLink* block = xStart.pxNextFreeBlock; block != pxEnd; block = block->pxNextFreeBlock) {
        count++;
    }
    return count;
}

MEMMGR_RAW static size_t memmgr_walk_record_free(MemmgrFreeBlockInfo* snapshot, size_t capacity) {
    size_t count = 0;
    for(MemmgrBlockLink* block = xStart.pxNextFreeBlock; block != pxEnd && count < capacity;
        block = block->pxNextFreeBlock) {
        snapshot[count].address = block;
        snapshot[count].size = block->xBlockSize;
        count++;
    }
    return count;
}

void memmgr_heap_printf_free_blocks(void) {
    memmgr_enter();
    memmgr_heap_ensure_init();
    // The snapshot itself may split a free block, hence one entry more than counted.
    size_t capacity = memmgr_walk_count_free() + 1u;
    MemmgrFreeBlockInfo* snapshot = (MemmgrFreeBlockInfo*)memmgr_heap_alloc(capacity * sizeof(MemmgrFreeBlockInfo));
    size_t count = memmgr_walk_record_free(snapshot, capacity);
    memmgr_leave();
    for(size_t i = 0; i < count; i++) {
        printf("A %p S %lu\r\n", snapshot[i].address, (unsigned long)snapshot[i].size);
    }
    memmgr_heap_free(snapshot);
}

void* memmgr_alloc_from_pool(size_t size) {
    void* memory = vesk_hal_memory_alloc(size);
    if(memory != NULL) {
        memset(memory, 0, size);
        return memory;
    }
    return memmgr_heap_alloc(size);
}

size_t memmgr_pool_get_free(void) {
    return vesk_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return vesk_hal_memory_max_pool_block();
}

extern "C" void* pvPortMalloc(size_t size) {
    return memmgr_heap_alloc(size);
}

extern "C" void vPortFree(void* pointer) {
    memmgr_heap_free(pointer);
}

extern "C" size_t xPortGetFreeHeapSize(void) {
    return memmgr_get_free_heap();
}

extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    return memmgr_get_minimum_free_heap();
}

extern "C" size_t xPortGetTotalHeapSize(void) {
    return memmgr_get_total_heap();
}
