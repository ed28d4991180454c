// The worker's handlers of the network processor's events and of its own two commands, one at
// a time on the worker thread.
#include <string.h>

#include "applications/services/ble/worker/ble_device.h"
#include "applications/services/ble/worker/ble_event_processor.h"
#include "applications/services/ble/worker/ble_worker.h"
#include "rsi_ble.h"
#include "rsi_utils.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG_GAP "BleGAPEvent"
#define TAG_GATT "BleGATTEvent"
#define TAG_SMP "BleSMPEvent"
#define TAG "BleWorkerEvent"

// Handles whose writes the log marks.
#define BLE_HANDLE_SUBSCRIBED 29u
#define BLE_HANDLE_SESSION 31u

// Each handler gets the worker as an untyped context; a null one fails the check before it is
// used.
static BleWorker* ble_event_worker(void* context) {
    vesk_check(context);
    return (BleWorker*)context;
}

// Copies a fixed record out of the event; false when the event is shorter than the record.
template <typename T>
static bool ble_event_record(size_t data_size, const uint8_t* data, T* record) {
    // A longer event is accepted and its tail ignored. Copying also spares the handlers from
    // reading a struct through a byte pointer that may not be aligned for it.
    if(!data || data_size < sizeof(T)) return false;
    memcpy(record, data, sizeof(T));
    return true;
}

// Builds a temporary base with only the address filled in, so the formatter shared with the device
// can be used without a connection or peer.
static void ble_event_format_address(const uint8_t address[6], char out[BLE_DEVICE_ADDRESS_TEXT_SIZE]) {
    BleDeviceBase base;
    memset(&base, 0, sizeof(base));
    memcpy(base.dev_addr, address, 6);
    ble_device_base_format_address(&base, BleDeviceAddressTypeOrigin, out);
}

// Fills the table slots of event types that must not arrive. Reaching it is treated as a program
// error, not as an event to skip.
static bool ble_event_handler_dummy(size_t data_size, const uint8_t* data, void* context) {
    (void)data_size;
    (void)data;
    (void)context;
    vesk_crash("Unknown event!");
}

// May run twice for one stop. With a central connected, ble_device_stop returns false and nothing
// more happens here; the Disconnected handler then spawns Exit again, and the second pass ends the
// loop.
static bool ble_event_handler_cmd_exit(size_t data_size, const uint8_t* data, void* context) {
    (void)data_size;
    (void)data;
    BleWorker* worker = ble_event_worker(context);
    if(ble_device_stop(worker->device)) {
        // Cleared before the loop is stopped, and only once the device is down: the Disconnected
        // event that completes a stop still has to be processed.
        ble_incoming_nwp_event_processor_set_run_guard(worker->event_proc, false);
        vesk_event_loop_stop(worker->event_loop);
    }
    return true;
}

static bool ble_event_handler_cmd_forget_paired(size_t data_size, const uint8_t* data, void* context) {
    (void)data_size;
    (void)data;
    BleWorker* worker = ble_event_worker(context);
    bool result = ble_device_forget_paired(worker->device);
    // The false from ble_device_forget_paired has two meanings, so the state tells them apart. In
    // Forgetting the command stays pending, and the Disconnected handler spawns this event again.
    if(ble_device_get_state(worker->device) == BleDeviceStateForgetting) return true;
    BleWorkerCmdEventData* pending = worker->pending_command;
    if(pending) {
        // The pointer is cleared and the result written before the flag is set. The waiting caller
        // may go on as soon as it sees the flag, so the command data is not touched afterwards.
        worker->pending_command = nullptr;
        pending->result = result;
        vesk_event_flag_set(pending->api_lock, BLE_WORKER_API_FLAG);
    }
    // On the second pass this is the disconnect report for the link that was closed, since the
    // Disconnected handler leaves it out in Forgetting.
    ble_worker_invoke_disconnect_callback(worker);
    return true;
}

static bool ble_event_handler_gap_connected(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    rsi_ble_event_enhance_conn_status_t event;
    if(!ble_event_record(data_size, data, &event)) return false;
    // Refused while another connection is open, so the timings below cannot overwrite those of the
    // existing context.
    if(!ble_device_connection_open(worker->device, BleDeviceAddressTypeOrigin, event.dev_addr)) return false;
    BleConnectionTimings timings = {event.conn_interval, event.conn_latency, event.supervision_timeout};
    ble_connection_set_timings(ble_device_get_connection_context(worker->device), &timings);
    char address[BLE_DEVICE_ADDRESS_TEXT_SIZE];
    ble_event_format_address(event.dev_addr, address);
    VESK_LOG_I(TAG_GAP, "Connected, address : %s", address);
    // The connect callback is not invoked yet: that waits until the link is encrypted and the
    // parameter update has finished.
    return true;
}

static bool ble_event_handler_gap_disconnected(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    rsi_ble_event_disconnect_t event;
    if(!ble_event_record(data_size, data, &event)) return false;
    char address[BLE_DEVICE_ADDRESS_TEXT_SIZE];
    ble_event_format_address(event.dev_addr, address);
    VESK_LOG_I(TAG_GAP, "Disconnect, address : %s", address);
    // Closing comes before the switch. It keeps Stopping and Forgetting, whereas an ordinary
    // disconnect has already gone back to advertising when the callback is invoked.
    bool result = ble_device_connection_close(worker->device);
    switch(ble_device_get_state(worker->device)) {
    case BleDeviceStateStopping:
        // The command is queued again instead of being finished here, so its own handler completes
        // the work in one place, now without a connection.
        ble_incoming_nwp_event_processor_spawn_event(worker->event_proc, BleIncomingNwpEventTypeExit, 0, nullptr);
        break;
    case BleDeviceStateForgetting:
        ble_incoming_nwp_event_processor_spawn_event(worker->event_proc, BleIncomingNwpEventTypeForgetPaired, 0,
                                                     nullptr);
        break;
    default:
        ble_worker_invoke_disconnect_callback(worker);
        break;
    }
    return result;
}

static bool ble_event_handler_gap_phy_update_complete(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_GAP, "%s", "ble_event_handler_gap_phy_update_complete");
    rsi_ble_event_phy_update_t event;
    BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
    // The context is null once the connection is closed, so an update without a link is rejected
    // instead of being written through a null pointer. The next handlers for link changes follow
    // the same rule.
    if(!ble_event_record(data_size, data, &event) || !connection) return false;
    ble_connection_set_phy(connection, event.TxPhy, event.RxPhy);
    VESK_LOG_I(TAG_GAP, "Tx Phy rate = 0x%x and Rx Phy rate = 0x%x", (unsigned)event.TxPhy, (unsigned)event.RxPhy);
    return true;
}

static bool ble_event_handler_gap_connection_update(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_GAP, "%s", "ble_event_handler_gap_connection_update");
    rsi_ble_event_conn_update_t event;
    BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
    if(!ble_event_record(data_size, data, &event) || !connection) return false;
    // Filled by position, in the same order as at connection time. The update event calls its last
    // value timeout, the connect event supervision_timeout.
    BleConnectionTimings timings = {event.conn_interval, event.conn_latency, event.timeout};
    ble_connection_set_timings(connection, &timings);
    VESK_LOG_I(TAG_GAP,
               "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, Supervision "
               "Timeout = %d",
               (int)event.conn_interval, (int)event.conn_latency, (int)event.timeout);
    return true;
}

static bool ble_event_handler_gap_length_change(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_GAP, "%s", "ble_event_handler_gap_length_change");
    rsi_ble_event_data_length_update_t event;
    BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
    if(!ble_event_record(data_size, data, &event) || !connection) return false;
    // Also filled by position: octets then time for sending, followed by octets then time for
    // receiving. Swapping members of the struct would mix them up without a compile error where
    // the types match.
    BleConnectionDataLength length = {event.MaxTxOctets, event.MaxTxTime, event.MaxRxOctets, event.MaxRxTime};
    ble_connection_set_data_length(connection, &length);
    return true;
}

static bool ble_event_handler_gap_receive_remote_features(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_GAP, "%s", "ble_event_handler_gap_receive_remote_features");
    rsi_ble_event_remote_features_t event;
    BleConnectionContext* connection = ble_device_get_connection_context(worker->device);
    if(!ble_event_record(data_size, data, &event) || !connection) return false;
    // The destination's size sets the number of bytes copied. The peer belongs to the connection,
    // so the features are gone after a disconnect.
    memcpy(connection->peer->features, event.remote_features, sizeof(connection->peer->features));
    return true;
}

static bool ble_event_handler_gatt_read_request_event(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    rsi_ble_read_req_t event;
    if(!ble_event_record(data_size, data, &event)) return false;
    // The address comes from the event, and the device sends the answer itself; the result only
    // tells whether that worked.
    return ble_device_process_read_request(worker->device, event.dev_addr, event.type, event.handle, event.offset);
}

static bool ble_event_handler_gatt_write_event(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    rsi_ble_event_write_t event;
    if(!ble_event_record(data_size, data, &event)) return false;
    // The handle arrives as raw bytes in the event, so it is converted before being compared or
    // looked up.
    uint16_t handle = rsi_bytes2R_to_uint16(event.handle);
    switch(event.pkt_type) {
    case RSI_BLE_WRITE_REQUEST_EVENT: {
        // The reported length is limited to the size of the array in the event, so a larger number
        // cannot make the device read past the record.
        size_t length = event.length <= sizeof(event.att_value) ? event.length : sizeof(event.att_value);
        bool result = ble_device_process_write_request(worker->device, event.dev_addr, handle, length, event.att_value);
        // The two marks depend on the handle alone: they are logged after the write was processed,
        // whatever its value or result.
        if(handle == BLE_HANDLE_SUBSCRIBED) VESK_LOG_W(TAG_GATT, "Subscribed!");
        if(handle == BLE_HANDLE_SESSION) VESK_LOG_W(TAG_GATT, "Session modified!");
        return result;
    }
    // Only write requests reach the device; the other packet types are logged or ignored and
    // reported as not handled.
    case RSI_BLE_WRITE_CMD_EVENT:
        VESK_LOG_W(TAG_GATT, "CMD event");
        return false;
    case RSI_BLE_NOTIFICATION_EVENT:
        VESK_LOG_W(TAG_GATT, "Notification event");
        return false;
    case RSI_BLE_INDICATION_EVENT:
        VESK_LOG_W(TAG_GATT, "Indication event");
        return false;
    default:
        return false;
    }
}

static bool ble_event_handler_gatt_mtu(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    rsi_ble_event_mtu_t event;
    // Sizes up to 3 are rejected here because ble_device_set_mtu checks for them and would treat
    // one from the central as a program error. An accepted MTU of 100 gives 97 bytes of payload.
    if(!ble_event_record(data_size, data, &event) || event.mtu_size <= 3) return false;
    ble_device_set_mtu(worker->device, event.mtu_size);
    return true;
}

static bool ble_event_handler_smp_response(size_t data_size, const uint8_t* data, void* context) {
    (void)data_size;
    (void)data;
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_SMP, "%s", "ble_event_handler_smp_response");
    // A central that asks to pair while a bond exists is disconnected instead of answered. The
    // stored bond is not changed here; removing it takes the forget command.
    if(ble_device_is_paired(worker->device)) {
        VESK_LOG_W(TAG_SMP, "Device is paired, remove previous pairing!");
        ble_device_disconnect(worker->device);
    } else {
        ble_device_response_pairing_capabilities(worker->device);
    }
    return true;
}

static bool ble_event_handler_smp_encrypt_started(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_SMP, "%s", "ble_event_handler_smp_encrypt_started");
    rsi_bt_event_encryption_enabled_t event;
    if(!ble_event_record(data_size, data, &event)) return false;
    // The pairing record is stored first, then the update starts. Its completion runs the connect
    // callback with the worker as context, so the connection is reported only after encryption.
    ble_device_handle_encryption_start(worker->device, &event);
    // Encryption can start again on the same link; the device then skips the update, and the
    // connect callback is not invoked a second time.
    ble_device_connection_update(worker->device, worker->event_loop, ble_worker_invoke_connect_callback, worker);
    return true;
}

static bool ble_event_handler_smp_ltk_request(size_t data_size, const uint8_t* data, void* context) {
    (void)data_size;
    (void)data;
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_SMP, "%s", "ble_event_handler_smp_ltk_request");
    // Without a bond the reply carries no key, and pairing is requested right after it. The order
    // matters: the central's request is answered first, and if that fails no pairing is started.
    if(ble_device_send_encryption_response(worker->device) && !ble_device_is_paired(worker->device)) {
        ble_device_request_pairing(worker->device);
    }
    return true;
}

static bool ble_event_handler_smp_security_keys(size_t data_size, const uint8_t* data, void* context) {
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_SMP, "%s", "ble_event_handler_smp_security_keys");
    rsi_bt_event_le_security_keys_t event;
    if(!ble_event_record(data_size, data, &event)) return false;
    // Kept apart from the encryption record: these keys go into the privacy data that advertising
    // is given at its next start.
    ble_device_handle_security_keys(worker->device, &event);
    return true;
}

static bool ble_event_handler_smp_pairing_failed(size_t data_size, const uint8_t* data, void* context) {
    (void)data_size;
    (void)data;
    BleWorker* worker = ble_event_worker(context);
    VESK_LOG_I(TAG_SMP, "%s", "ble_event_handler_smp_pairing_failed");
    // Only requests the disconnect. The Disconnected event that follows releases the connection
    // and starts advertising again, so the central can try once more.
    ble_device_disconnect(worker->device);
    return true;
}

// Handlers are found by position, so the order has to match the event type enum; moving one line
// would send events to the wrong handler without a compile error. Too many entries fail to
// compile, but a missing one at the end would leave a null pointer. Types without a real handler
// take the dummy, as slots 0 and 11 do.
const BleWorkerEventHandler event_handlers[BleIncomingNwpEventTypeCount] = {
    ble_event_handler_dummy,
    ble_event_handler_cmd_exit,
    ble_event_handler_cmd_forget_paired,
    ble_event_handler_gap_connected,
    ble_event_handler_gap_disconnected,
    ble_event_handler_gap_phy_update_complete,
    ble_event_handler_gap_connection_update,
    ble_event_handler_gap_length_change,
    ble_event_handler_gap_receive_remote_features,
    ble_event_handler_gatt_read_request_event,
    ble_event_handler_gatt_write_event,
    ble_event_handler_dummy,
    ble_event_handler_gatt_mtu,
    ble_event_handler_smp_response,
    ble_event_handler_smp_encrypt_started,
    ble_event_handler_smp_ltk_request,
    ble_event_handler_smp_security_keys,
    ble_event_handler_smp_pairing_failed,
};
