// The system command engine: a table of request and response handlers by command, and a queue
// of commands raised on the co-processor side (status reports, the link's end), run one at a
// time in the BLE service thread. A queued command stays current until it is completed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/service/ble_protocol.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_mutex.h"

typedef struct Ble Ble;

#define BLE_COMMAND_QUEUE_SIZE 10u
// The bit of a waiting caller's event flag.
#define BLE_COMMAND_DONE_FLAG 1u

typedef bool (*BleCommandHandler)(BleIntercomFrameGeneric* frame, void* context);

typedef struct {
    BleCommandHandler request;
    BleCommandHandler response;
} BleCommandItem;

typedef struct {
    BleSystemCommand command_code;
    VeskEventFlag* lock;  // a waiting caller's flag, or none
    size_t data_size;
    uint8_t* data;
    bool result;
    bool internal;  // nobody waits: freed when it completes
} BleCommand;

typedef struct {
    uint8_t commands_count;
    const BleCommandItem* commands;
    Ble* ble;
    VeskMessageQueue* command_queue;
    VeskMutex* current_command_lock;
    BleCommand* current_command;
    BleIntercomFrameGeneric* frame;  // the current command as a frame
    size_t frame_size;               // its capacity
} BleCommandEngine;

// The table of the system commands (ble_commands.cpp).
extern const BleCommandItem ble_commands[BleCommandCount];

// Subscribes its queue to `loop` (input events).
BleCommandEngine* ble_command_engine_alloc(Ble* ble, const BleCommandItem* commands, uint8_t commands_count,
                                           VeskEventLoop* loop);
// Queues an internal command with a copy of `data` (code 1 to 7).
void ble_command_engine_put_command_no_wait(BleCommandEngine* engine, BleSystemCommand code, const void* data,
                                            size_t data_size);
// Completes the current command with `result` (and, when data_size is not 0, its new data).
void ble_command_engine_unblock_with_result(BleCommandEngine* engine, const void* data, size_t data_size, bool result);
// Dispatches a frame to its handler; false for a frame that has none (logged and dropped).
bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame);
// The command queue's handler (the service loop calls it while commands wait).
void ble_command_engine_queue_handler(void* object, void* context);
