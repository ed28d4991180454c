// The six GATT services whose content belongs to the host: the service objects with their
// characteristics, the Service frames that carry their values (data packs) and the handling of
// the four service commands. All processing runs in the BLE service thread; the worker thread
// reaches a service only for the central's writes and reads, under the service lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/service/ble_characteristic.h"
#include "applications/services/ble/service/ble_protocol.h"
#include "applications/services/intercom/intercom.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_string.h"

typedef struct BleServiceObject BleServiceObject;

typedef bool (*BleServiceInit)(BleServiceObject* service);
typedef bool (*BleServiceRun)(BleServiceObject* service, size_t size, const uint8_t* data);

typedef struct {
    Char_UUID_t uuid;
    uint8_t uuid_size;
    BleServiceIndex index;
    uint8_t char_count;
    const BleCharacteristicConfig* char_configs;
    const char* name;
    BleServiceInit init;  // run at the start of every Init, or none
    BleServiceRun run;    // kept in the table, never called
} BleServiceConfig;

// The six services in index order.
extern const BleServiceConfig service_config[BleServiceIndexCount];

// The send buffer of one service.
typedef struct {
    bool pending;
    VeskSemaphore* lock;
    size_t size;
    uint8_t* buf;
    size_t free_offset;
} BleServiceFrame;

struct BleServiceObject {
    bool ready;
    const BleServiceConfig* config;
    BleCharacteristicObject** chars;  // char_count entries, by intercom_index
    VeskMessageQueue* message_queue;  // shared by the six services
    VeskMutex* service_lock;
    IntercomChannel* intercom_ch;
    BleServiceFrame* output_frame;
    VeskString* error;
    void* context;
    uint32_t sequence_num;     // Service frames sent
    void* service_handler;     // the network processor's handle of the registered service
    uint16_t handle;           // the service declaration's handle, 0 until registered
};

// A received or generated frame waiting in the message queue (the queue holds pointers).
typedef struct {
    BleServiceObject* service;
    size_t data_size;  // header and data bytes that follow
} BleServiceObjectMessageHeader;

typedef struct {
    BleServiceObjectMessageHeader header;
    BleIntercomFrameGeneric frame;  // only header.data_size bytes are allocated
} BleServiceObjectMessage;

typedef struct {
    bool result;
    BleServiceObject* service;
} BleServiceObjectResult;

BleServiceObject* ble_service_alloc(const BleServiceConfig* config, VeskMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch);
// Queues a copy of a received frame (header and data_size bytes) for the service thread.
void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame);
// Queues a Run: the values the central changed go to the host.
void ble_service_enqueue_run(BleServiceObject* service);
// Handles one queued frame and frees the message.
BleServiceObjectResult ble_service_process(BleServiceObjectMessage* message);
void ble_service_deinit(BleServiceObject* service);
bool ble_service_is_ready(BleServiceObject* service);
bool ble_service_lock(BleServiceObject* service);
void ble_service_unlock(BleServiceObject* service);
void ble_service_set_error(BleServiceObject* service, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* ble_service_get_error(BleServiceObject* service);
BleCharacteristicObject* ble_service_get_characteristic(BleServiceObject* service, uint16_t index);

// What a central's write came to.
typedef enum {
    BleServiceWriteConfirmNow = 0,  // stored (a configuration descriptor): confirm it at once
    BleServiceWriteForwarded = 1,   // a new value on its way to the host: confirm on its answer
    BleServiceWriteRefused = 2,     // nothing changed: the write gets no confirmation
    BleServiceWriteCount = 3,
} BleServiceWrite;

// A central wrote `data` to `handle` of the characteristic at `index` (worker thread).
BleServiceWrite ble_service_write_char_data_or_cccd_by_handle(BleServiceObject* service, uint16_t index,
                                                              uint16_t handle, const uint8_t* data, size_t data_size);

// Builds a pack of every characteristic (or only the modified ones); null when none is selected.
uint8_t* ble_service_create_intercom_service_data_pack(BleServiceObject* service, bool modified_only, size_t* size);
// Applies a pack from the host; false at the first item that does not decode.
bool ble_service_parse_intercom_service_data(BleServiceObject* service, const uint8_t* data, size_t size);
// Builds a pack and sends it as a Service frame; false when nothing was selected or sent.
bool ble_service_send_data(BleServiceObject* service, BleServiceCommandEnum command, BleIntercomFrameType frame_type,
                           bool modified_only, bool result);
bool ble_service_prepare_send_intercom_frame(BleServiceObject* service, BleIntercomFrameType frame_type,
                                             BleServiceCommandEnum command, bool result, size_t data_size,
                                             const uint8_t* data);

// The Generic Access service's hook: a new "Device Name" from the host renames the device.
bool ble_service_generic_access_init(BleServiceObject* service);
