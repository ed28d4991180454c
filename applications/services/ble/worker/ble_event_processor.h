// The network processor's events on their way to the worker thread: the SDK's callback thread
// copies each event into a message; the worker takes them one at a time and hands each to the
// handler of its type. The same queue carries the worker's two commands (Exit, ForgetPaired).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_mutex.h"

typedef enum {
    BleIncomingNwpEventTypeUnknown = 0,
    BleIncomingNwpEventTypeExit = 1,
    BleIncomingNwpEventTypeForgetPaired = 2,
    BleIncomingNwpEventTypeConnected = 3,
    BleIncomingNwpEventTypeDisconnected = 4,
    BleIncomingNwpEventTypePhyUpdateComplete = 5,
    BleIncomingNwpEventTypeConnUpdate = 6,
    BleIncomingNwpEventTypeDataLengthChange = 7,
    BleIncomingNwpEventTypeReceiveRemoteFeatures = 8,
    BleIncomingNwpEventTypeReadRequest = 9,
    BleIncomingNwpEventTypeWrite = 10,
    BleIncomingNwpEventTypeDataTransmit = 11,
    BleIncomingNwpEventTypeMtu = 12,
    BleIncomingNwpEventTypeSmpResponse = 13,
    BleIncomingNwpEventTypeSmpEncryptStarted = 14,
    BleIncomingNwpEventTypeSmpLtkRequest = 15,
    BleIncomingNwpEventTypeSmpSecurityKeys = 16,
    BleIncomingNwpEventTypeSmpPairingFailed = 17,
    BleIncomingNwpEventTypeCount = 18,
} BleIncomingNwpEventType;

typedef struct {
    uint8_t type;  // BleIncomingNwpEventType
    size_t data_size;
    uint8_t* data;  // own copy, or none
} BleIncomingNwpEvent;

#define BLE_EVENT_QUEUE_SIZE 20u

typedef struct BleIncomingNwpEventProcessor {
    bool run;  // events are accepted
    VeskMutex* lock;
    VeskEventLoop* event_loop;
    VeskMessageQueue* event_queue;
    void* context;  // the worker, passed to every handler
} BleIncomingNwpEventProcessor;

typedef bool (*BleWorkerEventHandler)(size_t data_size, const uint8_t* data, void* context);

// The handlers by event type (ble_event_handlers.cpp).
extern const BleWorkerEventHandler event_handlers[BleIncomingNwpEventTypeCount];

BleIncomingNwpEventProcessor* ble_incoming_nwp_event_processor_alloc(void* context);
// From the worker thread as it starts: events are accepted from now on.
void ble_incoming_nwp_event_processor_subscribe(BleIncomingNwpEventProcessor* processor, VeskEventLoop* loop);
// As it ends: nothing is accepted any more, waiting events are discarded.
void ble_incoming_nwp_event_processor_unsubscribe(BleIncomingNwpEventProcessor* processor, VeskEventLoop* loop);
// From any thread: queues a copy of the event (dropped while the worker does not run).
void ble_incoming_nwp_event_processor_spawn_event(BleIncomingNwpEventProcessor* processor,
                                                  BleIncomingNwpEventType type, size_t data_size, const void* data);
void ble_incoming_nwp_event_processor_set_run_guard(BleIncomingNwpEventProcessor* processor, bool run);
bool ble_incoming_nwp_event_processor_is_running(BleIncomingNwpEventProcessor* processor);
// Discards every waiting event without handling it.
void ble_incoming_nwp_event_processor_flush_pending(BleIncomingNwpEventProcessor* processor);
// The queue's handler (worker thread).
void ble_incoming_nwp_event_processor_queue_handler(void* object, void* context);
