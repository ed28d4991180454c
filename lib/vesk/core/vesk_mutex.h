// Mutexes, normal and recursive, with priority inheritance from the kernel.
#pragma once

#include "vesk/core/vesk_base.h"

typedef struct VeskMutex VeskMutex;

typedef enum {
    VeskMutexTypeNormal = 0,
    VeskMutexTypeRecursive = 1,
    VeskMutexTypeMax,
} VeskMutexType;

// Not from interrupts. A type other than Normal or Recursive stops the system.
VeskMutex* vesk_mutex_alloc(VeskMutexType type);
// Not from interrupts; nobody may hold it.
void vesk_mutex_free(VeskMutex* mutex);
// Takes the mutex (recursively for the recursive type). ErrorISR in interrupts; on failure
// ErrorTimeout (timeout not 0) or ErrorResource (timeout 0).
VeskStatus vesk_mutex_acquire(VeskMutex* mutex, uint32_t timeout);
// ErrorISR in interrupts; ErrorResource when the caller does not hold it.
VeskStatus vesk_mutex_release(VeskMutex* mutex);
// The holder, or null. Usable in interrupts.
VeskThreadId vesk_mutex_get_owner(VeskMutex* mutex);
