// The stack allocates from the heap of the program it is linked into.
#include "lib/support/CHIPMem.h"

#include <stdlib.h>

namespace chip {
namespace Platform {

namespace {
bool sInitialized;
}

CHIP_ERROR MemoryInit(void* buffer, size_t size) {
    (void)buffer;
    (void)size;
    sInitialized = true;
    return CHIP_NO_ERROR;
}

void MemoryShutdown() {
    sInitialized = false;
}

bool MemoryInitialized() {
    return sInitialized;
}

void* MemoryAlloc(size_t size) {
    return malloc(size);
}

void* MemoryCalloc(size_t count, size_t size) {
    return calloc(count, size);
}

void MemoryFree(void* pointer) {
    free(pointer);
}

}  // namespace Platform
}  // namespace chip
