// Queues of fixed-size messages, copied in and out, first in first out. An event loop can wait
// on them (In: a message is waiting, Out: there is room).
//
// Interrupt context, and interrupts masked after the scheduler started, count as interrupt
// context here: there a message and timeout 0 are required.
#pragma once

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_event_loop_link.h"

typedef struct VeskMessageQueue VeskMessageQueue;

// Both values non-zero; not in interrupt or masked context.
VeskMessageQueue* vesk_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// Not in interrupt or masked context; no event loop may be subscribed.
void vesk_message_queue_free(VeskMessageQueue* queue);
// Appends a copy of `message` (msg_size bytes).
VeskStatus vesk_message_queue_put(VeskMessageQueue* queue, const void* message, uint32_t timeout);
// Moves the oldest message into `message` (msg_size bytes).
VeskStatus vesk_message_queue_get(VeskMessageQueue* queue, void* message, uint32_t timeout);
uint32_t vesk_message_queue_get_count(VeskMessageQueue* queue);
uint32_t vesk_message_queue_get_space(VeskMessageQueue* queue);
// Empties the queue. ErrorISR in interrupt or masked context.
VeskStatus vesk_message_queue_reset(VeskMessageQueue* queue);

extern const VeskEventLoopContract vesk_message_queue_event_loop_contract;
