// The stack's memory interface. The stack allocates from the heap of the program it is linked
// into (on this device the firmware heap); MemoryInit exists so that the application can say when
// the stack may start allocating.
#pragma once

#include <stddef.h>

#include <new>
#include <utility>

#include "lib/core/CHIPError.h"

namespace chip {
namespace Platform {

// `buffer` and `size` name a dedicated region for heaps that need one; this heap needs none.
CHIP_ERROR MemoryInit(void* buffer = nullptr, size_t size = 0);
void MemoryShutdown();
bool MemoryInitialized();

void* MemoryAlloc(size_t size);
void* MemoryCalloc(size_t count, size_t size);
void MemoryFree(void* pointer);

template <class T, class... Args>
T* New(Args&&... args) {
    return new T(std::forward<Args>(args)...);
}

template <class T>
void Delete(T* object) {
    delete object;
}

}  // namespace Platform
}  // namespace chip
