/*
 * Wraps FreeRTOS static mutexes so that one heap block holds the whole object and the returned
 * pointer also tells its kind. Alloc picks the kernel constructor and tags the pointer of a
 * recursive mutex. Every later call strips the tag to reach the kernel record, and acquire and
 * release read the tag to choose the matching kernel function. Callers must therefore treat the
 * pointer as opaque and pass it back unchanged.
 */
#include "vesk/core/vesk_mutex.h"

#include <stdint.h>
#include <stdlib.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"

// The block holds the kernel record and nothing else. The type is kept in bit 0 of the handle
// (records are word aligned), so a recursive mutex is told from a normal one without extra memory.
struct VeskMutex {
    StaticSemaphore_t container;
};

#define VESK_MUTEX_RECURSIVE_TAG ((uintptr_t)1)

static VeskMutex* vesk_mutex_block(VeskMutex* mutex) {
    // Clearing the tag restores the address malloc returned: 0x20000101 becomes 0x20000100, and an
    // untagged 0x20000100 stays as it is.
    return (VeskMutex*)((uintptr_t)mutex & ~VESK_MUTEX_RECURSIVE_TAG);
}

// The kernel hands out the record's address as the mutex's handle.
static SemaphoreHandle_t vesk_mutex_handle(VeskMutex* mutex) {
    return (SemaphoreHandle_t)&vesk_mutex_block(mutex)->container;
}

static bool vesk_mutex_is_recursive(VeskMutex* mutex) {
    return ((uintptr_t)mutex & VESK_MUTEX_RECURSIVE_TAG) != 0;
}

VeskMutex* vesk_mutex_alloc(VeskMutexType type) {
    vesk_check(!xPortIsInsideInterrupt());
    // VeskMutexTypeMax is a valid enum value but no mutex type, so it is refused here too.
    if(type != VeskMutexTypeNormal && type != VeskMutexTypeRecursive) {
        vesk_crash();
    }
    VeskMutex* mutex = (VeskMutex*)malloc(sizeof(VeskMutex));
    SemaphoreHandle_t handle = type == VeskMutexTypeRecursive ? xSemaphoreCreateRecursiveMutexStatic(&mutex->container)
                                                              : xSemaphoreCreateMutexStatic(&mutex->container);
    // No handle is stored. Later calls compute it from the pointer, which works only while the
    // kernel returns the record's own address.
    vesk_check(handle == vesk_mutex_handle(mutex));
    if(type == VeskMutexTypeRecursive) {
        return (VeskMutex*)((uintptr_t)mutex | VESK_MUTEX_RECURSIVE_TAG);
    }
    return mutex;
}

void vesk_mutex_free(VeskMutex* mutex) {
    vesk_check(mutex);
    vesk_check(!xPortIsInsideInterrupt());
    vSemaphoreDelete(vesk_mutex_handle(mutex));
    // free needs the untagged address; the tagged pointer was never returned by malloc.
    free(vesk_mutex_block(mutex));
}

VeskStatus vesk_mutex_acquire(VeskMutex* mutex, uint32_t timeout) {
    vesk_check(mutex);
    // A mutex belongs to a thread, and an interrupt handler has no thread that could own it or
    // block on it.
    if(xPortIsInsideInterrupt()) {
        return VeskStatusErrorISR;
    }
    SemaphoreHandle_t handle = vesk_mutex_handle(mutex);
    BaseType_t taken = vesk_mutex_is_recursive(mutex) ? xSemaphoreTakeRecursive(handle, timeout)
                                                      : xSemaphoreTake(handle, timeout);
    if(taken != pdTRUE) {
        return timeout != 0 ? VeskStatusErrorTimeout : VeskStatusErrorResource;
    }
    return VeskStatusOk;
}

VeskStatus vesk_mutex_release(VeskMutex* mutex) {
    vesk_check(mutex);
    if(xPortIsInsideInterrupt()) {
        return VeskStatusErrorISR;
    }
    SemaphoreHandle_t handle = vesk_mutex_handle(mutex);
    // The give must match the take. A recursive mutex becomes free only after as many releases as
    // acquires: two takes need two gives.
    BaseType_t given = vesk_mutex_is_recursive(mutex) ? xSemaphoreGiveRecursive(handle) : xSemaphoreGive(handle);
    return given == pdTRUE ? VeskStatusOk : VeskStatusErrorResource;
}

VeskThreadId vesk_mutex_get_owner(VeskMutex* mutex) {
    vesk_check(mutex);
    SemaphoreHandle_t handle = vesk_mutex_handle(mutex);
    // The answer can be outdated as soon as it is returned, unless the caller itself holds the
    // mutex.
    return (VeskThreadId)(xPortIsInsideInterrupt() ? xSemaphoreGetMutexHolderFromISR(handle)
                                                   : xSemaphoreGetMutexHolder(handle));
}
