// The peripheral: its own address, advertising, the one connection with its receiver, the GATT
// registry and the bond. Driven by the worker thread; the BLE service thread pushes values,
// confirms writes, renames the device and registers services. Whatever both threads touch is
// guarded by the device's lock (never held while waiting for the other thread).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/service/ble_service.h"
#include "applications/services/ble/worker/ble_advertise.h"
#include "applications/services/ble/worker/ble_connection.h"
#include "applications/services/ble/worker/ble_receiver.h"
#include "applications/services/ble/worker/ble_security.h"
#include "applications/services/ble/worker/ble_service_registry.h"
#include "applications/services/ble/worker/ble_transmitter.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_mutex.h"

typedef enum {
    BleDeviceStateIdle = 0,
    BleDeviceStateAdvertising = 1,
    BleDeviceStateConnected = 2,
    BleDeviceStateStopping = 3,    // disconnecting in order to stop
    BleDeviceStateForgetting = 4,  // disconnecting in order to delete the bond
    BleDeviceStateError = 5,
    BleDeviceStateCount = 6,
} BleDeviceState;

#define BLE_DEVICE_INITIAL_MTU 240u
// The ATT MTU of a connection before the central exchanges it.
#define BLE_DEVICE_DEFAULT_ATT_MTU 23u

typedef struct BleDevice {
    BleDeviceBase* base;
    BleDeviceState state;
    uint16_t mtu_size;
    uint16_t max_payload_size;  // mtu_size - 3
    BleConnectionContext* connection;
    BleDeviceBase* peer;  // owned by the connection
    BleServiceRegistry* registry;
    BleSecurityData* security_data;
    BleAdvertiseContext* advertise;
    BleTransmitter* transmitter;
    BleReceiverContext* receiver;
    BleConnectionUpdateDone update_done_cb;
    void* update_done_context;
    VeskMutex* lock;  // recursive
} BleDevice;

BleDevice* ble_device_alloc(BleTransmitter* transmitter);
// From Idle: starts advertising; true when it advertises.
bool ble_device_start(BleDevice* device);
// True when the device has stopped; false while it disconnects first (Stopping).
bool ble_device_stop(BleDevice* device);
bool ble_device_start_advertise(BleDevice* device);
bool ble_device_stop_advertise(BleDevice* device);
bool ble_device_connection_open(BleDevice* device, BleDeviceAddressType type, const uint8_t peer_addr[6]);
bool ble_device_connection_close(BleDevice* device);
void ble_device_connection_update(BleDevice* device, VeskEventLoop* loop, BleConnectionUpdateDone done_cb,
                                  void* context);
void ble_device_connection_update_done(void* device);
bool ble_device_disconnect(BleDevice* device);
BleDeviceState ble_device_get_state(BleDevice* device);
BleConnectionContext* ble_device_get_connection_context(BleDevice* device);
void ble_device_set_mtu(BleDevice* device, uint16_t mtu);
uint16_t ble_device_get_max_payload_size(BleDevice* device);
void ble_device_set_name(BleDevice* device, const char* name);
bool ble_device_is_paired(BleDevice* device);
// Deletes the bond; false while it disconnects first (Forgetting) or when nothing was deleted.
bool ble_device_forget_paired(BleDevice* device);
BleSecurityData* ble_device_get_security_data(BleDevice* device);
bool ble_device_register_service(BleDevice* device, BleServiceObject* service);
// The connected central's address as text (an empty text when nobody is connected).
void ble_device_format_peer_address(BleDevice* device, char out[BLE_DEVICE_ADDRESS_TEXT_SIZE]);

// Pairing (worker thread).
bool ble_device_send_encryption_response(BleDevice* device);
void ble_device_request_pairing(BleDevice* device);
void ble_device_response_pairing_capabilities(BleDevice* device);
void ble_device_handle_encryption_start(BleDevice* device, const rsi_bt_event_encryption_enabled_t* record);
// The keys of a completed pairing: kept, privacy on for the central, saved.
void ble_device_handle_security_keys(BleDevice* device, const rsi_bt_event_le_security_keys_t* keys);

// Data.
void ble_device_send_data(BleDevice* device, uint16_t handle, size_t data_size, const uint8_t* data,
                          uint8_t cccd_value);
void ble_device_receive_confirm(BleDevice* device, uint16_t handle, uint8_t cccd_value);
bool ble_device_process_write_request(BleDevice* device, const uint8_t* address, uint16_t handle, size_t data_size,
                                      const uint8_t* data);
bool ble_device_process_read_request(BleDevice* device, const uint8_t* address, uint8_t read_type, uint16_t handle,
                                     uint16_t offset);
