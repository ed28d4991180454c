#include "vesk/core/vesk_timer.h"

#include <stdlib.h>

#include "sim/kernel/host_kernel.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_kernel.h"

struct VeskTimer {
    hk_timer_record container;
    VeskTimerCallback cb_func;
    void* cb_context;
};

static void vesk_timer_expired(hk_timer_t handle) {
    VeskTimer* timer = (VeskTimer*)hk_timer_get_id(handle);
    timer->cb_func(timer->cb_context);
}

VeskTimer* vesk_timer_alloc(VeskTimerCallback callback, VeskTimerType type, void* context) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(callback);
    vesk_check(type == VeskTimerTypeOnce || type == VeskTimerTypePeriodic);
    VeskTimer* timer = (VeskTimer*)malloc(sizeof(VeskTimer));
    timer->cb_func = callback;
    timer->cb_context = context;
    // The period is set by every start; 1 is only a valid placeholder for the dormant timer.
    hk_timer_t handle = hk_timer_create_static(&timer->container, "VeskTimer", 1, type == VeskTimerTypePeriodic,
                                               timer, vesk_timer_expired);
    vesk_check(handle == &timer->container);
    return timer;
}

void vesk_timer_free(VeskTimer* timer) {
    vesk_check(timer);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(hk_timer_delete(&timer->container, VeskWaitForever));
    vesk_timer_flush();
    free(timer);
}

VeskStatus vesk_timer_start(VeskTimer* timer, uint32_t ticks) {
    vesk_check(timer);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(ticks > 0 && ticks != VeskWaitForever);
    if(!hk_timer_change_period(&timer->container, ticks, 0)) {
        return VeskStatusErrorResource;
    }
    return VeskStatusOk;
}

VeskStatus vesk_timer_stop(VeskTimer* timer) {
    vesk_check(timer);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(hk_timer_stop(&timer->container, VeskWaitForever));
    return VeskStatusOk;
}

bool vesk_timer_is_running(VeskTimer* timer) {
    vesk_check(timer);
    return hk_timer_is_active(&timer->container);
}

static void vesk_timer_flush_marker(void* group, uint32_t unused) {
    (void)unused;
    vesk_event_flag_set((VeskEventFlag*)group, 1);
}

void vesk_timer_flush(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // The timer-service task cannot wait for itself.
    vesk_check(hk_task_current() != hk_task_timer_service());
    VeskEventFlag* group = vesk_event_flag_alloc();
    vesk_check(hk_timer_pend_function_call(vesk_timer_flush_marker, group, 0, VeskWaitForever));
    vesk_event_flag_wait(group, 1, VeskFlagWaitAll, VeskWaitForever);
    vesk_event_flag_free(group);
}
