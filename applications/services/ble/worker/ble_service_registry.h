// The services as written into the network processor's GATT database, attribute by attribute,
// and the map from each value and configuration-descriptor handle to its service and
// characteristic, which the read and write events are resolved with. Never emptied.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/service/ble_service.h"
#include "rsi_ble.h"
#include "vesk/core/vesk_mutex.h"

typedef struct {
    BleServiceObject* service;
    uint16_t char_index;  // the characteristic's intercom_index
} BleServiceRegistryEntry;

typedef struct BleServiceRegistryNode BleServiceRegistryNode;

#define BLE_SERVICE_REGISTRY_BUCKETS 32u

typedef struct {
    VeskMutex* lock;  // written from the BLE service thread, read from the worker thread
    BleServiceRegistryNode* buckets[BLE_SERVICE_REGISTRY_BUCKETS];
    size_t count;
} BleServiceRegistry;

BleServiceRegistry* ble_service_registry_alloc(void);
// Writes the service into the network processor's database and maps its handles.
bool ble_service_registry_add_service_entry(BleServiceRegistry* registry, BleServiceObject* service);
// A copy of the handle's entry; false when the handle is none of a value or descriptor.
bool ble_service_registry_get_service_entry(BleServiceRegistry* registry, uint16_t handle,
                                            BleServiceRegistryEntry* entry);
// Maps a handle (an existing entry is replaced).
void ble_service_registry_put(BleServiceRegistry* registry, uint16_t handle, BleServiceObject* service,
                              uint16_t char_index);
size_t ble_service_registry_size(BleServiceRegistry* registry);
// Every characteristic's configuration value back to 0 (at each disconnection).
void ble_service_registry_reset_cccds(BleServiceRegistry* registry);

void ble_service_registry_prepare_uuid(const Char_UUID_t* uuid, uint8_t size, uuid_t* out);
void ble_service_registry_prepare_128bit_uuid(const uint8_t bytes[16], uuid_t* out);
int32_t ble_service_registry_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t properties,
                                               uint16_t value_handle, const uuid_t* uuid);
int32_t ble_service_registry_add_char_val_att(void* serv_handler, uint16_t handle, const uuid_t* uuid,
                                              uint8_t properties, const uint8_t* data, uint16_t data_len,
                                              uint16_t config_bitmap);
void ble_service_registry_set_nwp_registration_info(BleServiceObject* service, uint16_t handle, void* serv_handler);
