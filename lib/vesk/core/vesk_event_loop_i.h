// Event loop internals shared by the loop and its timers.
#pragma once

#include <stddef.h>

#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_list.h"

typedef enum {
    VeskEventLoopProcessStatusComplete = 0,
    VeskEventLoopProcessStatusIncomplete = 1,
    VeskEventLoopProcessStatusFreeLater = 2,
} VeskEventLoopProcessStatus;

struct VeskEventLoopItem {
    VeskEventLoop* owner;  // cleared when the item must be freed after its running callback
    VeskEventLoopEvent event;
    void* object;
    const VeskEventLoopContract* contract;
    VeskEventLoopCallback callback;
    void* callback_context;
    VeskListNode waiting;  // linked while the callback is due
};

// Ordered map from object address to its subscription: a sorted array.
typedef struct {
    VeskEventLoopItem** items;
    size_t count;
    size_t capacity;
} VeskEventLoopTree;

typedef struct {
    uint32_t events;
    VeskEventLoopCustomEventCallback callback;
    void* context;
} VeskEventLoopCustom;

struct VeskEventLoop {
    VeskThreadId thread_id;
    VeskEventLoopState state;
    VeskEventLoopItem* current_item;
    VeskEventLoopTree tree;
    VeskListNode waiting_list;
    VeskListNode timer_list;   // active timers by remaining time
    VeskListNode timer_queue;  // timers with a pending request
    VeskListNode pending_queue;
    VeskEventLoopCustom custom;
};

// Raises wake-up flags on the owner thread; any context.
void vesk_event_loop_raise(VeskEventLoop* loop, uint32_t flags);
void vesk_event_loop_check_owner(VeskEventLoop* loop);

// Timer side (vesk_event_loop_timer.cpp).
void vesk_event_loop_timer_process_requests(VeskEventLoop* loop);
// Ticks until the first active timer is due, or VeskWaitForever without one.
uint32_t vesk_event_loop_timer_get_wait_time(VeskEventLoop* loop);
// Fires at most one due timer.
void vesk_event_loop_timer_process_expired(VeskEventLoop* loop);
