#include "vesk/core/vesk_mutex.h"

#include <stdint.h>
#include <stdlib.h>

#include "sim/kernel/host_kernel.h"
#include "vesk/core/vesk_check.h"

// The block holds the kernel record and nothing else. The type is kept in bit 0 of the handle
// (records are word aligned), so a recursive mutex is told from a normal one without extra memory.
struct VeskMutex {
    hk_queue_record container;
};

#define VESK_MUTEX_RECURSIVE_TAG ((uintptr_t)1)

static hk_queue_t vesk_mutex_record(VeskMutex* mutex) {
    return (hk_queue_t)((uintptr_t)mutex & ~VESK_MUTEX_RECURSIVE_TAG);
}

static bool vesk_mutex_is_recursive(VeskMutex* mutex) {
    return ((uintptr_t)mutex & VESK_MUTEX_RECURSIVE_TAG) != 0;
}

VeskMutex* vesk_mutex_alloc(VeskMutexType type) {
    vesk_check(!hk_in_isr());
    HkQueueKind kind = HkQueueKindMutex;
    if(type == VeskMutexTypeRecursive) {
        kind = HkQueueKindRecursiveMutex;
    } else if(type != VeskMutexTypeNormal) {
        vesk_crash();
    }
    VeskMutex* mutex = (VeskMutex*)malloc(sizeof(VeskMutex));
    hk_queue_t handle = hk_queue_create_static(&mutex->container, kind, 1, 0, NULL, 0);
    vesk_check(handle == &mutex->container);
    if(type == VeskMutexTypeRecursive) {
        return (VeskMutex*)((uintptr_t)mutex | VESK_MUTEX_RECURSIVE_TAG);
    }
    return mutex;
}

void vesk_mutex_free(VeskMutex* mutex) {
    vesk_check(mutex);
    vesk_check(!hk_in_isr());
    hk_queue_t record = vesk_mutex_record(mutex);
    hk_queue_delete(record);
    free(record);
}

VeskStatus vesk_mutex_acquire(VeskMutex* mutex, uint32_t timeout) {
    vesk_check(mutex);
    if(hk_in_isr()) {
        return VeskStatusErrorISR;
    }
    hk_queue_t record = vesk_mutex_record(mutex);
    bool taken = vesk_mutex_is_recursive(mutex) ? hk_mutex_take_recursive(record, timeout)
                                                : hk_mutex_take(record, timeout);
    if(!taken) {
        return timeout != 0 ? VeskStatusErrorTimeout : VeskStatusErrorResource;
    }
    return VeskStatusOk;
}

VeskStatus vesk_mutex_release(VeskMutex* mutex) {
    vesk_check(mutex);
    if(hk_in_isr()) {
        return VeskStatusErrorISR;
    }
    hk_queue_t record = vesk_mutex_record(mutex);
    bool given = vesk_mutex_is_recursive(mutex) ? hk_mutex_give_recursive(record) : hk_mutex_give(record);
    return given ? VeskStatusOk : VeskStatusErrorResource;
}

VeskThreadId vesk_mutex_get_owner(VeskMutex* mutex) {
    vesk_check(mutex);
    return (VeskThreadId)hk_mutex_holder(vesk_mutex_record(mutex));
}
