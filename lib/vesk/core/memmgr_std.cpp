// The standard C allocation entry points and the C++ allocation operators, all on the one heap.
#include <errno.h>
#include <new>
#include <stdlib.h>

#include "vesk/core/memmgr.h"
#include "vesk/core/memmgr_i.h"
#include "vesk/core/vesk_check.h"

// Routes the C allocation calls and the C++ new and delete operators to the one heap, so memory
// from either family carries the same block header. Plain requests go to memmgr_heap_alloc,
// aligned ones to memmgr_alloc_aligned, and releases of both kinds end in memmgr_heap_free. No
// state is kept here; locking, zero-filling and stops on misuse happen in the heap.
extern "C" void* malloc(size_t size) noexcept {
    return memmgr_heap_alloc(size);
}

extern "C" void free(void* pointer) noexcept {
    memmgr_heap_free(pointer);
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
    // Multiplied in 64 bits because a 32-bit product could wrap: 65536 * 65536 would become 0, but
    // here gives 0x100000000 and stops the system.
    uint64_t total = (uint64_t)count * (uint64_t)size;
    if(total > 0xFFFFFFFFu) {
        vesk_crash("out of memory");
    }
    // No clearing is needed, as the heap hands out zero-filled blocks. A zero count or size stops
    // the system like malloc(0).
    return memmgr_heap_alloc((size_t)total);
}

extern "C" void* realloc(void* pointer, size_t size) noexcept {
    return memmgr_heap_realloc(pointer, size);
}

extern "C" char* strdup(const char* text) noexcept {
    // The largest size_t as limit means the whole text is copied.
    return memmgr_heap_strndup(text, (size_t)-1);
}

extern "C" char* strndup(const char* text, size_t limit) noexcept {
    return memmgr_heap_strndup(text, limit);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return memmgr_alloc_aligned(alignment, size);
}

extern "C" void* memalign(size_t alignment, size_t size) noexcept {
    return memmgr_alloc_aligned(alignment, size);
}

extern "C" int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    // Zero needs its own test, since it passes the other two. 24 fails the power-of-two test (24 &
    // 23 is 16). On EINVAL, *result stays untouched.
    if(alignment == 0 || (alignment & (alignment - 1u)) != 0 || alignment % sizeof(void*) != 0) {
        return EINVAL;
    }
    *result = memmgr_alloc_aligned(alignment, size);
    return 0;
}

// C++ allocation never fails, and a zero-byte object still needs an address of its own.
static inline size_t memmgr_object_size(size_t size) {
    // Without this, new of 0 bytes would stop the system with "malloc(0)".
    return size != 0 ? size : 1u;
}

void* operator new(size_t size) {
    return memmgr_heap_alloc(memmgr_object_size(size));
}

void* operator new[](size_t size) {
    return memmgr_heap_alloc(memmgr_object_size(size));
}

// Never gives null despite nothrow: an exhausted heap stops the system first.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return memmgr_heap_alloc(memmgr_object_size(size));
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return memmgr_heap_alloc(memmgr_object_size(size));
}

void* operator new(size_t size, std::align_val_t alignment) {
    return memmgr_alloc_aligned((size_t)alignment, memmgr_object_size(size));
}

void* operator new[](size_t size, std::align_val_t alignment) {
    return memmgr_alloc_aligned((size_t)alignment, memmgr_object_size(size));
}

void operator delete(void* pointer) noexcept {
    memmgr_heap_free(pointer);
}

void operator delete[](void* pointer) noexcept {
    memmgr_heap_free(pointer);
}

// The size is ignored because the block's header records it.
void operator delete(void* pointer, size_t) noexcept {
    memmgr_heap_free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept {
    memmgr_heap_free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    memmgr_heap_free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    memmgr_heap_free(pointer);
}

// Aligned blocks need no separate release path, so the alignment is ignored.
void operator delete(void* pointer, std::align_val_t) noexcept {
    memmgr_heap_free(pointer);
}

void operator delete[](void* pointer, std::align_val_t) noexcept {
    memmgr_heap_free(pointer);
}

void operator delete(void* pointer, size_t, std::align_val_t) noexcept {
    memmgr_heap_free(pointer);
}

void operator delete[](void* pointer, size_t, std::align_val_t) noexcept {
    memmgr_heap_free(pointer);
}
