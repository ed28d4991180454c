// The system commands: the host's Init, Deinit, Enable, Disable, GetStatus and ForgetPairing,
// and the co-processor's SetStatus report. Each handler answers the frame in place.
#include <string.h>

#include "applications/services/ble/service/ble.h"
#include "applications/services/ble/worker/ble_worker.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleCommands"

// Rows stand in the order of BleSystemCommand, so a command's code is its index: code 5,
// GetStatus, is the sixth row. A new command needs its enumerator and its row at the same
// position. A null handler marks a direction that is not served: Unknown has neither, Deinit and
// SetStatus have no response.
const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {ble_command_init_request, ble_command_init_response},
    {ble_command_deinit_request, nullptr},
    {ble_command_enable_request, ble_command_enable_response},
    {ble_command_disable_request, ble_command_disable_response},
    {ble_command_get_status_request, ble_command_get_status_response},
    {ble_command_set_status_request, nullptr},
    {ble_command_forget_pairing_request, ble_command_forget_pairing_response},
};

// A stored bond decides the status to report: Connectable (4) when a pairing exists, Advertising
// (3) when none does.
static BleServiceStatus ble_advertising_status(void) {
    return ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
}

bool ble_command_init_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = (Ble*)context;
    // Enable and Disable take a non-null worker as the sign that Init has run, so it is stored
    // before the answer goes out.
    ble->worker = ble_worker_init(ble_connection_changed_callback, ble);
    ble_set_service_post_process_callback(ble, ble_service_init_wait_callback);
    ble_command_response_process(frame, ble);
    return true;
}

// Puts the BLE side into the Error state and resets the services, then completes the engine's
// current command as failed.
bool ble_command_deinit_request(BleIntercomFrameGeneric* frame, void* context) {
    (void)frame;
    Ble* ble = (Ble*)context;
    ble_worker_stop();
    // When the status is already Error, only the worker is stopped: the error text stays, and
    // neither the services nor the current command are touched again.
    if(ble_get_status(ble) == BleServiceStatusError) {
        // Completed by the engine when it was raised here; a host's frame needs nothing more.
        return false;
    }
    vesk_string_set_str(ble->error, "Intercom error");
    ble_set_status(ble, BleServiceStatusError);
    for(uint8_t i = 0; i < BleServiceIndexCount; i++) {
        // A slot may hold no service, so each is tested before it is reset.
        if(ble->services[i]) ble_service_deinit(ble->services[i]);
    }
    ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, false);
    return true;
}

bool ble_command_enable_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = (Ble*)context;
    bool enabled = ble->worker != nullptr;
    if(enabled) {
        ble_worker_start();
        ble_set_status(ble, ble_advertising_status());
    } else {
        VESK_LOG_W(TAG, "Enable before Init: nothing to enable");
    }
    // Both outcomes answer with one status byte, read after any change above. With a bond stored,
    // a successful Enable sets status 4.
    frame->result = enabled;
    frame->data_size = 1;
    frame->data[0] = (uint8_t)ble_get_status(ble);
    ble_command_response_process(frame, ble);
    return true;
}

bool ble_command_disable_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = (Ble*)context;
    if(!ble->worker) {
        VESK_LOG_W(TAG, "Disable before Init: nothing to disable");
        frame->result = false;
        frame->data_size = 0;
        ble_command_response_process(frame, ble);
        return true;
    }
    ble_worker_stop();
    // Error is kept here, since going on would replace it with Ready.
    if(ble_get_status(ble) == BleServiceStatusError) return true;
    ble_set_status(ble, BleServiceStatusReady);
    frame->result = true;
    frame->data_size = 0;
    ble_command_response_process(frame, ble);
    return true;
}

bool ble_command_get_status_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = (Ble*)context;
    BleStatusPayload payload;
    payload.status = (uint8_t)ble_get_status(ble);
    memcpy(payload.remote_device_address, ble->remote_device_address, BLE_ADDRESS_TEXT_SIZE);
    frame->result = true;
    // The payload is 19 bytes, one of status and 18 of address text, and replaces whatever data
    // the request carried.
    frame->data_size = sizeof(payload);
    memcpy(frame->data, &payload, sizeof(payload));
    ble_command_response_process(frame, ble);
    return true;
}

bool ble_command_set_status_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = (Ble*)context;
    // The payload is copied out whole below, so a report of any size other than 19 bytes stops
    // here.
    vesk_check(frame->data_size == sizeof(BleStatusPayload));
    BleStatusPayload payload;
    memcpy(&payload, frame->data, sizeof(payload));
    frame->result = true;
    // Status and address are stored before the report is forwarded, so a later GetStatus gives the
    // same values even if the sending fails.
    ble_set_status(ble, (BleServiceStatus)payload.status);
    memcpy(ble->remote_device_address, payload.remote_device_address, BLE_ADDRESS_TEXT_SIZE);
    bool sent = ble_command_request_process(frame, ble);
    // The queued command stays current until it is completed, so this call is needed whether or
    // not the frame went out.
    ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, sent);
    return true;
}

bool ble_command_forget_pairing_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = (Ble*)context;
    frame->result = ble_worker_forget_pairing();
    ble_command_response_process(frame, ble);
    return true;
}

// The response handlers have nothing to do but accept the frame: with a null entry in the table
// the engine would log and drop it.
bool ble_command_init_response(BleIntercomFrameGeneric* frame, void* context) {
    (void)frame;
    (void)context;
    return true;
}

bool ble_command_enable_response(BleIntercomFrameGeneric* frame, void* context) {
    (void)frame;
    (void)context;
    return true;
}

bool ble_command_disable_response(BleIntercomFrameGeneric* frame, void* context) {
    (void)frame;
    (void)context;
    return true;
}

bool ble_command_get_status_response(BleIntercomFrameGeneric* frame, void* context) {
    (void)frame;
    (void)context;
    return true;
}

bool ble_command_forget_pairing_response(BleIntercomFrameGeneric* frame, void* context) {
    (void)frame;
    (void)context;
    return true;
}
