// The firmware heap and its figures, the board's memory pool and per-thread allocation tracking.
//
// One first-fit heap over the board's heap region serves the whole firmware through the standard
// entry points (malloc, free, calloc, realloc, strdup, strndup, aligned_alloc, memalign,
// posix_memalign), the C++ allocation operators and the kernel's pvPortMalloc/vPortFree. Free
// blocks form an address-ordered list and neighbours merge when released. Every block carries a
// header of two words in front of its payload (next free block, block size with the allocated
// bit). Memory is zero-filled on allocation and on release.
//
// Allocation never fails visibly: a request of 0 bytes stops the system with "malloc(0)", an
// exhausted heap with "out of memory", use from an interrupt with "memmgt in ISR", a corrupted
// header or a misaligned pointer with "FreeRTOS Assert", a pointer outside the heap with
// "vesk_assert failed". The heap is guarded by suspending the scheduler, so it nests inside an
// already suspended scheduler and cannot be used from interrupts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk/core/vesk_base.h"

// Payload alignment and header size: 8 bytes on the chip (and the ILP32 host build); two
// pointer-sized words on a 64-bit host.
#define MEMMGR_BYTE_ALIGNMENT (2u * sizeof(void*))
#define MEMMGR_BLOCK_HEADER_SIZE (2u * sizeof(void*))
// A free remainder is split off only when it is larger than this (two headers).
#define MEMMGR_MINIMUM_BLOCK_SIZE (2u * MEMMGR_BLOCK_HEADER_SIZE)
// Set in a block's size while it is allocated.
#define MEMMGR_BLOCK_ALLOCATED_BIT ((size_t)0x80000000u)
// memmgr_heap_get_thread_memory of a thread that is not tracked.
#define MEMMGR_THREAD_NOT_TRACKED ((size_t)0xFFFFFFFFu)

// Free bytes now (headers of free blocks included).
size_t memmgr_get_free_heap(void);
// Size of the board's heap region.
size_t memmgr_get_total_heap(void);
// Smallest free-byte count since the heap was set up.
size_t memmgr_get_minimum_free_heap(void);
// Largest free block, header included.
size_t memmgr_heap_get_max_free_block(void);
// Prints every free block as "A <header address> S <size>" lines to the calling thread's
// standard output.
void memmgr_heap_printf_free_blocks(void);

// Zeroed memory for long-lived objects: from the board's pool when it has one, else from the
// heap. Pool memory is never returned.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

// Zeroed heap memory whose address is a multiple of `alignment` (a power of two); free() releases
// it. Behind aligned_alloc, memalign, posix_memalign and the aligned C++ operators.
void* memmgr_alloc_aligned(size_t alignment, size_t size);

// Per-thread tracking: while enabled, every block the thread allocates and has not freed is
// recorded. Enabling a tracked thread or disabling an untracked one stops the system.
void memmgr_heap_enable_thread_trace(VeskThreadId thread_id);
void memmgr_heap_disable_thread_trace(VeskThreadId thread_id);
// Bytes (whole blocks) the thread holds, or MEMMGR_THREAD_NOT_TRACKED.
size_t memmgr_heap_get_thread_memory(VeskThreadId thread_id);

// The kernel's heap interface: the same heap.
extern "C" {
void* pvPortMalloc(size_t size);
void vPortFree(void* pointer);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);
size_t xPortGetTotalHeapSize(void);
}
