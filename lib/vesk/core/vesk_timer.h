// Software timers on the kernel's timer-service task.
//
// Callbacks run in the timer-service task, which is not a runtime thread: they must not use
// standard output, and must not free timers (freeing waits for the timer-service task).
#pragma once

#include "vesk/core/vesk_base.h"

typedef struct VeskTimer VeskTimer;

typedef void (*VeskTimerCallback)(void* context);

typedef enum {
    VeskTimerTypeOnce = 0,
    VeskTimerTypePeriodic = 1,  // reloads itself after each expiry
    VeskTimerTypeMax,
} VeskTimerType;

// Created dormant. Not in interrupt or masked context.
VeskTimer* vesk_timer_alloc(VeskTimerCallback callback, VeskTimerType type, void* context);
// Deletes the timer and waits until the timer-service task has processed the deletion, so the
// callback can no longer run (nor still be running) when this returns.
void vesk_timer_free(VeskTimer* timer);
// Sets the period and (re)starts the timer so that it expires `ticks` from now. `ticks` above 0
// and not VeskWaitForever. ErrorResource when the command cannot be queued.
VeskStatus vesk_timer_start(VeskTimer* timer, uint32_t ticks);
VeskStatus vesk_timer_stop(VeskTimer* timer);
// True while the timer is started (a one-shot timer stops at its expiry).
bool vesk_timer_is_running(VeskTimer* timer);
// Returns once every timer command queued before has been processed by the timer-service task.
void vesk_timer_flush(void);
