// State holder: one fixed-size value that one module owns and writes and others read or observe.
// A write is a locked in-place update followed by a synchronous notification of every subscriber.
//
// The lock is a normal mutex taken with a 5000 ms limit, held while subscribers run: a callback
// must not call any operation on the same state (it would wait for its own lock and stop the
// system after 5000 ms). Callbacks copy what they need and hand the work to their own thread.
#pragma once

#include "vesk/core/vesk_base.h"

typedef struct VeskState VeskState;
typedef struct VeskStateSub VeskStateSub;

// Receives a read-only view of the value.
typedef void (*VeskStateCallback)(const void* item, void* context);

// How long any state operation waits for the lock before it stops the system.
#define VESK_STATE_LOCK_TIMEOUT_MS 5000u

// A value of `item_size` bytes (not 0), all zero. States are never freed.
VeskState* vesk_state_alloc(size_t item_size);

// Locks the state and returns the value to change in place; vesk_state_release must follow.
void* vesk_state_acquire(VeskState* state);
// The state must be locked: notifies every subscriber in subscription order, then unlocks.
void vesk_state_release(VeskState* state);

// Copies the value (item_size bytes) into `out`.
void vesk_state_get(VeskState* state, void* out);

// Appends a subscription and calls it once with the current value before returning.
VeskStateSub* vesk_state_subscribe(VeskState* state, VeskStateCallback callback, void* context);
// Removes and frees the subscription.
void vesk_state_unsubscribe(VeskStateSub* subscription);
