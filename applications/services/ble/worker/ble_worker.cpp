/*
 * Keeps the one BLE worker and passes the host's calls on to its device. Init builds the parts and
 * publishes the worker in a global. Start and stop then run its thread, which holds an event loop
 * fed by the transmitter and the event processor. Calls that need the device read that global
 * first and do nothing, or return false, while it is null; forgetting the bond has a route of its
 * own for that case. The worker outlives its thread, so start may follow stop without another
 * init.
 */
#include "applications/services/ble/worker/ble_worker.h"

#include <stdlib.h>

#include "applications/services/ble/worker/ble_device.h"
#include "applications/services/ble/worker/ble_event_processor.h"
#include "applications/services/ble/worker/ble_nwp_core.h"
#include "applications/services/ble/worker/ble_security.h"
#include "applications/services/ble/worker/ble_transmitter.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "BleWorker"

// Created by the Wi-Fi service once it has tried to start the network processor.
#define BLE_WORKER_WIFI_RECORD_NAME "wifi"

BleWorker* ble_worker_instance;

// Makes a fresh event loop for each run of the thread and frees it at the end. Both sources are
// subscribed before the device starts, so that what the start sets off already has a loop to
// arrive in.
static int32_t ble_worker_thread_callback(void* context) {
    BleWorker* worker = (BleWorker*)context;
    VESK_LOG_I(TAG, "Worker Thread Start");
    worker->event_loop = vesk_event_loop_alloc();
    ble_transmitter_subscribe(worker->transport, worker->event_loop, worker);
    ble_incoming_nwp_event_processor_subscribe(worker->event_proc, worker->event_loop);
    ble_device_start(worker->device);
    // Releases the caller waiting in start. The loop is not running yet, but the subscriptions are
    // in place and the device start has returned.
    vesk_event_flag_set(worker->api_lock, BLE_WORKER_API_FLAG);
    vesk_event_loop_run(worker->event_loop);
    // The sources outlive this run, so they must let go of the loop before it is freed.
    ble_incoming_nwp_event_processor_unsubscribe(worker->event_proc, worker->event_loop);
    ble_transmitter_unsubscribe(worker->transport, worker->event_loop);
    vesk_event_loop_free(worker->event_loop);
    worker->event_loop = nullptr;
    return 0;
}

BleWorker* ble_worker_init(BleConnectionStateChanged connect_callback, void* context) {
    BleWorker* worker = ble_worker_instance;
    if(worker) {
        // The device, its registry and the services written into the network processor stay:
        // a second Init of the host finds them as they are.
        worker->on_connection_changed_cb = connect_callback;
        worker->on_connection_changed_ctx = context;
        return worker;
    }
    // The device reads its address from the network processor: a host that is quicker than the
    // processor's start waits for it instead of finding the device in error.
    vesk_record_open(BLE_WORKER_WIFI_RECORD_NAME);
    // The record was opened for the wait alone; its content is not used, so it is closed at once.
    vesk_record_close(BLE_WORKER_WIFI_RECORD_NAME);
    worker = (BleWorker*)malloc(sizeof(BleWorker));
    worker->on_connection_changed_cb = connect_callback;
    worker->on_connection_changed_ctx = context;
    worker->thread = vesk_thread_alloc_ex(BLE_WORKER_THREAD_NAME, BLE_WORKER_STACK_SIZE, ble_worker_thread_callback,
                                          worker);
    worker->api_lock = vesk_event_flag_alloc();
    worker->event_proc = ble_incoming_nwp_event_processor_alloc(worker);
    // The transmitter comes before the device, which is handed it on allocation. The callbacks are
    // registered after that because they need both the event processor and the transmitter.
    worker->transport = ble_transmitter_alloc();
    worker->device = ble_device_alloc(worker->transport);
    ble_device_set_name(worker->device, BLE_WORKER_DEFAULT_NAME);
    ble_nwp_core_config_callbacks(worker->event_proc, worker->transport);
    // Published last: until here the other functions take their path for a missing worker and do
    // not meet a half-built one.
    ble_worker_instance = worker;
    return worker;
}

// Any state but stopped counts as running, so a thread on its way up or down is included. False
// before init.
bool ble_worker_is_running(void) {
    BleWorker* worker = ble_worker_instance;
    return worker && vesk_thread_get_state(worker->thread) != VeskThreadStateStopped;
}

void ble_worker_start(void) {
    BleWorker* worker = ble_worker_instance;
    if(!worker || ble_worker_is_running()) return;
    // Start and forget share this flag, so a bit left set would end the wait early. It has to be
    // cleared before the thread starts: cleared later, it could wipe out the worker's signal and
    // leave this caller waiting for good.
    vesk_event_flag_clear(worker->api_lock, BLE_WORKER_API_FLAG);
    vesk_thread_start(worker->thread);
    vesk_event_flag_wait(worker->api_lock, BLE_WORKER_API_FLAG, VeskFlagWaitAny, VeskWaitForever);
}

void ble_worker_stop(void) {
    BleWorker* worker = ble_worker_instance;
    if(!worker || !ble_worker_is_running()) return;
    // The exit request travels as an event like the others, and the join returns after the thread
    // has freed its loop. Called on the worker thread, this would wait for itself.
    ble_incoming_nwp_event_processor_spawn_event(worker->event_proc, BleIncomingNwpEventTypeExit, 0, nullptr);
    vesk_thread_join(worker->thread);
    VESK_LOG_I(TAG, "BLE Stopped");
}

bool ble_worker_forget_pairing(void) {
    BleWorker* worker = ble_worker_instance;
    if(!worker) {
        // Before the host's Init there is no device: the stored bond goes directly.
        return ble_security_delete_stored_data();
    }
    if(!ble_worker_is_running()) {
        // Nothing runs on the radio: the device forgets in this thread.
        return ble_device_forget_paired(worker->device);
    }
    // Lives on this caller's stack. The unlimited wait below keeps it in place until the flag is
    // set, and only then is the result read.
    BleWorkerCmdEventData command = {worker->api_lock, false};
    vesk_event_flag_clear(worker->api_lock, BLE_WORKER_API_FLAG);
    // Set before the event is raised, so that the worker finds the command when it handles the
    // event.
    worker->pending_command = &command;
    ble_incoming_nwp_event_processor_spawn_event(worker->event_proc, BleIncomingNwpEventTypeForgetPaired, 0, nullptr);
    vesk_event_flag_wait(worker->api_lock, BLE_WORKER_API_FLAG, VeskFlagWaitAny, VeskWaitForever);
    return command.result;
}

bool ble_worker_pairing_exists(void) {
    BleWorker* worker = ble_worker_instance;
    return worker && ble_device_is_paired(worker->device);
}

void ble_worker_set_name(const char* name) {
    BleWorker* worker = ble_worker_instance;
    if(worker) ble_device_set_name(worker->device, name);
}

bool ble_worker_register_service(BleServiceObject* service) {
    BleWorker* worker = ble_worker_instance;
    return worker && ble_device_register_service(worker->device, service);
}

void ble_worker_send(uint16_t handle, size_t data_size, const uint8_t* data, uint8_t cccd_value) {
    BleWorker* worker = ble_worker_instance;
    if(worker) ble_device_send_data(worker->device, handle, data_size, data, cccd_value);
}

void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value) {
    BleWorker* worker = ble_worker_instance;
    if(worker) ble_device_receive_confirm(worker->device, handle, cccd_value);
}

void ble_worker_invoke_connect_callback(void* context) {
    BleWorker* worker = (BleWorker*)context;
    vesk_check(worker);
    // The text is in a local buffer: a callback that needs the address after it returns must copy
    // it.
    char address[BLE_DEVICE_ADDRESS_TEXT_SIZE];
    ble_device_format_peer_address(worker->device, address);
    if(worker->on_connection_changed_cb) worker->on_connection_changed_cb(worker->on_connection_changed_ctx, true, address);
}

void ble_worker_invoke_disconnect_callback(BleWorker* worker) {
    vesk_check(worker);
    // An empty string rather than null, so a callback can read the address in both cases.
    if(worker->on_connection_changed_cb) worker->on_connection_changed_cb(worker->on_connection_changed_ctx, false, "");
}
