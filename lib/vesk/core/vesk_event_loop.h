// The event loop: the single-threaded dispatcher that a service runs as its main loop.
//
// A loop belongs to the thread that allocated it and sleeps on that thread's notification
// slot 2 until a subscribed object becomes ready, a timer is due, a deferred callback was
// queued, a custom event was raised or a stop was requested. It then runs the matching
// callbacks one at a time in its own thread. One subscription is served per pass and the
// waiting list is first in first out, so an object that stays ready cannot starve the others.
//
// Unless noted, operations must be called from the owner thread.
#pragma once

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_event_loop_link.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_stream_buffer.h"

typedef struct VeskEventLoop VeskEventLoop;

typedef enum {
    VeskEventLoopStateStopped = 0,
    VeskEventLoopStateRunning = 1,
} VeskEventLoopState;

// Wake-up flags: bits of the owner thread's notification slot 2.
typedef enum {
    VeskEventLoopFlagEvent = 1,
    VeskEventLoopFlagStop = 2,
    VeskEventLoopFlagTimer = 4,
    VeskEventLoopFlagPending = 8,
    VeskEventLoopFlagCustom = 16,
    VeskEventLoopFlagAll = 31,
} VeskEventLoopFlag;

// The notification slot of the owner thread that carries the wake-up flags.
#define VESK_EVENT_LOOP_NOTIFY_SLOT 2u

typedef void (*VeskEventLoopCallback)(void* object, void* context);
typedef void (*VeskEventLoopPendingCallback)(void* context);
typedef void (*VeskEventLoopCustomEventCallback)(uint32_t events, void* context);

// From any runtime thread, which becomes the owner. Installs the loop's signal handler when the
// thread has none.
VeskEventLoop* vesk_event_loop_alloc(void);
// The loop must be Stopped, with every object unsubscribed and every timer freed. Pending
// callbacks are dropped without running.
void vesk_event_loop_free(VeskEventLoop* loop);
// Runs until stopped.
void vesk_event_loop_run(VeskEventLoop* loop);
// From any thread or interrupt.
void vesk_event_loop_stop(VeskEventLoop* loop);
VeskEventLoopState vesk_event_loop_get_state(VeskEventLoop* loop);

// `event` is In or Out, optionally with VeskEventLoopEventFlagEdge and/or ...FlagOnce. A level
// subscription (no Edge flag) is called again, pass after pass, while the condition holds; an
// edge subscription once per notification burst; a Once subscription at most once, after which
// the object is unsubscribed. One subscription per object and loop.
void vesk_event_loop_subscribe_message_queue(VeskEventLoop* loop, VeskMessageQueue* queue, VeskEventLoopEvent event,
                                             VeskEventLoopCallback callback, void* context);
void vesk_event_loop_subscribe_stream_buffer(VeskEventLoop* loop, VeskStreamBuffer* buffer, VeskEventLoopEvent event,
                                             VeskEventLoopCallback callback, void* context);
void vesk_event_loop_subscribe_semaphore(VeskEventLoop* loop, VeskSemaphore* semaphore, VeskEventLoopEvent event,
                                         VeskEventLoopCallback callback, void* context);
// Subscribes any object that provides a contract.
void vesk_event_loop_object_subscribe(VeskEventLoop* loop, void* object, const VeskEventLoopContract* contract,
                                      VeskEventLoopEvent event, VeskEventLoopCallback callback, void* context);
// Allowed from the object's own callback; the subscription is then freed after it returns.
void vesk_event_loop_unsubscribe(VeskEventLoop* loop, void* object);
bool vesk_event_loop_is_subscribed(VeskEventLoop* loop, void* object);

// Queues a callback to run in a later pass.
void vesk_event_loop_pend_callback(VeskEventLoop* loop, VeskEventLoopPendingCallback callback, void* context);
// ORs `events` into the raised custom bits; from any thread or interrupt. The bits are delivered
// together to the custom callback in a later pass (and stay raised while there is none).
void vesk_event_loop_set_custom_event(VeskEventLoop* loop, uint32_t events);
void vesk_event_loop_set_custom_event_callback(VeskEventLoop* loop, VeskEventLoopCustomEventCallback callback,
                                               void* context);

// The loop's thread signal handler: VeskSignalExit stops the loop (true); other signals false.
bool vesk_event_loop_signal_callback(uint32_t signal, void* argument, void* context);
