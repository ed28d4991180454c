#include "vesk/core/vesk_semaphore.h"

#include <stdlib.h>

#include "sim/kernel/host_kernel.h"
#include "vesk/core/vesk_check.h"

struct VeskSemaphore {
    hk_queue_record container;
    VeskEventLoopLink event_loop_link;
};

VeskSemaphore* vesk_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vesk_check(!hk_in_isr());
    vesk_check(max_count >= 1);
    vesk_check(initial_count <= max_count);
    VeskSemaphore* semaphore = (VeskSemaphore*)malloc(sizeof(VeskSemaphore));
    HkQueueKind kind = max_count == 1 ? HkQueueKindBinarySemaphore : HkQueueKindCountingSemaphore;
    hk_queue_t handle = hk_queue_create_static(&semaphore->container, kind, max_count, 0, NULL, initial_count);
    vesk_check(handle == &semaphore->container);
    return semaphore;
}

void vesk_semaphore_free(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    vesk_check(!hk_in_isr());
    vesk_check(semaphore->event_loop_link.item_in == NULL);
    vesk_check(semaphore->event_loop_link.item_out == NULL);
    hk_queue_delete(&semaphore->container);
    free(semaphore);
}

VeskStatus vesk_semaphore_acquire(VeskSemaphore* semaphore, uint32_t timeout) {
    vesk_check(semaphore);
    if(hk_in_isr()) {
        if(timeout != 0) {
            return VeskStatusErrorParameter;
        }
        if(!hk_semaphore_take(&semaphore->container, 0)) {
            return VeskStatusErrorResource;
        }
    } else if(!hk_semaphore_take(&semaphore->container, timeout)) {
        return timeout != 0 ? VeskStatusErrorTimeout : VeskStatusErrorResource;
    }
    vesk_event_loop_link_notify(&semaphore->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

VeskStatus vesk_semaphore_release(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    if(!hk_semaphore_give(&semaphore->container)) {
        return VeskStatusErrorResource;
    }
    vesk_event_loop_link_notify(&semaphore->event_loop_link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

uint32_t vesk_semaphore_get_count(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    return hk_queue_messages_waiting(&semaphore->container);
}

uint32_t vesk_semaphore_get_space(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    return hk_queue_spaces_available(&semaphore->container);
}

static VeskEventLoopLink* vesk_semaphore_get_link(void* object) {
    return &((VeskSemaphore*)object)->event_loop_link;
}

static bool vesk_semaphore_get_level(void* object, VeskEventLoopEvent event) {
    VeskSemaphore* semaphore = (VeskSemaphore*)object;
    if(event == VeskEventLoopEventIn) {
        return vesk_semaphore_get_count(semaphore) > 0;
    }
    return vesk_semaphore_get_space(semaphore) > 0;
}

const VeskEventLoopContract vesk_semaphore_event_loop_contract = {
    .get_link = vesk_semaphore_get_link,
    .get_level = vesk_semaphore_get_level,
};
