/*
 * Carries events from other threads to a table of handlers, which run from the callbacks of the
 * subscribed event loop. Spawning copies the payload into a heap message and queues its pointer;
 * the queue handler takes, dispatches and frees it, while Exit and ForgetPaired bypass the queue
 * as custom event bits. The run flag gates both ends: it is written under the lock and read
 * without it by the consumer. Events spawned before subscribing or after unsubscribing are
 * discarded.
 */
#include "applications/services/ble/worker/ble_event_processor.h"

#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleEvent"

#define BLE_EVENT_QUEUE_TIMEOUT_MS 100u

// The worker's own commands travel as custom events of its loop: they are never dropped, not
// even when the network processor's events fill the queue.
#define BLE_EVENT_CUSTOM_FORGET_PAIRED 1u
#define BLE_EVENT_CUSTOM_EXIT 2u

BleIncomingNwpEventProcessor* ble_incoming_nwp_event_processor_alloc(void* context) {
    BleIncomingNwpEventProcessor* processor =
        (BleIncomingNwpEventProcessor*)malloc(sizeof(BleIncomingNwpEventProcessor));
    processor->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    // Each slot holds one pointer, so at most 20 events wait whatever their payload sizes; the
    // messages themselves stay on the heap.
    processor->event_queue = vesk_message_queue_alloc(BLE_EVENT_QUEUE_SIZE, sizeof(BleIncomingNwpEvent*));
    processor->context = context;
    return processor;
}

static void ble_event_processor_lock(BleIncomingNwpEventProcessor* processor) {
    vesk_check(vesk_mutex_acquire(processor->lock, VeskWaitForever) == VeskStatusOk);
}

static void ble_event_processor_unlock(BleIncomingNwpEventProcessor* processor) { vesk_mutex_release(processor->lock); }

static void ble_event_free(BleIncomingNwpEvent* event) {
    free(event->data);
    free(event);
}

void ble_incoming_nwp_event_processor_set_run_guard(BleIncomingNwpEventProcessor* processor, bool run) {
    vesk_check(processor);
    ble_event_processor_lock(processor);
    // The lock around a single atomic store makes stopping wait for a spawner already inside: once
    // this returns with run false, no later event enters the queue. The release store pairs with
    // the lock-free acquire load in ble_incoming_nwp_event_processor_is_running.
    __atomic_store_n(&processor->run, run, __ATOMIC_RELEASE);
    ble_event_processor_unlock(processor);
}

bool ble_incoming_nwp_event_processor_is_running(BleIncomingNwpEventProcessor* processor) {
    vesk_check(processor);
    return __atomic_load_n(&processor->run, __ATOMIC_ACQUIRE);
}

static void ble_event_processor_run_handler(BleIncomingNwpEventProcessor* processor, uint8_t type, size_t data_size,
                                            const uint8_t* data) {
    vesk_check(type > BleIncomingNwpEventTypeUnknown && type < BleIncomingNwpEventTypeCount);
    // The check above keeps the index within 1 to 17. A handler that returns false costs only a
    // log line; the event is not retried.
    if(!event_handlers[type](data_size, data, processor->context)) {
        VESK_LOG_W(TAG, "Failed event: %d, sz: %d", (int)type, (int)data_size);
    }
}

static void ble_event_processor_custom_event(uint32_t events, void* context) {
    BleIncomingNwpEventProcessor* processor = (BleIncomingNwpEventProcessor*)context;
    // Both bits can be set together (1 | 2 = 3); the forget then runs before the exit. The run
    // flag is read again for each bit, so the exit is skipped if the first handler stopped the
    // processor.
    if((events & BLE_EVENT_CUSTOM_FORGET_PAIRED) && ble_incoming_nwp_event_processor_is_running(processor)) {
        ble_event_processor_run_handler(processor, BleIncomingNwpEventTypeForgetPaired, 0, nullptr);
    }
    if((events & BLE_EVENT_CUSTOM_EXIT) && ble_incoming_nwp_event_processor_is_running(processor)) {
        ble_event_processor_run_handler(processor, BleIncomingNwpEventTypeExit, 0, nullptr);
    }
}

void ble_incoming_nwp_event_processor_flush_pending(BleIncomingNwpEventProcessor* processor) {
    vesk_check(processor);
    BleIncomingNwpEvent* event = nullptr;
    while(vesk_message_queue_get(processor->event_queue, &event, 0) == VeskStatusOk) ble_event_free(event);
}

void ble_incoming_nwp_event_processor_subscribe(BleIncomingNwpEventProcessor* processor, VeskEventLoop* loop) {
    vesk_check(processor && loop);
    processor->event_loop = loop;
    vesk_event_loop_set_custom_event_callback(loop, ble_event_processor_custom_event, processor);
    vesk_event_loop_subscribe_message_queue(loop, processor->event_queue, VeskEventLoopEventIn,
                                            ble_incoming_nwp_event_processor_queue_handler, processor);
    // Opened last, so a spawner that finds run true also finds event_loop set.
    ble_incoming_nwp_event_processor_set_run_guard(processor, true);
}

void ble_incoming_nwp_event_processor_unsubscribe(BleIncomingNwpEventProcessor* processor, VeskEventLoop* loop) {
    vesk_check(processor && loop);
    // The gate closes before the flush. In the other order a spawner could still queue a message
    // after the flush, and nobody would free it.
    ble_incoming_nwp_event_processor_set_run_guard(processor, false);
    ble_incoming_nwp_event_processor_flush_pending(processor);
    vesk_event_loop_unsubscribe(loop, processor->event_queue);
    ble_event_processor_lock(processor);
    processor->event_loop = nullptr;
    ble_event_processor_unlock(processor);
}

void ble_incoming_nwp_event_processor_spawn_event(BleIncomingNwpEventProcessor* processor,
                                                  BleIncomingNwpEventType type, size_t data_size, const void* data) {
    vesk_check(processor);
    vesk_check(type > BleIncomingNwpEventTypeUnknown && type < BleIncomingNwpEventTypeCount);
    vesk_check(data || data_size == 0);
    ble_event_processor_lock(processor);
    if(!processor->run) {
        ble_event_processor_unlock(processor);
        VESK_LOG_W(TAG, "Processor stopped, discard event: %d", (int)type);
        return;
    }
    if(type == BleIncomingNwpEventTypeExit || type == BleIncomingNwpEventTypeForgetPaired) {
        vesk_event_loop_set_custom_event(processor->event_loop, type == BleIncomingNwpEventTypeExit
                                                                    ? BLE_EVENT_CUSTOM_EXIT
                                                                    : BLE_EVENT_CUSTOM_FORGET_PAIRED);
        ble_event_processor_unlock(processor);
        return;
    }
    BleIncomingNwpEvent* event = (BleIncomingNwpEvent*)malloc(sizeof(BleIncomingNwpEvent));
    event->type = (uint8_t)type;
    event->data_size = data_size;
    if(data_size) {
        event->data = (uint8_t*)malloc(data_size);
        memcpy(event->data, data, data_size);
    }
    // The lock stays held for up to 100 ms here. The consumer tests run without it, so it can go
    // on emptying the queue meanwhile. After a successful put the message is the consumer's to
    // free; after a failure it is still freed here.
    if(vesk_message_queue_put(processor->event_queue, &event, BLE_EVENT_QUEUE_TIMEOUT_MS) != VeskStatusOk) {
        // A central can raise events faster than the worker takes them (writes without
        // response): the newest one goes, the system stays.
        VESK_LOG_W(TAG, "Event queue full, event %d dropped", (int)type);
        ble_event_free(event);
    }
    ble_event_processor_unlock(processor);
}

// Drains the queue in one call. Because run is tested before the get, no message is taken out
// unless it will be handled: if five wait and the second handler clears run, three stay queued for
// the flush.
void ble_incoming_nwp_event_processor_queue_handler(void* object, void* context) {
    (void)object;
    BleIncomingNwpEventProcessor* processor = (BleIncomingNwpEventProcessor*)context;
    BleIncomingNwpEvent* event = nullptr;
    // Once a handler has ended the worker (Exit), what is still queued is left to be discarded.
    while(ble_incoming_nwp_event_processor_is_running(processor) &&
          vesk_message_queue_get(processor->event_queue, &event, 0) == VeskStatusOk) {
        ble_event_processor_run_handler(processor, event->type, event->data_size, event->data);
        ble_event_free(event);
    }
}
