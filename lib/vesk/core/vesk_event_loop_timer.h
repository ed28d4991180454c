// Timers that fire inside an event loop, in the loop's own thread.
//
// Every change (start, stop, free) is a request that the loop applies at its next pass, so
// vesk_event_loop_timer_is_running changes only then (or when a one-shot timer fires). A timer
// with a request not yet applied does not fire on its old deadline, even one that has passed. Active
// timers are kept sorted by remaining time; among equal times the one started first fires
// first. Periodic timers keep the phase of their start and skip missed periods.
//
// All operations from the owner loop's thread.
#pragma once

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_event_loop.h"

typedef struct VeskEventLoopTimer VeskEventLoopTimer;

typedef void (*VeskEventLoopTimerCallback)(void* context);

typedef enum {
    VeskEventLoopTimerTypeOnce = 0,
    VeskEventLoopTimerTypePeriodic = 1,
    VeskEventLoopTimerTypeMax,
} VeskEventLoopTimerType;

typedef enum {
    VeskEventLoopTimerRequestNone = 0,
    VeskEventLoopTimerRequestStart = 1,
    VeskEventLoopTimerRequestStop = 2,
    VeskEventLoopTimerRequestFree = 3,
} VeskEventLoopTimerRequest;

// Inactive, no request.
VeskEventLoopTimer* vesk_event_loop_timer_alloc(VeskEventLoop* loop, VeskEventLoopTimerCallback callback,
                                                VeskEventLoopTimerType type, void* context);
// Requests a (re)start with `interval` ticks from the pass that applies it. A periodic timer
// needs an interval above 0.
void vesk_event_loop_timer_start(VeskEventLoopTimer* timer, uint32_t interval);
void vesk_event_loop_timer_stop(VeskEventLoopTimer* timer);
// The memory is released when the loop applies the request (at the latest when the loop is
// freed). No request may follow.
void vesk_event_loop_timer_free(VeskEventLoopTimer* timer);
bool vesk_event_loop_timer_is_running(VeskEventLoopTimer* timer);
