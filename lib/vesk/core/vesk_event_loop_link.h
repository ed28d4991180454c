// The link between a subscribable object (semaphore, message queue, stream buffer) and the
// event loops that wait on it.
//
// Each such object carries a VeskEventLoopLink and publishes a VeskEventLoopContract. After a
// successful operation the object calls vesk_event_loop_link_notify, which wakes the loop
// subscribed to that direction, if any.
#pragma once

#include "vesk/core/vesk_base.h"

typedef enum {
    VeskEventLoopEventIn = 0x00000001,  // the object has something to take
    VeskEventLoopEventOut = 0x00000002,  // the object has room
    VeskEventLoopEventMask = 0x00000003,
    VeskEventLoopEventFlagEdge = 0x00000004,  // edge-triggered: one call per notification burst
    VeskEventLoopEventFlagOnce = 0x00000008,  // one-shot: unsubscribed when served
    VeskEventLoopEventFlagMask = 0xFFFFFFFC,
    VeskEventLoopEventReserved = 0xFFFFFFFF,  // keeps the type 32 bits wide
} VeskEventLoopEvent;

typedef struct VeskEventLoopItem VeskEventLoopItem;

// The subscriptions of at most one loop for In and at most one for Out.
typedef struct {
    VeskEventLoopItem* item_in;
    VeskEventLoopItem* item_out;
} VeskEventLoopLink;

// What an event loop needs to know about an object type.
typedef struct {
    // The object's link.
    VeskEventLoopLink* (*get_link)(void* object);
    // Whether the condition of `event` (In or Out) holds now.
    bool (*get_level)(void* object, VeskEventLoopEvent event);
} VeskEventLoopContract;

// Wakes the loop subscribed to `event` (In or Out; anything else stops the system) on the
// object behind `link`. From any thread or interrupt.
void vesk_event_loop_link_notify(VeskEventLoopLink* link, VeskEventLoopEvent event);
