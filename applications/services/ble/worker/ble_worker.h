// The radio side of the BLE service: one worker thread ("BleWorker") that runs while BLE is
// enabled and owns the peripheral device (advertising, the one connection, security). Events of
// the network processor reach it through its event processor; the BLE service thread calls the
// functions below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_thread.h"

typedef struct BleServiceObject BleServiceObject;
typedef struct BleIncomingNwpEventProcessor BleIncomingNwpEventProcessor;
typedef struct BleTransmitter BleTransmitter;
typedef struct BleDevice BleDevice;

#define BLE_WORKER_THREAD_NAME "BleWorker"
#define BLE_WORKER_STACK_SIZE 3072u
#define BLE_WORKER_DEFAULT_NAME "Zorbel"
// The bit of api_lock that wakes a caller of start or forget.
#define BLE_WORKER_API_FLAG 1u

// Called on the worker thread: a central is connected and settled (its address as text), or gone.
typedef void (*BleConnectionStateChanged)(void* context, bool connected, const char* address);

typedef struct {
    VeskEventFlag* api_lock;
    bool result;
} BleWorkerCmdEventData;

typedef struct BleWorker {
    VeskThread* thread;
    VeskEventLoop* event_loop;
    VeskEventFlag* api_lock;
    BleIncomingNwpEventProcessor* event_proc;
    BleTransmitter* transport;
    BleDevice* device;
    BleWorkerCmdEventData* pending_command;
    BleConnectionStateChanged on_connection_changed_cb;
    void* on_connection_changed_ctx;
} BleWorker;

extern BleWorker* ble_worker_instance;

// Creates the worker (its thread not started) and its device, and registers the network
// processor's callbacks. A second call returns the existing worker with the new callback.
BleWorker* ble_worker_init(BleConnectionStateChanged connect_callback, void* context);
// Starts the thread and returns once it runs (nothing when it runs already).
void ble_worker_start(void);
// Stops the thread and returns once it has ended (nothing when there is none).
void ble_worker_stop(void);
bool ble_worker_is_running(void);
// Deletes the bond (waits for the worker, or does it at once while the thread is not running);
// true when a stored bond was deleted.
bool ble_worker_forget_pairing(void);
bool ble_worker_pairing_exists(void);
void ble_worker_set_name(const char* name);
bool ble_worker_register_service(BleServiceObject* service);
// Pushes a value to the central (notification or indication by the configuration value).
void ble_worker_send(uint16_t handle, size_t data_size, const uint8_t* data, uint8_t cccd_value);
// The host acknowledged the central's write to `handle`.
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);

// On the worker thread: report the settled connection, or the disconnection.
void ble_worker_invoke_connect_callback(void* worker);
void ble_worker_invoke_disconnect_callback(BleWorker* worker);
