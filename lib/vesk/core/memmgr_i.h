// Inside the heap: the block header and what the heap, its standard entry points and the
// allocation tracker share. Not for use outside memmgr*.cpp.
#pragma once

#include "vesk/core/memmgr.h"

#if defined(__SANITIZE_ADDRESS__)
#define MEMMGR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMMGR_ASAN 1
#endif
#endif

#if defined(MEMMGR_ASAN)
#include <sanitizer/asan_interface.h>
// Everything of the region that is not a live payload stays poisoned, so that firmware overflows
// and use after free are reported.
#define MEMMGR_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define MEMMGR_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define MEMMGR_POISON(address, size) ((void)(address), (void)(size))
#define MEMMGR_UNPOISON(address, size) ((void)(address), (void)(size))
#endif
// Functions that walk headers, which lie in poisoned memory.
#define MEMMGR_RAW __attribute__((no_sanitize("address")))

typedef struct MemmgrBlockLink {
    struct MemmgrBlockLink* pxNextFreeBlock;  // next free block by address; null while allocated
    size_t xBlockSize;                        // header included; MEMMGR_BLOCK_ALLOCATED_BIT while allocated
} MemmgrBlockLink;

static_assert(sizeof(MemmgrBlockLink) == MEMMGR_BLOCK_HEADER_SIZE, "block header is two words");

// malloc and free semantics (zero-filled, never null, system stop on misuse).
void* memmgr_heap_alloc(size_t size);
void memmgr_heap_free(void* pointer);
// realloc semantics: size 0 frees and gives null, a null pointer allocates; otherwise a new block
// with the old contents (as far as they fit) replaces the old one.
void* memmgr_heap_realloc(void* pointer, size_t size);
// strndup semantics; a null text stops the system. Kept apart from strdup and strndup, whose
// declarations promise a non-null argument and would let the compiler drop the check.
char* memmgr_heap_strndup(const char* text, size_t limit);
// Payload bytes of an allocated block (its size minus the header).
size_t memmgr_heap_payload_size(const void* pointer);
// Whether the block of this payload address is allocated (allocated bit, null link).
bool memmgr_heap_block_is_allocated(const void* pointer);

// Tracking hooks, called with the scheduler suspended. `size` is the size asked for, header and
// rounding included.
extern uint32_t memmgr_heap_traced_thread_count;
void memmgr_trace_report_alloc(void* pointer, size_t size);
void memmgr_trace_report_free(void* pointer);
