#include "vesk/core/vesk_event_flag.h"

#include <stdlib.h>

#include "sim/kernel/host_kernel.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"

struct VeskEventFlag {
    hk_event_group_record container;
};

VeskEventFlag* vesk_event_flag_alloc(void) {
    vesk_check(!hk_in_isr());
    VeskEventFlag* group = (VeskEventFlag*)malloc(sizeof(VeskEventFlag));
    hk_event_group_t handle = hk_event_group_create_static(&group->container);
    vesk_check(handle == &group->container);
    return group;
}

void vesk_event_flag_free(VeskEventFlag* group) {
    vesk_check(group);
    vesk_check(!hk_in_isr());
    hk_event_group_delete(&group->container);
    free(group);
}

uint32_t vesk_event_flag_set(VeskEventFlag* group, uint32_t flags) {
    vesk_check(group);
    vesk_check((flags & ~VESK_EVENT_FLAG_MASK) == 0);
    uint32_t result;
    VESK_CRITICAL_ENTER();
    if(hk_in_isr()) {
        result = hk_event_group_set_bits_from_isr(&group->container, flags) ? flags : (uint32_t)VeskFlagErrorResource;
    } else {
        result = hk_event_group_set_bits(&group->container, flags);
    }
    VESK_CRITICAL_EXIT();
    return result;
}

uint32_t vesk_event_flag_clear(VeskEventFlag* group, uint32_t flags) {
    vesk_check(group);
    if((flags & ~VESK_EVENT_FLAG_MASK) != 0) {
        return VeskFlagErrorParameter;
    }
    if(hk_in_isr()) {
        uint32_t before = hk_event_group_get_bits(&group->container);
        if(!hk_event_group_clear_bits_from_isr(&group->container, flags)) {
            return VeskFlagErrorResource;
        }
        return before;
    }
    return hk_event_group_clear_bits(&group->container, flags);
}

uint32_t vesk_event_flag_get(VeskEventFlag* group) {
    vesk_check(group);
    return hk_event_group_get_bits(&group->container);
}

uint32_t vesk_event_flag_wait(VeskEventFlag* group, uint32_t flags, uint32_t options, uint32_t timeout) {
    vesk_check(group);
    if(hk_in_isr()) {
        return VeskFlagErrorISR;
    }
    if((flags & ~VESK_EVENT_FLAG_MASK) != 0) {
        return VeskFlagErrorParameter;
    }
    bool wait_all = (options & VeskFlagWaitAll) != 0;
    bool clear = (options & VeskFlagNoClear) == 0;
    uint32_t bits = hk_event_group_wait_bits(&group->container, flags, clear, wait_all, timeout);
    bool met = wait_all ? (bits & flags) == flags : (bits & flags) != 0;
    if(!met) {
        return timeout != 0 ? VeskFlagErrorTimeout : VeskFlagErrorResource;
    }
    return bits;
}
