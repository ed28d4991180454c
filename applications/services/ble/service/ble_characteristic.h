// A characteristic of a host-defined GATT service: its value, mirrored between the host and the
// connected central, with the state of the exchange that keeps both sides in step. The lock is
// held from a change of the value until the host exchange for that change has completed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/service/ble_protocol.h"
#include "vesk/core/vesk_semaphore.h"

typedef struct BleServiceObject BleServiceObject;

typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[16];  // in the UUID's text order, most significant byte first
} Char_UUID_t;

// Characteristic property bits.
#define BLE_CHAR_PROPERTY_READ 0x02u
#define BLE_CHAR_PROPERTY_WRITE 0x08u
#define BLE_CHAR_PROPERTY_NOTIFY 0x10u
#define BLE_CHAR_PROPERTY_INDICATE 0x20u

// Bits of the central's configuration value.
#define BLE_CCCD_NOTIFY 0x01u
#define BLE_CCCD_INDICATE 0x02u

typedef struct {
    uint16_t intercom_index;    // index within the service, on the host protocol and in `chars`
    Char_UUID_t uuid;
    uint8_t uuid_size;          // 2 or 16
    uint8_t char_properties;
    uint8_t initial_data_size;  // capacity; 0: the first value set fixes it
    const char* name;
} BleCharacteristicConfig;

typedef enum {
    BleCharacteristicStateInit = 0,            // never set since start-up
    BleCharacteristicStateIdle = 1,
    BleCharacteristicStateModifiedLocal = 2,   // the central changed it; the host has not acknowledged
    BleCharacteristicStateModifiedRemote = 3,  // the host changed it; its acknowledgement is not sent yet
    BleCharacteristicStateWaitResponse = 4,    // a local change went to the host; waiting for its answer
    BleCharacteristicStateCount = 5,
} BleCharacteristicState;

typedef void (*BleDataUpdatedCallback)(size_t size, const uint8_t* data, void* context);
typedef void (*BleDataTransmitDoneCallback)(void* context);

typedef struct BleCharacteristicObject {
    VeskSemaphore* lock;
    BleCharacteristicState state;
    uint32_t sequence_num;  // completed exchanges with the host
    uint8_t max_data_size;
    uint8_t data_size;
    uint8_t cccd_value;
    uint16_t cccd_handle;   // 0 if none
    uint16_t handle;        // value handle, 0 until registered
    uint8_t* data;
    BleDataUpdatedCallback update_cb;
    void* update_ctx;
    BleDataTransmitDoneCallback tx_done_cb;
    void* tx_done_ctx;
    const BleCharacteristicConfig* config;
    BleServiceObject* service;
} BleCharacteristicObject;

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicConfig* config, BleServiceObject* service);
// Ends a running exchange (its lock is given back) and restarts the count; the state stays.
void ble_characteristic_reset(BleCharacteristicObject* characteristic);
const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* characteristic);
uint8_t ble_characteristic_get_data_size(BleCharacteristicObject* characteristic);
// A change by the central (local) and by the host (remote). Both need a value of at least one
// byte and take the lock for the exchange that follows; false when the value was refused.
bool ble_characteristic_set_data(BleCharacteristicObject* characteristic, size_t size, const uint8_t* data);
bool ble_characteristic_set_data_from_remote(BleCharacteristicObject* characteristic, size_t size,
                                             const uint8_t* data);
bool ble_characteristic_is_modified(BleCharacteristicObject* characteristic);
const BleCharacteristicConfig* ble_characteristic_get_config(BleCharacteristicObject* characteristic);
// Each handle is set once.
void ble_characteristic_set_handle(BleCharacteristicObject* characteristic, uint16_t handle);
uint16_t ble_characteristic_get_handle(BleCharacteristicObject* characteristic);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle);
bool ble_characteristic_is_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* characteristic, uint8_t value);
uint8_t ble_characteristic_get_cccd_value(BleCharacteristicObject* characteristic);
// Writes the characteristic's item (header and, for a new value, the value) at `output`, which
// has room for the header and the full value; returns the item's size.
size_t ble_characteristic_encode(BleCharacteristicObject* characteristic, uint8_t* output);
// Applies one item from the host (`available` bytes are readable at `input`); false when the
// item does not fit the exchange's state or the pack.
bool ble_characteristic_decode(BleCharacteristicObject* characteristic, const uint8_t* input, size_t available);
// A null callback clears it; otherwise it is stored only when none is set yet.
void ble_characteristic_register_update_callback(BleCharacteristicObject* characteristic,
                                                 BleDataUpdatedCallback callback, void* context);
// A null callback clears it; otherwise it replaces the old one.
void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* characteristic,
                                                  BleDataTransmitDoneCallback callback, void* context);
