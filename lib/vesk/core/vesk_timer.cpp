/*
 * Wraps the kernel's static software timers in an object that also holds the callback and its
 * context. Start, stop and delete are commands queued to the timer-service task, which later
 * carries them out and runs the callbacks. Freeing therefore needs the flush, which queues a
 * marker behind the earlier commands and waits until that marker has run.
 */
#include "vesk/core/vesk_timer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_kernel.h"

struct VeskTimer {
    StaticTimer_t container;
    VeskTimerCallback cb_func;
    void* cb_context;
};

// The kernel hands out the record's address as the timer's handle.
static TimerHandle_t vesk_timer_handle(VeskTimer* timer) {
    return (TimerHandle_t)&timer->container;
}

static void vesk_timer_expired(TimerHandle_t handle) {
    // The timer's ID was set to the owning object at creation, which leads from the kernel handle
    // back to the callback.
    VeskTimer* timer = (VeskTimer*)pvTimerGetTimerID(handle);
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
    TimerHandle_t handle = xTimerCreateStatic("VeskTimer", 1, type == VeskTimerTypePeriodic ? pdTRUE : pdFALSE,
                                              timer, vesk_timer_expired, &timer->container);
    vesk_check(handle == vesk_timer_handle(timer));
    return timer;
}

void vesk_timer_free(VeskTimer* timer) {
    vesk_check(timer);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // Success here means the deletion is queued, not done. The flush must come before free,
    // because the kernel's record lies inside this allocation.
    vesk_check(xTimerDelete(vesk_timer_handle(timer), portMAX_DELAY) == pdPASS);
    vesk_timer_flush();
    free(timer);
}

VeskStatus vesk_timer_start(VeskTimer* timer, uint32_t ticks) {
    vesk_check(timer);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(ticks > 0 && ticks != VeskWaitForever);
    // Changing the period also starts a dormant timer and restarts a running one, so no separate
    // start command is needed. The wait time of 0 makes a full command queue an error for the
    // caller instead of a delay.
    if(xTimerChangePeriod(vesk_timer_handle(timer), ticks, 0) != pdPASS) {
        return VeskStatusErrorResource;
    }
    return VeskStatusOk;
}

VeskStatus vesk_timer_stop(VeskTimer* timer) {
    vesk_check(timer);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(xTimerStop(vesk_timer_handle(timer), portMAX_DELAY) == pdPASS);
    return VeskStatusOk;
}

bool vesk_timer_is_running(VeskTimer* timer) {
    vesk_check(timer);
    return xTimerIsTimerActive(vesk_timer_handle(timer)) != pdFALSE;
}

static void vesk_timer_flush_marker(void* group, uint32_t unused) {
    (void)unused;
    vesk_event_flag_set((VeskEventFlag*)group, 1);
}

void vesk_timer_flush(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // The timer-service task cannot wait for itself.
    vesk_check(xTaskGetCurrentTaskHandle() != xTimerGetTimerDaemonTaskHandle());
    VeskEventFlag* group = vesk_event_flag_alloc();
    // Commands are handled in order, so when the marker sets the flag, those queued earlier have
    // been processed.
    vesk_check(xTimerPendFunctionCall(vesk_timer_flush_marker, group, 0, portMAX_DELAY) == pdPASS);
    vesk_event_flag_wait(group, 1, VeskFlagWaitAll, VeskWaitForever);
    vesk_event_flag_free(group);
}
