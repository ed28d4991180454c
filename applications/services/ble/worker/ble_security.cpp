/*
 * Keeps one pairing record in RAM, copies it to and from the NVM store, and programs the network
 * processor with the identity key and resolving-list entry taken from it. Start-up goes through
 * ble_security_init, which loads the record and then runs ble_security_rpa_init whether or not the
 * load succeeded. The setters change RAM alone, so a new pairing outlives a restart once
 * ble_security_save_data has written it. No lock is taken here, so threads sharing a
 * BleSecurityData must order their own accesses.
 */
#include "applications/services/ble/worker/ble_security.h"

#include <stdlib.h>
#include <string.h>

#include "applications/services/nvm/nvm.h"
#include "rsi_ble_apis.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "BleSecurity"

// How long the network processor keeps each of its private addresses, in seconds.
#define BLE_SECURITY_RPA_TIMEOUT_S 900u
#define BLE_SECURITY_IRK_SIZE 16u

BleSecurityData* ble_security_alloc(void) {
    BleSecurityData* security = (BleSecurityData*)malloc(sizeof(BleSecurityData));
    security->version = BLE_SECURITY_DATA_VERSION;
    return security;
}

// A size of 0 gives false because the loop never runs; the bytes 0, 0, 5 give true at the third.
bool ble_security_key_is_present(const uint8_t* key, size_t size) {
    vesk_check(key);
    for(size_t i = 0; i < size; i++) {
        if(key[i]) return true;
    }
    return false;
}

// The local LTK alone decides: a record with other fields filled but this key all zero counts as
// no pairing.
bool ble_security_pairing_present(const BleSecurityData* security) {
    vesk_check(security);
    return ble_security_key_is_present(security->ltk.localltk, sizeof(security->ltk.localltk));
}

// The pointer leads into the caller's record, so later set, load and delete calls show through it.
const rsi_bt_event_encryption_enabled_t* ble_security_get_pairing_data(const BleSecurityData* security) {
    vesk_check(security);
    return &security->ltk;
}

void ble_security_set_pairing_data(BleSecurityData* security, const rsi_bt_event_encryption_enabled_t* record) {
    vesk_check(security && record);
    memcpy(&security->ltk, record, sizeof(security->ltk));
}

const rsi_bt_event_le_security_keys_t* ble_security_get_rpa_data(const BleSecurityData* security) {
    vesk_check(security);
    return &security->irk;
}

void ble_security_set_rpa_data(BleSecurityData* security, const rsi_bt_event_le_security_keys_t* keys) {
    vesk_check(security && keys);
    memcpy(&security->irk, keys, sizeof(security->irk));
}

// ---- the store (its record is opened around each use)

static Nvm* ble_security_open_store(void) { return (Nvm*)vesk_record_open(NVM_RECORD_NAME); }

static void ble_security_close_store(void) { vesk_record_close(NVM_RECORD_NAME); }

// A missing item, a wrong size and a failed read all give false and leave the RAM record
// untouched.
bool ble_security_load_data(BleSecurityData* security) {
    vesk_check(security);
    Nvm* nvm = ble_security_open_store();
    size_t length = 0;
    bool loaded = false;
    if(!nvm_exists(nvm, NvmKeyBlePairingData, &length)) {
        // The size is compared before reading because the item is raw struct bytes: 100 stored
        // bytes against the expected 118 would put fields in the wrong places.
        VESK_LOG_W(TAG, "Security data missing");
    } else if(length != sizeof(BleSecurityData)) {
        VESK_LOG_W(TAG, "Wrong entity size %d != %d", (int)length, (int)sizeof(BleSecurityData));
    } else {
        // Read aside first: a failed read leaves the RAM record as it was.
        BleSecurityData stored;
        if(nvm_read(nvm, NvmKeyBlePairingData, &stored, sizeof(stored))) {
            memcpy(security, &stored, sizeof(stored));
            loaded = true;
        } else {
            VESK_LOG_W(TAG, "Failed to read security data");
        }
    }
    ble_security_close_store();
    return loaded;
}

// The struct is written as it lies in memory, so changing its layout changes the stored format,
// and a changed size makes older items fail to load.
bool ble_security_save_data(BleSecurityData* security) {
    vesk_check(security);
    Nvm* nvm = ble_security_open_store();
    bool saved = nvm_write(nvm, NvmKeyBlePairingData, security, sizeof(BleSecurityData));
    ble_security_close_store();
    return saved;
}

// The RAM record is cleared even when the store refuses the deletion, so after false the stored
// copy may remain and be loaded again.
bool ble_security_delete_data(BleSecurityData* security) {
    vesk_check(security);
    Nvm* nvm = ble_security_open_store();
    bool deleted = nvm_delete(nvm, NvmKeyBlePairingData);
    ble_security_close_store();
    memset(security, 0, sizeof(BleSecurityData));
    // The memset wiped the version too; it is put back so that a later save writes the current
    // one.
    security->version = BLE_SECURITY_DATA_VERSION;
    return deleted;
}

bool ble_security_delete_stored_data(void) {
    Nvm* nvm = ble_security_open_store();
    // The existence test comes first, so with nothing stored the result is false and no deletion
    // is tried.
    bool deleted = nvm_exists(nvm, NvmKeyBlePairingData, nullptr) && nvm_delete(nvm, NvmKeyBlePairingData);
    ble_security_close_store();
    return deleted;
}

// ---- the identity key and the resolving list

void ble_security_generate_and_set_irk(void) {
    // The new key goes to the network processor and is not copied into a BleSecurityData, so
    // saving the record does not keep it.
    uint8_t irk[BLE_SECURITY_IRK_SIZE];
    vesk_hal_random_fill_buf(irk, sizeof(irk));
    int32_t status = rsi_ble_set_local_irk_value(irk);
    // A failure is just logged; callers get no result and carry on.
    if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Failed to set generated IRK: %08lX", (unsigned long)(uint32_t)status);
}

void ble_security_rpa_init(BleSecurityData* security) {
    vesk_check(security);
    // Without a stored local key there is no bonded entry to enter, so a fresh key is set and the
    // resolving list is left alone.
    if(!ble_security_key_is_present(security->irk.local_irk, sizeof(security->irk.local_irk))) {
        ble_security_generate_and_set_irk();
        return;
    }
    int32_t status = rsi_ble_set_local_irk_value(security->irk.local_irk);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "Failed to set IRK: %08lX", (unsigned long)(uint32_t)status);
        return;
    }
    if(ble_security_rpa_enable(security)) {
        VESK_LOG_I(TAG, "RPA init done");
    } else {
        VESK_LOG_W(TAG, "RPA init failed");
    }
}

// The entry goes in before the privacy mode is set, since a controller accepts that mode for a
// peer already in its list. The first failing step ends the call and earlier steps stay in force:
// if the privacy mode fails, address resolution is already on.
bool ble_security_rpa_enable(BleSecurityData* security) {
    vesk_check(security);
    uint8_t size = 0;
    int32_t status = rsi_ble_get_resolving_list_size(&size);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "Failed to get resolving list size: 0x%08lx", (unsigned long)(uint32_t)status);
        return false;
    }
    VESK_LOG_I(TAG, "Resolving list size: %d", (int)size);
    rsi_bt_event_le_security_keys_t* keys = &security->irk;
    status = rsi_ble_resolvlist(1, keys->Identity_addr_type, keys->Identity_addr, keys->remote_irk, keys->local_irk);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "rsi_ble_resolvlist status: 0x%08lx", (unsigned long)(uint32_t)status);
        return false;
    }
    status = rsi_ble_set_addr_resolution_enable(1, BLE_SECURITY_RPA_TIMEOUT_S);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "line %d -> status: 0x%lx", 271, (unsigned long)(uint32_t)status);
        return false;
    }
    status = rsi_ble_set_privacy_mode(keys->Identity_addr_type, keys->Identity_addr, 0);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "line %d -> status: 0x%lx", 279, (unsigned long)(uint32_t)status);
        return false;
    }
    return true;
}

bool ble_security_rpa_disable(BleSecurityData* security) {
    vesk_check(security);
    // Resolution is turned off before the list is cleared, because a controller may refuse changes
    // to the list while it is resolving addresses.
    int32_t status = rsi_ble_set_addr_resolution_enable(0, BLE_SECURITY_RPA_TIMEOUT_S);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "line %d -> status: 0x%lx", 294, (unsigned long)(uint32_t)status);
        return false;
    }
    // One 16-byte buffer serves for the address and both keys, being long enough for each.
    uint8_t none[BLE_SECURITY_IRK_SIZE] = {};
    status = rsi_ble_resolvlist(3, 0, none, none, none);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "Unable to clear resolvlist %08lX", (unsigned long)(uint32_t)status);
        return false;
    }
    // The bonded key gives way to a random one in the network processor, while the record in RAM
    // keeps its keys.
    ble_security_generate_and_set_irk();
    VESK_LOG_I(TAG, "RPA disabled");
    return true;
}

bool ble_security_init(BleSecurityData* security) {
    vesk_check(security);
    // Loading comes first because ble_security_rpa_init reads the identity keys from the record.
    bool loaded = ble_security_load_data(security);
    ble_security_rpa_init(security);
    return loaded && ble_security_pairing_present(security);
}
