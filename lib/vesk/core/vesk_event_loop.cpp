/*
 * Runs callbacks in one thread when subscribed objects, timers, deferred calls or custom events
 * need service. Producers record the work in a list or a bit mask and then raise a flag in the
 * owner's notification slot; the run loop sleeps on that slot and dispatches by flag. Flags merge
 * and carry no count, so the lists say what is due. The waiting list, link slots and custom bits
 * are shared with other contexts and change inside critical sections, while the subscription map
 * and the deferred queue belong to the owner thread and need no lock.
 */
#include "vesk/core/vesk_event_loop.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_event_loop_i.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread.h"

#define TAG "VeskEventLoop"

// One deferred call, allocated when it is queued. It is freed after its callback returns, or
// without running when the loop is freed.
typedef struct {
    VeskListNode node;
    VeskEventLoopPendingCallback callback;
    void* context;
} VeskEventLoopPending;

// ---------------------------------------------------------------------------------------------
// Subscription map

// Position of `object`, or where it would be inserted.
static size_t vesk_event_loop_tree_position(const VeskEventLoopTree* tree, const void* object) {
    // Binary search for the first entry whose address is not below the object's. With objects at
    // 0x10, 0x20 and 0x30, looking for 0x25 moves low to 2, then high to 2, and returns 2, the
    // place before 0x30. An object above all entries gives count, so callers test the bound before
    // reading the entry.
    size_t low = 0;
    size_t high = tree->count;
    while(low < high) {
        size_t middle = low + (high - low) / 2;
        // Compared as integers because the language does not define an order between pointers to
        // unrelated objects.
        if((uintptr_t)tree->items[middle]->object < (uintptr_t)object) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

static VeskEventLoopItem* vesk_event_loop_tree_find(const VeskEventLoopTree* tree, const void* object) {
    size_t position = vesk_event_loop_tree_position(tree, object);
    if(position < tree->count && tree->items[position]->object == object) {
        return tree->items[position];
    }
    return NULL;
}

static void vesk_event_loop_tree_insert(VeskEventLoopTree* tree, VeskEventLoopItem* item) {
    if(tree->count == tree->capacity) {
        // Capacity goes 0, 4, 8, 16 and so on. The first growth passes a null array to realloc,
        // which then acts as malloc.
        size_t capacity = tree->capacity ? tree->capacity * 2 : 4;
        tree->items = (VeskEventLoopItem**)realloc(tree->items, capacity * sizeof(VeskEventLoopItem*));
        tree->capacity = capacity;
    }
    size_t position = vesk_event_loop_tree_position(tree, item->object);
    // Opens a gap to keep the array sorted, which the binary search relies on. With 3 entries and
    // position 1, two pointers move up by one; the ranges overlap, hence memmove.
    memmove(&tree->items[position + 1], &tree->items[position], (tree->count - position) * sizeof(VeskEventLoopItem*));
    tree->items[position] = item;
    tree->count++;
}

// Removes and returns the subscription of `object`, or null.
static VeskEventLoopItem* vesk_event_loop_tree_remove(VeskEventLoopTree* tree, const void* object) {
    size_t position = vesk_event_loop_tree_position(tree, object);
    if(position >= tree->count || tree->items[position]->object != object) {
        return NULL;
    }
    VeskEventLoopItem* item = tree->items[position];
    // Lowered first so that count minus position is the number of entries behind the removed one:
    // with 4 entries and position 1, count becomes 3 and two pointers move down. The capacity is
    // kept for later subscriptions.
    tree->count--;
    memmove(&tree->items[position], &tree->items[position + 1], (tree->count - position) * sizeof(VeskEventLoopItem*));
    return item;
}

// ---------------------------------------------------------------------------------------------
// Wake-up flags and item notification

void vesk_event_loop_raise(VeskEventLoop* loop, uint32_t flags) {
    TaskHandle_t task = (TaskHandle_t)loop->thread_id;
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        // eSetBits ORs into the slot, so flags raised several times before the loop wakes arrive
        // as a single wake-up, and none overwrites another.
        xTaskNotifyIndexedFromISR(task, VESK_EVENT_LOOP_NOTIFY_SLOT, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, VESK_EVENT_LOOP_NOTIFY_SLOT, flags, eSetBits);
    }
}

void vesk_event_loop_check_owner(VeskEventLoop* loop) {
    vesk_check(loop);
    // This check is what lets the map and the deferred queue go without a critical section: they
    // are touched from one thread only.
    vesk_check(loop->thread_id == vesk_thread_get_current_id());
}

// Appends the item to its loop's waiting list (once) and wakes the loop. Inside a critical section.
static void vesk_event_loop_item_notify_locked(VeskEventLoopItem* item) {
    vesk_assert(item->owner);
    // An item already waiting keeps its place. A second link would corrupt the list, and one call
    // is enough for a burst of notifications.
    if(!vesk_list_is_linked(&item->waiting)) {
        vesk_list_push_back(&item->owner->waiting_list, &item->waiting);
    }
    vesk_event_loop_raise(item->owner, VeskEventLoopFlagEvent);
}

static void vesk_event_loop_item_notify(VeskEventLoopItem* item) {
    VESK_CRITICAL_ENTER();
    vesk_event_loop_item_notify_locked(item);
    VESK_CRITICAL_EXIT();
}

void vesk_event_loop_link_notify(VeskEventLoopLink* link, VeskEventLoopEvent event) {
    vesk_check(link);
    // Notifiers pass a bare direction. Edge and Once belong to the subscription, so a value
    // carrying them stops here.
    if(event != VeskEventLoopEventIn && event != VeskEventLoopEventOut) {
        vesk_crash();
    }
    // The slot is read under the same section that unsubscribing clears it in, so the item
    // cannot be freed between reading and notifying.
    VESK_CRITICAL_ENTER();
    VeskEventLoopItem* item = event == VeskEventLoopEventIn ? link->item_in : link->item_out;
    if(item) {
        vesk_event_loop_item_notify_locked(item);
    }
    VESK_CRITICAL_EXIT();
}

static VeskEventLoopItem** vesk_event_loop_link_slot(VeskEventLoopLink* link, VeskEventLoopEvent event) {
    // The mask strips the Edge and Once modifiers, so subscribing and unsubscribing can pass the
    // full event value and reach the same slot.
    switch(event & VeskEventLoopEventMask) {
    case VeskEventLoopEventIn:
        return &link->item_in;
    case VeskEventLoopEventOut:
        return &link->item_out;
    default:
        vesk_crash();
    }
}

// ---------------------------------------------------------------------------------------------
// Life cycle

VeskEventLoop* vesk_event_loop_alloc(void) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread);
    VeskEventLoop* loop = (VeskEventLoop*)malloc(sizeof(VeskEventLoop));
    // Zeroing gives an empty map with no array, no current item, and no custom callback or raised
    // custom bits. The list heads need their own initialization below.
    memset(loop, 0, sizeof(VeskEventLoop));
    loop->thread_id = vesk_thread_get_id(thread);
    loop->state = VeskEventLoopStateStopped;
    vesk_list_init(&loop->waiting_list);
    vesk_list_init(&loop->timer_list);
    vesk_list_init(&loop->timer_queue);
    vesk_list_init(&loop->pending_queue);

    TaskHandle_t task = (TaskHandle_t)loop->thread_id;
    // Both the pending state and the value are cleared, so that notifications left in this slot
    // from earlier use do not wake the new loop.
    xTaskNotifyStateClearIndexed(task, VESK_EVENT_LOOP_NOTIFY_SLOT);
    ulTaskNotifyValueClearIndexed(task, VESK_EVENT_LOOP_NOTIFY_SLOT, 0xFFFFFFFFu);

    // A handler the thread already has is left in place; in that case the exit signal goes to that
    // handler and not to this loop.
    if(vesk_thread_get_signal_callback(thread) == NULL) {
        vesk_thread_set_signal_callback(thread, vesk_event_loop_signal_callback, loop);
    }
    return loop;
}

static void vesk_event_loop_drop_pending(VeskEventLoop* loop) {
    VeskListNode* node;
    while((node = vesk_list_pop_front(&loop->pending_queue)) != NULL) {
        free(VESK_LIST_ENTRY(node, VeskEventLoopPending, node));
    }
}

void vesk_event_loop_free(VeskEventLoop* loop) {
    vesk_event_loop_check_owner(loop);
    vesk_check(loop->state == VeskEventLoopStateStopped);
    VeskThread* thread = vesk_thread_get_current();
    if(vesk_thread_get_signal_callback(thread) == vesk_event_loop_signal_callback) {
        vesk_thread_set_signal_callback(thread, NULL, NULL);
    }
    // Queued timer requests are handled before the checks below, so the timer list is judged with
    // those requests applied.
    vesk_event_loop_timer_process_requests(loop);
    vesk_check(vesk_list_empty(&loop->timer_list));
    vesk_check(vesk_list_empty(&loop->waiting_list));
    // Each remaining item would still be reachable through its object's link slot and would point
    // back to the freed loop, so leftovers are refused.
    vesk_check(loop->tree.count == 0);
    vesk_event_loop_drop_pending(loop);

    // Returns the value from before the clearing, which tells whether wake-ups were still
    // outstanding.
    uint32_t flags = ulTaskNotifyValueClearIndexed((TaskHandle_t)loop->thread_id, VESK_EVENT_LOOP_NOTIFY_SLOT,
                                                   VeskEventLoopFlagAll);
    xTaskNotifyStateClearIndexed((TaskHandle_t)loop->thread_id, VESK_EVENT_LOOP_NOTIFY_SLOT);
    flags &= VeskEventLoopFlagAll;
    if(flags != 0) {
        VESK_LOG_D(TAG, "Some events were not processed: 0x%lx", (unsigned long)flags);
    }
    free(loop->tree.items);
    free(loop);
}

void vesk_event_loop_stop(VeskEventLoop* loop) {
    vesk_check(loop);
    // Only raises a flag. A callback that is running finishes, as does the rest of its pass, and
    // the loop leaves at its next wait.
    vesk_event_loop_raise(loop, VeskEventLoopFlagStop);
}

VeskEventLoopState vesk_event_loop_get_state(VeskEventLoop* loop) {
    vesk_check(loop);
    return loop->state;
}

bool vesk_event_loop_signal_callback(uint32_t signal, void* argument, void* context) {
    (void)argument;
    if(signal == VeskSignalExit) {
        vesk_event_loop_stop((VeskEventLoop*)context);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Subscriptions

void vesk_event_loop_object_subscribe(VeskEventLoop* loop, void* object, const VeskEventLoopContract* contract,
                                      VeskEventLoopEvent event, VeskEventLoopCallback callback, void* context) {
    vesk_event_loop_check_owner(loop);
    vesk_check(object);
    vesk_check(contract);
    vesk_check(callback);
    // The map is keyed by the object's address alone, so one loop cannot hold both an In and an
    // Out subscription for the same object.
    vesk_check(vesk_event_loop_tree_find(&loop->tree, object) == NULL);
    VeskEventLoopEvent direction = (VeskEventLoopEvent)(event & VeskEventLoopEventMask);
    vesk_check(direction == VeskEventLoopEventIn || direction == VeskEventLoopEventOut);

    VeskEventLoopItem* item = (VeskEventLoopItem*)malloc(sizeof(VeskEventLoopItem));
    memset(item, 0, sizeof(VeskEventLoopItem));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    // The map belongs to the owner thread alone; it may allocate, so it stays outside the section.
    vesk_event_loop_tree_insert(&loop->tree, item);

    // Filling the slot and reading the level form one step. Otherwise an object becoming ready
    // between the two could go unnoticed.
    VESK_CRITICAL_ENTER();
    VeskEventLoopItem** slot = vesk_event_loop_link_slot(contract->get_link(object), event);
    // A link has a single slot for each direction, so a second loop cannot subscribe to a
    // direction that is already taken.
    vesk_check(*slot == NULL);
    *slot = item;
    // An object that is ready already is served in the first pass.
    if(!(event & VeskEventLoopEventFlagEdge) && contract->get_level(object, direction)) {
        // Only level subscriptions get this first call. An edge subscription waits for the next
        // notification, even if the object is ready now.
        vesk_event_loop_item_notify_locked(item);
    }
    VESK_CRITICAL_EXIT();
}

void vesk_event_loop_subscribe_message_queue(VeskEventLoop* loop, VeskMessageQueue* queue, VeskEventLoopEvent event,
                                             VeskEventLoopCallback callback, void* context) {
    vesk_event_loop_object_subscribe(loop, queue, &vesk_message_queue_event_loop_contract, event, callback, context);
}

void vesk_event_loop_subscribe_stream_buffer(VeskEventLoop* loop, VeskStreamBuffer* buffer, VeskEventLoopEvent event,
                                             VeskEventLoopCallback callback, void* context) {
    vesk_event_loop_object_subscribe(loop, buffer, &vesk_stream_buffer_event_loop_contract, event, callback, context);
}

void vesk_event_loop_subscribe_semaphore(VeskEventLoop* loop, VeskSemaphore* semaphore, VeskEventLoopEvent event,
                                         VeskEventLoopCallback callback, void* context) {
    vesk_event_loop_object_subscribe(loop, semaphore, &vesk_semaphore_event_loop_contract, event, callback,
                                     context);
}

void vesk_event_loop_unsubscribe(VeskEventLoop* loop, void* object) {
    vesk_event_loop_check_owner(loop);
    vesk_check(object);
    // Once removed, the object can be subscribed again. Unsubscribing an object that is not in the
    // map stops at the check below.
    VeskEventLoopItem* item = vesk_event_loop_tree_remove(&loop->tree, object);
    vesk_check(item);
    vesk_assert(item->owner == loop);

    VESK_CRITICAL_ENTER();
    VeskEventLoopItem** slot = vesk_event_loop_link_slot(item->contract->get_link(object), item->event);
    vesk_assert(*slot == item);
    *slot = NULL;
    // The item may already be queued. Unlinking it in the same section that clears the slot keeps
    // the dispatcher from taking an item that is about to be freed.
    if(vesk_list_is_linked(&item->waiting)) {
        vesk_list_remove(&item->waiting);
    }
    VESK_CRITICAL_EXIT();

    // The dispatcher still uses the current item after its callback returns, so it is only marked
    // here by clearing the owner; vesk_event_loop_process_waiting frees it. Any other item can go
    // at once.
    if(loop->current_item == item) {
        item->owner = NULL;
    } else {
        free(item);
    }
}

bool vesk_event_loop_is_subscribed(VeskEventLoop* loop, void* object) {
    vesk_event_loop_check_owner(loop);
    return vesk_event_loop_tree_find(&loop->tree, object) != NULL;
}

// ---------------------------------------------------------------------------------------------
// Deferred callbacks and custom events

void vesk_event_loop_pend_callback(VeskEventLoop* loop, VeskEventLoopPendingCallback callback, void* context) {
    vesk_event_loop_check_owner(loop);
    vesk_check(callback);
    VeskEventLoopPending* pending = (VeskEventLoopPending*)malloc(sizeof(VeskEventLoopPending));
    memset(pending, 0, sizeof(VeskEventLoopPending));
    pending->callback = callback;
    pending->context = context;
    vesk_list_push_back(&loop->pending_queue, &pending->node);
    vesk_event_loop_raise(loop, VeskEventLoopFlagPending);
}

void vesk_event_loop_set_custom_event(VeskEventLoop* loop, uint32_t events) {
    vesk_check(loop);
    VESK_CRITICAL_ENTER();
    // The OR is a read-modify-write shared with other threads and interrupts, hence the section.
    // The flag is raised afterwards, so the loop finds the bits in place when it wakes.
    loop->custom.events |= events;
    VESK_CRITICAL_EXIT();
    vesk_event_loop_raise(loop, VeskEventLoopFlagCustom);
}

void vesk_event_loop_set_custom_event_callback(VeskEventLoop* loop, VeskEventLoopCustomEventCallback callback,
                                               void* context) {
    vesk_event_loop_check_owner(loop);
    vesk_check(callback);
    bool raised;
    {
        VESK_CRITICAL_ENTER();
        loop->custom.callback = callback;
        loop->custom.context = context;
        // Bits raised while there was no callback were kept, but their wake-up flag has been used
        // up by then. Raising it again gets them delivered to the new callback.
        raised = loop->custom.events != 0;
        VESK_CRITICAL_EXIT();
    }
    if(raised) {
        vesk_event_loop_raise(loop, VeskEventLoopFlagCustom);
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

static VeskEventLoopItem* vesk_event_loop_take_waiting(VeskEventLoop* loop) {
    VESK_CRITICAL_ENTER();
    // Popping unlinks the item before its callback runs, so a notification arriving during the
    // callback can queue it again.
    VeskListNode* node = vesk_list_pop_front(&loop->waiting_list);
    VESK_CRITICAL_EXIT();
    return node ? VESK_LIST_ENTRY(node, VeskEventLoopItem, waiting) : NULL;
}

static VeskEventLoopProcessStatus vesk_event_loop_item_call(VeskEventLoopItem* item) {
    VeskEventLoopEvent direction = (VeskEventLoopEvent)(item->event & VeskEventLoopEventMask);
    // An edge item is called without asking for the level, and it is not queued again by itself.
    // If the callback unsubscribed it, the caller sees that from the cleared owner.
    if(item->event & VeskEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
        return VeskEventLoopProcessStatusComplete;
    }
    // The condition may have passed since the notification, for example when another thread
    // emptied the queue first, so the callback is skipped.
    if(!item->contract->get_level(item->object, direction)) {
        return VeskEventLoopProcessStatusComplete;
    }
    item->callback(item->object, item->callback_context);
    // An item unsubscribed by its callback may have had its object freed as well: do not ask it.
    if(item->owner == NULL) {
        return VeskEventLoopProcessStatusFreeLater;
    }
    return item->contract->get_level(item->object, direction) ? VeskEventLoopProcessStatusIncomplete
                                                              : VeskEventLoopProcessStatusComplete;
}

static void vesk_event_loop_process_waiting(VeskEventLoop* loop) {
    VeskEventLoopItem* item = vesk_event_loop_take_waiting(loop);
    if(item == NULL) {
        return;
    }
    // Set before the Once unsubscription below, which would otherwise free the item that is about
    // to be called.
    loop->current_item = item;
    if(item->event & VeskEventLoopEventFlagOnce) {
        // Unsubscribing before the call leaves the object free to be subscribed again from within
        // its own callback.
        vesk_event_loop_unsubscribe(loop, item->object);
    }
    VeskEventLoopProcessStatus status = vesk_event_loop_item_call(item);
    loop->current_item = NULL;
    // Covers edge and Once items as well, whose call can report Complete although the subscription
    // is gone.
    if(item->owner == NULL) {
        status = VeskEventLoopProcessStatusFreeLater;
    }
    switch(status) {
    case VeskEventLoopProcessStatusComplete:
        break;
    case VeskEventLoopProcessStatusIncomplete:
        // The item goes to the tail of the list. With A and B waiting and A still ready after its
        // call, the order becomes B, A.
        vesk_event_loop_item_notify(item);
        break;
    case VeskEventLoopProcessStatusFreeLater:
        free(item);
        break;
    default:
        vesk_crash();
    }
    VESK_CRITICAL_ENTER();
    // A pass takes one item, but the wake-up consumed the Event flag for all of them. With three
    // items queued under one flag, the second and third would otherwise sleep until some later
    // notification.
    if(!vesk_list_empty(&loop->waiting_list)) {
        vesk_event_loop_raise(loop, VeskEventLoopFlagEvent);
    }
    VESK_CRITICAL_EXIT();
}

static void vesk_event_loop_process_pending(VeskEventLoop* loop) {
    VeskListNode* node;
    // Runs until the queue is empty, so a callback queued by a running one is served in this same
    // drain. The entry stays linked during its call and is removed by its own node, which is
    // unaffected by entries appended meanwhile.
    while((node = vesk_list_front(&loop->pending_queue)) != NULL) {
        VeskEventLoopPending* pending = VESK_LIST_ENTRY(node, VeskEventLoopPending, node);
        pending->callback(pending->context);
        vesk_list_remove(node);
        free(pending);
    }
}

static void vesk_event_loop_process_custom(VeskEventLoop* loop) {
    uint32_t events;
    VeskEventLoopCustomEventCallback callback;
    void* context;
    {
        VESK_CRITICAL_ENTER();
        callback = loop->custom.callback;
        context = loop->custom.context;
        events = loop->custom.events;
        // Without a callback the bits stay raised for a later one. With one, they are copied and
        // cleared in one step, so bits raised from then on belong to the next delivery.
        if(callback) {
            loop->custom.events = 0;
        }
        VESK_CRITICAL_EXIT();
    }
    // Called outside the section, so the callback runs with interrupts enabled and may raise
    // further custom events.
    if(callback) {
        callback(events, context);
    }
}

// Work left over from an earlier run (a stop discards the flags of its wake-up) is announced
// again, so that running the loop again serves it.
static void vesk_event_loop_rearm(VeskEventLoop* loop) {
    uint32_t flags = 0;
    {
        VESK_CRITICAL_ENTER();
        if(!vesk_list_empty(&loop->waiting_list)) {
            flags |= VeskEventLoopFlagEvent;
        }
        // Custom bits count only when a callback exists, since a wake-up could not deliver them
        // otherwise; installing the callback raises the flag itself.
        if(loop->custom.events != 0 && loop->custom.callback != NULL) {
            flags |= VeskEventLoopFlagCustom;
        }
        VESK_CRITICAL_EXIT();
    }
    if(!vesk_list_empty(&loop->timer_queue)) {
        flags |= VeskEventLoopFlagTimer;
    }
    if(!vesk_list_empty(&loop->pending_queue)) {
        flags |= VeskEventLoopFlagPending;
    }
    if(flags != 0) {
        vesk_event_loop_raise(loop, flags);
    }
}

void vesk_event_loop_run(VeskEventLoop* loop) {
    vesk_event_loop_check_owner(loop);
    loop->state = VeskEventLoopStateRunning;
    vesk_event_loop_rearm(loop);
    for(;;) {
        // Computed afresh in each pass because callbacks and timer requests can change which timer
        // is due first.
        uint32_t timeout = vesk_event_loop_timer_get_wait_time(loop);
        uint32_t flags = 0;
        // Nothing is cleared on entry, so flags raised while callbacks were running end the wait
        // at once. All loop flags are cleared on exit, with their earlier value left in flags. A
        // timeout skips the dispatch and goes straight to the timers.
        if(xTaskNotifyWaitIndexed(VESK_EVENT_LOOP_NOTIFY_SLOT, 0, VeskEventLoopFlagAll, &flags, timeout) == pdTRUE) {
            // Stop is tested before the rest: a wake-up with flags 3, Event and Stop, returns
            // without serving the waiting item, which stays queued for the next run.
            if(flags & VeskEventLoopFlagStop) {
                loop->state = VeskEventLoopStateStopped;
                return;
            }
            if(flags & VeskEventLoopFlagEvent) {
                vesk_event_loop_process_waiting(loop);
            }
            if(flags & VeskEventLoopFlagTimer) {
                vesk_event_loop_timer_process_requests(loop);
            }
            if(flags & VeskEventLoopFlagPending) {
                vesk_event_loop_process_pending(loop);
            }
            if(flags & VeskEventLoopFlagCustom) {
                vesk_event_loop_process_custom(loop);
            }
        }
        // Runs after flag wake-ups as well as timeouts, so steady event traffic does not keep due
        // timers from firing.
        vesk_event_loop_timer_process_expired(loop);
    }
}
