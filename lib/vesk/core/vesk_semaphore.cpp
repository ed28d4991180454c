/*
 * Wraps FreeRTOS binary and counting semaphores in one heap object that also carries an event loop
 * link. Acquire and release choose the thread or the interrupt form of the kernel call and, once
 * it has succeeded, notify the link: a release reports In, an acquire reports Out. The contract at
 * the end gives an event loop the link and the current level of a semaphore. The kernel handle is
 * computed from the object's address, so the object must not be moved.
 */
#include "vesk/core/vesk_semaphore.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"

struct VeskSemaphore {
    StaticSemaphore_t container;
    VeskEventLoopLink event_loop_link;
};

// The kernel hands out the record's address as the semaphore's handle.
static SemaphoreHandle_t vesk_semaphore_handle(VeskSemaphore* semaphore) {
    return (SemaphoreHandle_t)&semaphore->container;
}

static SemaphoreHandle_t vesk_semaphore_create(VeskSemaphore* semaphore, uint32_t max_count, uint32_t initial_count) {
    if(max_count > 1) {
        return xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
    }
    // A binary semaphore starts empty in the kernel, so an initial count of 1 needs one give.
    // Counting semaphores take their initial count directly.
    SemaphoreHandle_t handle = xSemaphoreCreateBinaryStatic(&semaphore->container);
    if(initial_count == 1) {
        xSemaphoreGive(handle);
    }
    return handle;
}

VeskSemaphore* vesk_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    vesk_check(!xPortIsInsideInterrupt());
    vesk_check(max_count >= 1);
    vesk_check(initial_count <= max_count);
    VeskSemaphore* semaphore = (VeskSemaphore*)malloc(sizeof(VeskSemaphore));
    // Creation happens inside the check, so the expression must always be evaluated. It also
    // confirms that vesk_semaphore_handle finds the same handle later.
    vesk_check(vesk_semaphore_create(semaphore, max_count, initial_count) == vesk_semaphore_handle(semaphore));
    return semaphore;
}

void vesk_semaphore_free(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    vesk_check(!xPortIsInsideInterrupt());
    // A link still in use would leave an event loop pointing into freed memory.
    vesk_check(semaphore->event_loop_link.item_in == NULL);
    vesk_check(semaphore->event_loop_link.item_out == NULL);
    vSemaphoreDelete(vesk_semaphore_handle(semaphore));
    free(semaphore);
}

VeskStatus vesk_semaphore_acquire(VeskSemaphore* semaphore, uint32_t timeout) {
    vesk_check(semaphore);
    if(xPortIsInsideInterrupt()) {
        // An interrupt handler cannot block, so a timeout is refused before the semaphore is
        // touched.
        if(timeout != 0) {
            return VeskStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(vesk_semaphore_handle(semaphore), &woken) != pdTRUE) {
            return VeskStatusErrorResource;
        }
        // `woken` is set when the call readied a thread of higher priority than the interrupted
        // one; this requests the switch to it.
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreTake(vesk_semaphore_handle(semaphore), timeout) != pdTRUE) {
        return timeout != 0 ? VeskStatusErrorTimeout : VeskStatusErrorResource;
    }
    // Sent after the take, so a listener that checks the level can already see the new room.
    vesk_event_loop_link_notify(&semaphore->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

VeskStatus vesk_semaphore_release(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    SemaphoreHandle_t handle = vesk_semaphore_handle(semaphore);
    BaseType_t given;
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        given = xSemaphoreGiveFromISR(handle, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        given = xSemaphoreGive(handle);
    }
    // The give fails when the count is already at its maximum. Nothing changed, so no event is
    // sent.
    if(given != pdTRUE) {
        return VeskStatusErrorResource;
    }
    vesk_event_loop_link_notify(&semaphore->event_loop_link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

uint32_t vesk_semaphore_get_count(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    return uxQueueMessagesWaiting(vesk_semaphore_handle(semaphore));
}

uint32_t vesk_semaphore_get_space(VeskSemaphore* semaphore) {
    vesk_check(semaphore);
    return uxQueueSpacesAvailable(vesk_semaphore_handle(semaphore));
}

static VeskEventLoopLink* vesk_semaphore_get_link(void* object) {
    return &((VeskSemaphore*)object)->event_loop_link;
}

// Any event other than In is answered as Out. With a maximum of 3 and a count of 3, In is true and
// Out is false; with a count of 1 both are true.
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
