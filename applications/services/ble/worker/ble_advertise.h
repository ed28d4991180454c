// Advertising set 0 of the network processor: open to everyone with the device's name,
// appearance and company identifier, or, once bonded, anonymous (flags and service UUID only)
// from a resolvable private address, to the bonded central alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rsi_ble.h"
#include "vesk/core/vesk_mutex.h"

#define BLE_ADVERTISE_ELEMENT_SIZE 31u
#define BLE_ADVERTISE_NAME_MAX 29u
#define BLE_ADVERTISE_TEMPLATE_SIZE 15u
// Flags and the service UUID: what a bonded device shows.
#define BLE_ADVERTISE_ANONYMOUS_SIZE 7u

typedef struct {
    VeskMutex* lock;
    uint8_t local_name[BLE_ADVERTISE_ELEMENT_SIZE];  // length, 0x09, up to 29 name bytes
} BleAdvertiseContext;

extern const uint8_t advertise_config_template[BLE_ADVERTISE_TEMPLATE_SIZE];

BleAdvertiseContext* ble_advertise_alloc(void);
// Sets up and starts advertising; `key` names the bonded central for `advertise_to_paired_only`.
bool ble_advertise_start(BleAdvertiseContext* context, bool advertise_to_paired_only,
                         const rsi_bt_event_le_security_keys_t* key);
// Disables set 0; the network processor's status.
int32_t ble_advertise_stop(BleAdvertiseContext* context);
bool ble_advertise_set_extended_params(BleAdvertiseContext* context, bool advertise_to_paired_only,
                                       const rsi_bt_event_le_security_keys_t* key);
bool ble_advertise_refresh_data(BleAdvertiseContext* context, bool advertise_to_paired_only);
// A name longer than 29 bytes becomes its first 26 bytes and "...".
void ble_advertise_set_name(BleAdvertiseContext* context, const char* name);
// The name as advertised (NUL-terminated into `out`, which holds 30 bytes); its length.
size_t ble_advertise_get_name(BleAdvertiseContext* context, char* out);
