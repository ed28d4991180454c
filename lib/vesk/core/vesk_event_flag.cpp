/*
 * Wraps a kernel event group in a heap record, so threads can block until bits set by other
 * threads or interrupts arrive. Each call passes the address of the embedded static group to the
 * kernel as its handle. In interrupts, setting and clearing are only queued for the timer-service
 * task, so their results describe the request or the earlier bits.
 */
#include "vesk/core/vesk_event_flag.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"

struct VeskEventFlag {
    StaticEventGroup_t container;
};

// The kernel hands out the record's address as the group's handle.
static EventGroupHandle_t vesk_event_flag_handle(VeskEventFlag* group) {
    return (EventGroupHandle_t)&group->container;
}

VeskEventFlag* vesk_event_flag_alloc(void) {
    vesk_check(!xPortIsInsideInterrupt());
    VeskEventFlag* group = (VeskEventFlag*)malloc(sizeof(VeskEventFlag));
    EventGroupHandle_t handle = xEventGroupCreateStatic(&group->container);
    vesk_check(handle == vesk_event_flag_handle(group));
    return group;
}

void vesk_event_flag_free(VeskEventFlag* group) {
    vesk_check(group);
    vesk_check(!xPortIsInsideInterrupt());
    // The kernel does not release statically created groups, so the record is freed here, after
    // the kernel has let go of it.
    vEventGroupDelete(vesk_event_flag_handle(group));
    free(group);
}

uint32_t vesk_event_flag_set(VeskEventFlag* group, uint32_t flags) {
    vesk_check(group);
    // The kernel keeps the top eight bits of the group's word for its own control, so 0x01000000
    // already fails here.
    vesk_check((flags & ~VESK_EVENT_FLAG_MASK) == 0);
    uint32_t result;
    VESK_CRITICAL_ENTER();
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        bool deferred = xEventGroupSetBitsFromISR(vesk_event_flag_handle(group), flags, &woken) == pdPASS;
        result = deferred ? flags : (uint32_t)VeskFlagErrorResource;
        portYIELD_FROM_ISR(woken);
    } else {
        result = xEventGroupSetBits(vesk_event_flag_handle(group), flags);
    }
    VESK_CRITICAL_EXIT();
    return result;
}

uint32_t vesk_event_flag_clear(VeskEventFlag* group, uint32_t flags) {
    vesk_check(group);
    if((flags & ~VESK_EVENT_FLAG_MASK) != 0) {
        return VeskFlagErrorParameter;
    }
    if(xPortIsInsideInterrupt()) {
        // Read before the clear is queued: the clear runs later, so this is a snapshot and not the
        // value at the moment of clearing.
        uint32_t before = xEventGroupGetBitsFromISR(vesk_event_flag_handle(group));
        if(xEventGroupClearBitsFromISR(vesk_event_flag_handle(group), flags) != pdPASS) {
            return VeskFlagErrorResource;
        }
        return before;
    }
    return xEventGroupClearBits(vesk_event_flag_handle(group), flags);
}

uint32_t vesk_event_flag_get(VeskEventFlag* group) {
    vesk_check(group);
    return xEventGroupGetBits(vesk_event_flag_handle(group));
}

uint32_t vesk_event_flag_wait(VeskEventFlag* group, uint32_t flags, uint32_t options, uint32_t timeout) {
    vesk_check(group);
    if(xPortIsInsideInterrupt()) {
        return VeskFlagErrorISR;
    }
    if((flags & ~VESK_EVENT_FLAG_MASK) != 0) {
        return VeskFlagErrorParameter;
    }
    bool wait_all = (options & VeskFlagWaitAll) != 0;
    bool clear = (options & VeskFlagNoClear) == 0;
    uint32_t bits = xEventGroupWaitBits(vesk_event_flag_handle(group), flags, clear ? pdTRUE : pdFALSE,
                                        wait_all ? pdTRUE : pdFALSE, timeout);
    // The kernel returns the bits on timeout too, so the condition is tested again. With flags 0x3
    // and bits 0x1, waiting for any succeeds and waiting for all fails.
    bool met = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    if(!met) {
        return timeout != 0 ? VeskFlagErrorTimeout : VeskFlagErrorResource;
    }
    return bits;
}
