// Values from the host on their way to the central: indications (one at a time, each waiting for
// the central's confirmation, sent in the calling thread) and notifications (queued and sent by
// the worker thread as the network processor's buffers allow).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/worker/ble_debug_canary.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_semaphore.h"

typedef enum {
    BleTransmitterTypeIndication = 0,
    BleTransmitterTypeSet = 1,  // notifications
    BleTransmitterTypeCount = 2,
} BleTransmitterType;

#define BLE_TRANSMITTER_QUEUE_SIZE 20u

// The operations of one transmitter type; a type may lack done, reset or the subscriptions.
typedef struct {
    void* (*alloc)(void);
    void (*free)(void* context);
    bool (*send)(void* context, const uint8_t* address, uint16_t handle, size_t data_size, const uint8_t* data);
    void (*done)(void* context);
    void (*reset)(void* context);
    void (*subscribe)(void* context, VeskEventLoop* loop);
    void (*unsubscribe)(void* context, VeskEventLoop* loop);
} BleTransmitterContract;

extern const BleTransmitterContract ble_transmitters[BleTransmitterTypeCount];

typedef struct {
    const BleTransmitterContract* contract;
    void* context;
} BleTransmitterGeneric;

struct BleTransmitter {
    void* context;
    BleTransmitterGeneric transmitters[BleTransmitterTypeCount];
};
typedef struct BleTransmitter BleTransmitter;

typedef struct {
    uint16_t tx_pending_handle;  // the indication awaiting its confirmation, 0 if none
    VeskSemaphore* indication_sem;
    BleDebugCanary* indicate_error_canary;
} BleTransmitterIndicateContext;

typedef struct {
    VeskMessageQueue* tx_queue;  // BleDataItem pointers
    VeskSemaphore* more_data_sem;
    bool send_buffer_error;  // the buffers stayed full: queued items are dropped until they free up
    bool enabled;
} BleTransmitterSetContext;

typedef struct {
    uint16_t handle;
    size_t data_size;
    uint8_t remote_dev_address[6];
} BleDataHeader;

typedef struct {
    BleDataHeader header;
    uint8_t data[];
} BleDataItem;

BleTransmitter* ble_transmitter_alloc(void);
// Sends one chunk: an indication when bit 1 of the configuration value is set, else a
// notification. False when it could not be sent (or queued).
bool ble_transmitter_send_chunk(BleTransmitter* transmitter, const uint8_t* address, uint16_t handle,
                                size_t data_size, const uint8_t* data, uint8_t cccd_value);
// From the network processor's callbacks: the central confirmed, buffers are free again.
void ble_transmitter_indication_done(BleTransmitter* transmitter);
void ble_transmitter_need_more_data(BleTransmitter* transmitter);
void ble_transmitter_done(BleTransmitter* transmitter, BleTransmitterType type);
// The connection ended: the indication wait ends, queued notifications are dropped.
void ble_transmitter_reset(BleTransmitter* transmitter);
void ble_transmitter_subscribe(BleTransmitter* transmitter, VeskEventLoop* loop, void* context);
void ble_transmitter_unsubscribe(BleTransmitter* transmitter, VeskEventLoop* loop);
// The connection is settled: queued notifications go out (worker thread).
void ble_transmitter_enable_notifications(BleTransmitter* transmitter);
bool ble_transmitter_notifications_enabled(BleTransmitter* transmitter);
