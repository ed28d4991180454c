/*
 * Writes GATT services into the network processor and remembers which service and characteristic
 * own each attribute handle. ble_service_registry_add_service_entry drives the work: it converts
 * the UUIDs, adds the attributes of each characteristic under handles it counts out itself, and
 * files the value and descriptor handles in a hash table. Event code then turns a handle back into
 * its owner with ble_service_registry_get_service_entry. One mutex guards the buckets and the
 * count, and it is not held while service locks are taken here.
 */
#include "applications/services/ble/worker/ble_service_registry.h"

#include <stdlib.h>
#include <string.h>

#include "rsi_ble_apis.h"
#include "rsi_utils.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleRegistry"

#define BLE_UUID_CHARACTERISTIC 0x2803u
#define BLE_UUID_CLIENT_CONFIGURATION 0x2902u
// Reads and writes of the attribute reach the application as events.
#define BLE_ATT_CONFIG_APP_KEPT 0x11u

// One link of a bucket's chain. The handle is kept because a bucket mixes handles: with 32
// buckets, 5 and 37 both land in bucket 5.
struct BleServiceRegistryNode {
    uint16_t handle;
    BleServiceRegistryEntry entry;
    BleServiceRegistryNode* next;
};

BleServiceRegistry* ble_service_registry_alloc(void) {
    BleServiceRegistry* registry = (BleServiceRegistry*)malloc(sizeof(BleServiceRegistry));
    registry->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    return registry;
}

static void ble_service_registry_lock(BleServiceRegistry* registry) {
    vesk_check(vesk_mutex_acquire(registry->lock, VeskWaitForever) == VeskStatusOk);
}

static void ble_service_registry_unlock(BleServiceRegistry* registry) { vesk_mutex_release(registry->lock); }

// Returns the address of the chain's head so that ble_service_registry_put can replace it. The
// caller must hold the registry lock.
static BleServiceRegistryNode** ble_service_registry_bucket(BleServiceRegistry* registry, uint16_t handle) {
    return &registry->buckets[handle % BLE_SERVICE_REGISTRY_BUCKETS];
}

// The service is stored as a pointer, so it must stay alive as long as the handle is mapped.
void ble_service_registry_put(BleServiceRegistry* registry, uint16_t handle, BleServiceObject* service,
                              uint16_t char_index) {
    vesk_check(registry && service);
    ble_service_registry_lock(registry);
    BleServiceRegistryNode** bucket = ble_service_registry_bucket(registry, handle);
    BleServiceRegistryNode* node = *bucket;
    while(node && node->handle != handle) node = node->next;
    // A handle already in the chain keeps its node and has just its entry overwritten, so the
    // count stays the number of distinct handles.
    if(!node) {
        node = (BleServiceRegistryNode*)malloc(sizeof(BleServiceRegistryNode));
        node->handle = handle;
        // The new node becomes the head of the chain, linked to the old head before the bucket is
        // changed.
        node->next = *bucket;
        *bucket = node;
        registry->count++;
    }
    node->entry.service = service;
    node->entry.char_index = char_index;
    ble_service_registry_unlock(registry);
}

// The entry is copied under the lock, so the caller can use it after the unlock. When the handle
// is unknown, the caller's entry is left as it was.
bool ble_service_registry_get_service_entry(BleServiceRegistry* registry, uint16_t handle,
                                            BleServiceRegistryEntry* entry) {
    vesk_check(registry && entry);
    ble_service_registry_lock(registry);
    BleServiceRegistryNode* node = *ble_service_registry_bucket(registry, handle);
    while(node && node->handle != handle) node = node->next;
    if(node) *entry = node->entry;
    ble_service_registry_unlock(registry);
    return node != nullptr;
}

// Counts handles, not services: a characteristic with a configuration descriptor adds two.
size_t ble_service_registry_size(BleServiceRegistry* registry) {
    vesk_check(registry);
    ble_service_registry_lock(registry);
    size_t count = registry->count;
    ble_service_registry_unlock(registry);
    return count;
}

void ble_service_registry_reset_cccds(BleServiceRegistry* registry) {
    vesk_check(registry);
    // The entries are copied out first: a service's lock is never waited for under the
    // registry's, which the service thread takes while it holds a service lock (registration).
    ble_service_registry_lock(registry);
    // The count is read under the same lock as the copying loop below, so the array has room for
    // every node in the buckets.
    size_t count = registry->count;
    BleServiceRegistryEntry* entries =
        (BleServiceRegistryEntry*)malloc(sizeof(BleServiceRegistryEntry) * (count ? count : 1));
    size_t n = 0;
    for(uint32_t b = 0; b < BLE_SERVICE_REGISTRY_BUCKETS; b++) {
        for(BleServiceRegistryNode* node = registry->buckets[b]; node; node = node->next) entries[n++] = node->entry;
    }
    ble_service_registry_unlock(registry);
    for(size_t i = 0; i < n; i++) {
        BleServiceObject* service = entries[i].service;
        // A service that cannot be locked is passed over and the loop goes on with the rest.
        if(!ble_service_lock(service)) continue;
        BleCharacteristicObject* characteristic = ble_service_get_characteristic(service, entries[i].char_index);
        // A characteristic with a descriptor was filed under two handles, so it is met twice and
        // simply gets 0 again.
        if(characteristic) ble_characteristic_set_cccd_value(characteristic, 0);
        ble_service_unlock(service);
    }
    free(entries);
}

// ---- the network processor's records

static uint32_t ble_read_be32(const uint8_t* b) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would be
    // shifted into the sign bit.
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

static uint16_t ble_read_be16(const uint8_t* b) { return (uint16_t)((b[0] << 8) | b[1]); }

// The input is read in the order a UUID is written. Bytes 00 to 0F give data1 0x00010203, data2
// 0x0405, data3 0x0607 and data4 09 08 0B 0A 0F 0E 0D 0C. The size field is left to the caller.
void ble_service_registry_prepare_128bit_uuid(const uint8_t bytes[16], uuid_t* out) {
    vesk_check(bytes && out);
    out->val.val128.data1 = ble_read_be32(&bytes[0]);
    out->val.val128.data2 = ble_read_be16(&bytes[4]);
    out->val.val128.data3 = ble_read_be16(&bytes[6]);
    // The last eight bytes are reversed in groups of two, two and four.
    static const uint8_t order[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for(int i = 0; i < 8; i++) out->val.val128.data4[i] = bytes[order[i]];
}

// The size must be 2 or 16 and picks which member of the source is read. The output is cleared
// first, so a short UUID leaves no stale bytes behind it.
void ble_service_registry_prepare_uuid(const Char_UUID_t* uuid, uint8_t size, uuid_t* out) {
    vesk_check(uuid && out && (size == 2 || size == 16));
    memset(out, 0, sizeof(*out));
    out->size = size;
    if(size == 2) {
        out->val.val16 = uuid->Char_UUID_16;
    } else {
        ble_service_registry_prepare_128bit_uuid(uuid->Char_UUID_128, out);
    }
}

static uuid_t ble_uuid16(uint16_t value) {
    uuid_t uuid;
    memset(&uuid, 0, sizeof(uuid));
    uuid.size = 2;
    uuid.val.val16 = value;
    return uuid;
}

// Adds a characteristic's declaration. Its data holds the properties, a zero byte, the value
// handle in bytes 2 and 3, and the UUID from byte 4, hence a length of 4 + 2 = 6 or 4 + 16 = 20.
int32_t ble_service_registry_add_char_serv_att(void* serv_handler, uint16_t handle, uint8_t properties,
                                               uint16_t value_handle, const uuid_t* uuid) {
    vesk_check(uuid);
    rsi_ble_req_add_att_t att;
    memset(&att, 0, sizeof(att));
    att.serv_handler = serv_handler;
    att.handle = handle;
    att.att_uuid = ble_uuid16(BLE_UUID_CHARACTERISTIC);
    // This is the read property of the declaration itself; the characteristic's own properties
    // travel in data[0].
    att.property = 0x02;
    att.data[0] = properties;
    att.data[1] = 0;
    rsi_uint16_to_2bytes(&att.data[2], value_handle);
    if(uuid->size == 2) {
        rsi_uint16_to_2bytes(&att.data[4], uuid->val.val16);
        att.data_len = 6;
    } else {
        memcpy(&att.data[4], &uuid->val.val128, sizeof(uuid->val.val128));
        att.data_len = 20;
    }
    return rsi_ble_add_attribute(&att);
}

int32_t ble_service_registry_add_char_val_att(void* serv_handler, uint16_t handle, const uuid_t* uuid,
                                              uint8_t properties, const uint8_t* data, uint16_t data_len,
                                              uint16_t config_bitmap) {
    vesk_check(uuid && (data || data_len == 0));
    rsi_ble_req_add_att_t att;
    memset(&att, 0, sizeof(att));
    att.serv_handler = serv_handler;
    att.handle = handle;
    att.att_uuid = *uuid;
    att.property = properties;
    att.config_bitmap = config_bitmap;
    // A longer value is cut to the network processor's limit, so the copy below stays within that
    // length.
    att.data_len = data_len > RSI_BLE_MAX_ATT_VALUE_LEN ? RSI_BLE_MAX_ATT_VALUE_LEN : data_len;
    // Skipped for an empty value, for which data may be null.
    if(att.data_len) memcpy(att.data, data, att.data_len);
    return rsi_ble_add_attribute(&att);
}

void ble_service_registry_set_nwp_registration_info(BleServiceObject* service, uint16_t handle, void* serv_handler) {
    vesk_check(service);
    service->handle = handle;
    service->service_handler = serv_handler;
}

// Handles are counted on from the service's own. With a start handle of 10, a notifying first
// characteristic gets declaration 11, value 12 and descriptor 13, and the next one starts at 14;
// without the descriptor it would start at 13.
bool ble_service_registry_add_service_entry(BleServiceRegistry* registry, BleServiceObject* service) {
    vesk_check(registry && service);
    const BleServiceConfig* config = service->config;
    uuid_t service_uuid;
    ble_service_registry_prepare_uuid(&config->uuid, config->uuid_size, &service_uuid);
    rsi_ble_resp_add_serv_t response;
    memset(&response, 0, sizeof(response));
    // Returning here leaves the service and the map unchanged. Refused declarations and values
    // further down are logged, and the loop goes on.
    if(rsi_ble_add_service(service_uuid, &response) != RSI_SUCCESS) return false;
    ble_service_registry_set_nwp_registration_info(service, response.start_handle, response.serv_handler);
    uint16_t last = response.start_handle;
    for(uint8_t i = 0; i < config->char_count; i++) {
        BleCharacteristicObject* characteristic = service->chars[i];
        const BleCharacteristicConfig* char_config = ble_characteristic_get_config(characteristic);
        uuid_t uuid;
        ble_service_registry_prepare_uuid(&char_config->uuid, char_config->uuid_size, &uuid);
        uint16_t value_handle = (uint16_t)(last + 2);
        int32_t status = ble_service_registry_add_char_serv_att(response.serv_handler, (uint16_t)(last + 1),
                                                                char_config->char_properties, value_handle, &uuid);
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Status: %04lX", (unsigned long)(uint32_t)status);
        status = ble_service_registry_add_char_val_att(response.serv_handler, value_handle, &uuid,
                                                       char_config->char_properties,
                                                       ble_characteristic_get_data(characteristic),
                                                       ble_characteristic_get_data_size(characteristic),
                                                       BLE_ATT_CONFIG_APP_KEPT);
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Status: %04lX", (unsigned long)(uint32_t)status);
        ble_characteristic_set_handle(characteristic, value_handle);
        last = value_handle;
        // Either property needs the descriptor, through which the central subscribes; a
        // characteristic with both still gets one.
        if(char_config->char_properties & (BLE_CHAR_PROPERTY_NOTIFY | BLE_CHAR_PROPERTY_INDICATE)) {
            uint16_t cccd_handle = (uint16_t)(value_handle + 1);
            static const uint8_t zero[2] = {0, 0};
            uuid_t cccd_uuid = ble_uuid16(BLE_UUID_CLIENT_CONFIGURATION);
            // 0x0A is read (0x02) plus write (0x08), so the central can both see and change its
            // subscription, which starts as 0: nothing enabled.
            ble_service_registry_add_char_val_att(response.serv_handler, cccd_handle, &cccd_uuid, 0x0A, zero,
                                                  sizeof(zero), BLE_ATT_CONFIG_APP_KEPT);
            ble_characteristic_set_cccd_handle(characteristic, cccd_handle);
            // The descriptor is filed with the same entry as the value, so a lookup alone does not
            // tell which of the two handles an event was for.
            ble_service_registry_put(registry, cccd_handle, service, char_config->intercom_index);
            // Moves the count past the descriptor; otherwise the next declaration would be given
            // the same handle.
            last = cccd_handle;
        }
        // The configured intercom_index is filed rather than the loop index, and
        // ble_service_registry_reset_cccds looks the characteristic up by it.
        ble_service_registry_put(registry, value_handle, service, char_config->intercom_index);
    }
    return true;
}
