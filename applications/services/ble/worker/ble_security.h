// The one bond of the peripheral: the keys of the last pairing, kept in RAM for the life of the
// device and in the NVM store under NvmKeyBlePairingData; the identity key the network processor
// uses for its private addresses; and the resolving list that lets the bonded central in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rsi_ble.h"

#define BLE_SECURITY_DATA_VERSION 1u

// The natural layout is the stored one: every field lies at its own alignment.
typedef struct {
    uint8_t version;
    uint8_t padding;
    rsi_bt_event_le_security_keys_t irk;    // the keys of the last pairing
    rsi_bt_event_encryption_enabled_t ltk;  // its encryption record
} BleSecurityData;

static_assert(sizeof(BleSecurityData) == 118, "the stored bond is 118 bytes");
static_assert(offsetof(BleSecurityData, irk) == 2 && offsetof(BleSecurityData, ltk) == 82, "the bond's layout");

// Zero-filled, version 1.
BleSecurityData* ble_security_alloc(void);
// Loads the stored bond and sets up the identity key; true when a bond exists.
bool ble_security_init(BleSecurityData* security);
bool ble_security_load_data(BleSecurityData* security);
bool ble_security_save_data(BleSecurityData* security);
// Deletes the stored bond and clears the RAM record; the store's result.
bool ble_security_delete_data(BleSecurityData* security);
// Deletes a stored bond without a device (before the host's Init); true when one was there.
bool ble_security_delete_stored_data(void);
bool ble_security_pairing_present(const BleSecurityData* security);
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* security);
void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* record);
const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security);
void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* keys);
void ble_security_rpa_init(BleSecurityData* security);
// Puts the bonded central into the resolving list and turns address resolution on.
bool ble_security_rpa_enable(BleSecurityData* security);
// Address resolution off, the list cleared, a new identity key.
bool ble_security_rpa_disable(BleSecurityData* security);
void ble_security_generate_and_set_irk(void);
// True when any byte is not zero.
bool ble_security_key_is_present(const uint8_t* key, size_t size);
