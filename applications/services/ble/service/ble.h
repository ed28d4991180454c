// The BLE service: a Bluetooth Low Energy peripheral run for the host over the Ble channel.
// System frames initialise, enable and disable the peripheral, query its status and forget the
// bond; Service frames carry the values of the six GATT services the host defines. The radio side
// is the worker (applications/services/ble/worker/).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/service/ble_command_engine.h"
#include "applications/services/ble/service/ble_protocol.h"
#include "applications/services/ble/service/ble_service.h"
#include "applications/services/intercom/intercom.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_state.h"
#include "vesk/core/vesk_string.h"

#define BLE_RECORD_NAME "ble"

typedef struct BleWorker BleWorker;

typedef void (*BleServicePostProcessCallback)(BleServiceObject* service, bool result, void* context);

// Custom events of the service loop.
typedef enum {
    BleEventTypeFrameReceived = 1,
    BleEventTypeFrameLost = 2,
    BleEventTypeIntercomInit = 4,
    BleEventTypeIntercomDeinit = 8,
} BleEventType;

#define BLE_SERVICE_QUEUE_SIZE 6u

struct Ble {
    BleServiceStatus status;
    VeskMutex* ble_lock;
    VeskSemaphore* mailbox_lock;      // held while `mailbox` holds an unprocessed System frame
    BleIntercomFrameGeneric mailbox;  // the last received System frame
    BleCommandEngine* engine;
    VeskMessageQueue* service_queue;
    VeskEventLoop* event_loop;
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    VeskString* error;
    BleServiceObject* services[BleServiceIndexCount];
    uint8_t remote_device_address[BLE_ADDRESS_TEXT_SIZE];
    BleWorker* worker;
    BleServicePostProcessCallback service_post_process_callback;
    VeskStateSub* intercom_subscription;
};

// Service entry: builds the service and runs its loop for ever.
int32_t ble_srv(void* context);

// Builds the service in the calling thread (which owns its loop) and publishes the record.
Ble* ble_alloc(void);
void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback);
BleServiceStatus ble_get_status(Ble* ble);
void ble_set_status(Ble* ble, BleServiceStatus status);

// The Ble channel's receive callback (host link thread).
void ble_backend_intercom_rx_callback(const void* data, size_t size, void* context);

// Sends a System frame as a Response (or Request): its header and data_size bytes.
bool ble_command_response_process(BleIntercomFrameGeneric* frame, Ble* ble);
bool ble_command_request_process(BleIntercomFrameGeneric* frame, Ble* ble);

// The worker's report (worker thread): queues a SetStatus.
void ble_connection_changed_callback(void* context, bool connected, const char* address);
// The post-process callback set by Init: status Ready once all six services are.
void ble_service_init_wait_callback(BleServiceObject* service, bool result, void* context);

// System command handlers (ble_commands.cpp).
bool ble_command_init_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_deinit_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_enable_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_disable_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_set_status_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_init_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_enable_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_disable_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_get_status_response(BleIntercomFrameGeneric* frame, void* context);
bool ble_command_forget_pairing_response(BleIntercomFrameGeneric* frame, void* context);
