/*
 * Runs queued System commands one at a time and dispatches System frames to their handlers. A
 * command is copied into the queue; the loop's handler then takes the command lock, builds a
 * Request frame from the command and runs it. The lock stays taken until
 * ble_command_engine_unblock_with_result ends the command, which may happen inside the handler or
 * later. Frames received from the host use the same handler table but bypass the queue and its
 * lock.
 */
#include "applications/services/ble/service/ble_command_engine.h"

#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleCmdEng"

#define BLE_COMMAND_ENGINE_WAIT_MS 100u

// The table is indexed by command code and, like ble, kept by pointer, so both must outlive the
// engine.
BleCommandEngine* ble_command_engine_alloc(Ble* ble, const BleCommandItem* commands, uint8_t commands_count,
                                           VeskEventLoop* loop) {
    vesk_check(ble && commands && loop);
    BleCommandEngine* engine = (BleCommandEngine*)malloc(sizeof(BleCommandEngine));
    engine->ble = ble;
    engine->commands = commands;
    engine->commands_count = commands_count;
    engine->command_queue = vesk_message_queue_alloc(BLE_COMMAND_QUEUE_SIZE, sizeof(BleCommand*));
    engine->current_command_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    vesk_event_loop_subscribe_message_queue(loop, engine->command_queue, VeskEventLoopEventIn,
                                            ble_command_engine_queue_handler, engine);
    return engine;
}

// Does not wait for the command's result, but can wait for room in the queue; if there is none in
// time, the check stops the program. The data is copied, so the caller may reuse its buffer at
// once.
void ble_command_engine_put_command_no_wait(BleCommandEngine* engine, BleSystemCommand code, const void* data,
                                            size_t data_size) {
    vesk_check(engine && code > BleCommandUnknown && code < BleCommandCount);
    vesk_check(data || data_size == 0);
    BleCommand* command = (BleCommand*)malloc(sizeof(BleCommand));
    command->command_code = code;
    command->internal = true;
    command->data_size = data_size;
    if(data_size) {
        command->data = (uint8_t*)malloc(data_size);
        memcpy(command->data, data, data_size);
    }
    vesk_check(vesk_message_queue_put(engine->command_queue, &command, BLE_COMMAND_ENGINE_WAIT_MS) == VeskStatusOk);
}

static void ble_command_free(BleCommand* command) {
    free(command->data);
    free(command);
}

void ble_command_engine_unblock_with_result(BleCommandEngine* engine, const void* data, size_t data_size, bool result) {
    vesk_check(engine);
    BleCommand* command = engine->current_command;
    if(!command) {
        VESK_LOG_W(TAG, "No command, skip");
        return;
    }
    command->result = result;
    // Result data is copied back only if it fits the command's buffer exactly: 8 bytes for a
    // command of 6 turn the result into false.
    if(data_size != 0) {
        if(data_size == command->data_size && data) {
            memcpy(command->data, data, data_size);
        } else {
            VESK_LOG_W(TAG, "Buffer size not equal to data size!!!");
            command->result = false;
        }
    }
    // An internal command has no waiter and is freed here. Otherwise it stays alive for whoever
    // waits on the flag.
    if(command->internal) {
        ble_command_free(command);
    } else {
        vesk_event_flag_set(command->lock, BLE_COMMAND_DONE_FLAG);
    }
    engine->current_command = nullptr;
    // Wipes the frame that a queued command's handler was given, so the handler must read what it
    // needs before ending the command. The lock goes last, because the next command may then reuse
    // the frame.
    if(engine->frame) memset(engine->frame, 0, engine->frame_size);
    vesk_mutex_release(engine->current_command_lock);
}

bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame) {
    vesk_check(engine && frame);
    BleCommandHandler handler = nullptr;
    // Code 0 and codes past the table are refused before the lookup. A table entry without a
    // handler for the frame's type is dropped in the same way.
    bool known = frame->command != 0 && frame->command < engine->commands_count;
    if(known) {
        const BleCommandItem* item = &engine->commands[frame->command];
        if(frame->frame_type == BleIntercomFrameTypeRequest) handler = item->request;
        if(frame->frame_type == BleIntercomFrameTypeResponse) handler = item->response;
    }
    if(!handler) {
        VESK_LOG_W(TAG, "Unknown frame: command %u, type %u, %lu bytes; dropped", (unsigned)frame->command,
                   (unsigned)frame->frame_type, (unsigned long)frame->data_size);
        return false;
    }
    return handler(frame, engine->ble);
}

// The buffer only grows, and its old contents are lost. Once sized for 20 data bytes, it also
// serves a command of 5. The extra byte stays zero behind the data, as the queue handler clears
// the whole buffer first.
static void ble_command_engine_frame_reserve(BleCommandEngine* engine, size_t data_size) {
    size_t needed = data_size + BLE_INTERCOM_FRAME_HEADER_SIZE + 1;
    if(engine->frame_size >= needed) return;
    free(engine->frame);
    engine->frame = (BleIntercomFrameGeneric*)malloc(needed);
    engine->frame_size = needed;
}

void ble_command_engine_queue_handler(void* object, void* context) {
    (void)object;
    BleCommandEngine* engine = (BleCommandEngine*)context;
    // The lock is taken before the queue is read, so a command that cannot start yet stays queued.
    if(vesk_mutex_acquire(engine->current_command_lock, BLE_COMMAND_ENGINE_WAIT_MS) != VeskStatusOk) {
        // A command is still running: the next pass tries again.
        return;
    }
    BleCommand* command = nullptr;
    vesk_check(vesk_message_queue_get(engine->command_queue, &command, BLE_COMMAND_ENGINE_WAIT_MS) == VeskStatusOk);
    ble_command_engine_frame_reserve(engine, command->data_size);
    BleIntercomFrameGeneric* frame = engine->frame;
    memset(frame, 0, engine->frame_size);
    frame->result = command->result;
    frame->command = (uint8_t)command->command_code;
    frame->source = BleIntercomFrameSourceSystem;
    frame->frame_type = BleIntercomFrameTypeRequest;
    frame->data_size = (uint32_t)command->data_size;
    if(command->data_size) memcpy(frame->data, command->data, command->data_size);
    // Set before the run, because a handler may end the command from inside the call. A false
    // return ends it here; if the handler has already done so, the second attempt finds no command
    // and is skipped.
    engine->current_command = command;
    if(!ble_command_engine_run(engine, frame)) ble_command_engine_unblock_with_result(engine, nullptr, 0, false);
}
