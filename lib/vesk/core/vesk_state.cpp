/*
 * Keeps a value and a doubly linked list of subscribers behind one mutex. A writer calls acquire,
 * edits the value through the returned pointer and calls release, which runs the callbacks before
 * it unlocks. Get copies the value under the same lock, so readers never see a half-finished
 * write.
 */
#include "vesk/core/vesk_state.h"

#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_mutex.h"

struct VeskStateSub {
    // Lets unsubscribe find the list and its lock from the subscription alone.
    VeskState* state;
    VeskStateCallback callback;
    void* context;
    VeskStateSub* previous;
    VeskStateSub* next;
};

// One heap block: the holder, then item_size bytes of value.
struct VeskState {
    VeskMutex* mutex;
    VeskStateSub* sub_first;  // subscription order
    VeskStateSub* sub_last;
    size_t item_size;
};

static uint8_t* vesk_state_item(VeskState* state) {
    // The value starts right behind the holder, which is why alloc asks for sizeof(VeskState) +
    // item_size bytes.
    return (uint8_t*)(state + 1);
}

static void vesk_state_lock(VeskState* state) {
    vesk_check(vesk_mutex_acquire(state->mutex, vesk_ms_to_ticks(VESK_STATE_LOCK_TIMEOUT_MS)) == VeskStatusOk);
}

static void vesk_state_unlock(VeskState* state) {
    vesk_check(vesk_mutex_release(state->mutex) == VeskStatusOk);
}

VeskState* vesk_state_alloc(size_t item_size) {
    vesk_check(item_size != 0);
    VeskState* state = (VeskState*)malloc(sizeof(VeskState) + item_size);
    state->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    state->sub_first = NULL;
    state->sub_last = NULL;
    state->item_size = item_size;
    memset(vesk_state_item(state), 0, item_size);
    return state;
}

void* vesk_state_acquire(VeskState* state) {
    vesk_check(state != NULL);
    vesk_state_lock(state);
    // Returns with the lock still held. The pointer may be used only until vesk_state_release.
    return vesk_state_item(state);
}

void vesk_state_release(VeskState* state) {
    vesk_check(state != NULL);
    // Stops a release without an acquire before any callback runs.
    vesk_check(vesk_mutex_get_owner(state->mutex) != NULL);
    // Callbacks run before the unlock, so all of them see the same value and no subscription can
    // be freed during the walk.
    for(VeskStateSub* sub = state->sub_first; sub; sub = sub->next) {
        sub->callback(vesk_state_item(state), sub->context);
    }
    vesk_state_unlock(state);
}

void vesk_state_get(VeskState* state, void* out) {
    vesk_check(state != NULL);
    vesk_check(out != NULL);
    vesk_state_lock(state);
    memcpy(out, vesk_state_item(state), state->item_size);
    vesk_state_unlock(state);
}

VeskStateSub* vesk_state_subscribe(VeskState* state, VeskStateCallback callback, void* context) {
    vesk_check(state != NULL);
    vesk_check(callback != NULL);
    VeskStateSub* sub = (VeskStateSub*)malloc(sizeof(VeskStateSub));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    sub->next = NULL;
    vesk_state_lock(state);
    sub->previous = state->sub_last;
    if(state->sub_last) {
        state->sub_last->next = sub;
    } else {
        state->sub_first = sub;
    }
    state->sub_last = sub;
    // Called under the same lock that added the node, so no write can fall between this first
    // value and later notifications.
    callback(vesk_state_item(state), context);
    vesk_state_unlock(state);
    return sub;
}

void vesk_state_unsubscribe(VeskStateSub* subscription) {
    vesk_check(subscription != NULL);
    VeskState* state = subscription->state;
    vesk_state_lock(state);
    // Each missing neighbour means an end of the list, so the holder's pointer is changed instead.
    // Removing A from A, B makes B first with no previous; removing the only node leaves both ends
    // null.
    if(subscription->previous) {
        subscription->previous->next = subscription->next;
    } else {
        state->sub_first = subscription->next;
    }
    if(subscription->next) {
        subscription->next->previous = subscription->previous;
    } else {
        state->sub_last = subscription->previous;
    }
    vesk_state_unlock(state);
    free(subscription);
}
