/*
 * Builds the payloads of one advertising set and drives the network processor through its setup,
 * start and stop. ble_advertise_start runs the full sequence: set parameters, scan parameters,
 * advertising data and scan response, then the enable command. The name is kept in the context as
 * a finished advertising element, and the context's lock keeps a rename from mixing with a refresh
 * or a read. A rename changes only this stored copy, so it goes out with the next refresh or
 * start. The paired-only choice is not stored, so a refresh has to be given the same flag as the
 * start before it.
 */
#include "applications/services/ble/worker/ble_advertise.h"

#include <stdlib.h>
#include <string.h>

#include "rsi_ble_apis.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleAdvertise"

#ifndef BLE_COMPANY_IDENTIFIER
#define BLE_COMPANY_IDENTIFIER 0xFFFF
#endif

#define BLE_AD_TYPE_COMPLETE_LOCAL_NAME 0x09u

// Each element is a length byte, a type byte and data, the length not counting itself. The order
// matters: the paired-only mode sends just the first 7 bytes, the 3 of the flags and the 4 of the
// UUID list.
const uint8_t advertise_config_template[BLE_ADVERTISE_TEMPLATE_SIZE] = {
    0x02, 0x01, 0x06,                    // flags: LE General Discoverable, BR/EDR not supported
    0x03, 0x02, 0x8A, 0x30,              // incomplete list of 16-bit service UUIDs: 0x308A
    0x03, 0x19, 0x80, 0x08,              // appearance 0x0880
    0x03, 0xFF, (uint8_t)(BLE_COMPANY_IDENTIFIER & 0xFF), (uint8_t)((BLE_COMPANY_IDENTIFIER >> 8) & 0xFF),
};

BleAdvertiseContext* ble_advertise_alloc(void) {
    BleAdvertiseContext* context = (BleAdvertiseContext*)malloc(sizeof(BleAdvertiseContext));
    context->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    // The length counts the type byte, so 1 means an empty name and the element is well formed
    // before any name is set.
    context->local_name[0] = 1;
    context->local_name[1] = BLE_AD_TYPE_COMPLETE_LOCAL_NAME;
    return context;
}

static void ble_advertise_lock(BleAdvertiseContext* context) {
    vesk_check(vesk_mutex_acquire(context->lock, VeskWaitForever) == VeskStatusOk);
}

static void ble_advertise_unlock(BleAdvertiseContext* context) { vesk_mutex_release(context->lock); }

// `key` may be null unless `advertise_to_paired_only` is set. The accept list is emptied in both
// modes, so no central from an earlier call stays on it.
bool ble_advertise_set_extended_params(BleAdvertiseContext* context, bool advertise_to_paired_only,
                                       const rsi_bt_event_le_security_keys_t* key) {
    vesk_check(context);
    rsi_ble_clear_acceptlist();
    rsi_ble_ae_adv_params_t params;
    memset(&params, 0, sizeof(params));
    params.adv_handle = 0;
    params.adv_event_prop = 0x13;  // connectable, scannable, legacy PDUs
    // Intervals count in units of 0.625 ms: 0x100 is 160 ms and 0x200 is 320 ms.
    params.primary_adv_interval_min = 0x100;
    params.primary_adv_interval_max = 0x200;
    // One bit for each of the three primary channels, 37, 38 and 39.
    params.primary_adv_chnl_map = 7;
    // 0x7F states no preference, so the controller picks the power and reports it through `power`.
    params.adv_tx_power = 0x7F;
    params.primary_adv_phy = 1;
    params.sec_adv_phy = 1;
    if(advertise_to_paired_only) {
        vesk_check(key);
        rsi_ble_addto_acceptlist((int8_t*)key->Identity_addr, key->Identity_addr_type);
        // Type 2 asks the controller for a resolvable private address, which it generates from the
        // resolving list entry matching the peer identity given below.
        params.own_addr_type = 2;
        params.peer_addr_type = key->Identity_addr_type;
        memcpy(params.peer_dev_addr, key->Identity_addr, sizeof(params.peer_dev_addr));
        // Policy 3 takes both scan and connection requests from the accept list only, which now
        // holds just this central.
        params.adv_filter_policy = 3;
    }
    int8_t power = 0;
    int32_t status = rsi_ble_set_ae_params(&params, &power);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "set ae params failed with 0x%lX", (unsigned long)(uint32_t)status);
        return false;
    }
    VESK_LOG_I(TAG, "Setting AE params successful and selected TX Power is %d dbm", (int)power);
    return true;
}

static bool ble_advertise_set_scan_params(void) {
    rsi_ble_ae_set_scan_params_t params;
    memset(&params, 0, sizeof(params));
    params.ScanParams[0].ScanType = 1;
    params.ScanParams[0].ScanInterval = 0x100;
    params.ScanParams[0].ScanWindow = 0x50;
    int32_t status = rsi_ble_ae_set_scan_params(&params);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "set ae scan params failed with 0x%lX", (unsigned long)(uint32_t)status);
        return false;
    }
    return true;
}

static bool ble_advertise_write_data(uint8_t type, const uint8_t* data, size_t size, const char* what) {
    rsi_ble_ae_data_t element;
    memset(&element, 0, sizeof(element));
    element.type = type;
    element.adv_handle = 0;
    element.operation = RSI_BLE_AE_DATA_OPERATION_COMPLETE;
    element.frag_pref = 1;
    element.data_len = (uint8_t)size;
    // Size 0 is valid and sends an empty element, which leaves the set without data of this type;
    // `data` is not read then.
    if(size) memcpy(element.data, data, size);
    int32_t status = rsi_ble_set_ae_data(&element);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "set %s data failed with 0x%lX", what, (unsigned long)(uint32_t)status);
        return false;
    }
    return true;
}

bool ble_advertise_refresh_data(BleAdvertiseContext* context, bool advertise_to_paired_only) {
    vesk_check(context);
    ble_advertise_lock(context);
    size_t data_size = advertise_to_paired_only ? BLE_ADVERTISE_ANONYMOUS_SIZE : BLE_ADVERTISE_TEMPLATE_SIZE;
    bool ok = ble_advertise_write_data(RSI_BLE_AE_ADVERTISING_DATA, advertise_config_template, data_size, "advertise");
    // The stored length leaves out its own byte, hence the 1 added: a 4-byte name has length 5 and
    // sends 6 bytes. Paired-only mode sends none, which also removes a name set earlier.
    size_t name_size = advertise_to_paired_only ? 0 : (size_t)context->local_name[0] + 1;
    // The call stands before `&& ok` so that the scan response is written even when the
    // advertising data was refused.
    ok = ble_advertise_write_data(RSI_BLE_AE_SCAN_RESPONSE_DATA, context->local_name, name_size, "scan response") && ok;
    ble_advertise_unlock(context);
    return ok;
}

bool ble_advertise_start(BleAdvertiseContext* context, bool advertise_to_paired_only,
                         const rsi_bt_event_le_security_keys_t* key) {
    vesk_check(context);
    // The results of these three steps are not checked here; the return value reports the enable
    // command alone.
    ble_advertise_set_extended_params(context, advertise_to_paired_only, key);
    ble_advertise_set_scan_params();
    ble_advertise_refresh_data(context, advertise_to_paired_only);
    rsi_ble_ae_adv_enable_t enable;
    memset(&enable, 0, sizeof(enable));
    enable.enable = 1;
    enable.no_of_sets = 1;
    enable.adv_handle = 0;
    int32_t status = rsi_ble_start_ae_advertising(&enable);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "Failed to start advertising: 0x%08lX", (unsigned long)(uint32_t)status);
        return false;
    }
    VESK_LOG_I(TAG, "Start advertising...");
    return true;
}

int32_t ble_advertise_stop(BleAdvertiseContext* context) {
    vesk_check(context);
    rsi_ble_ae_adv_enable_t enable;
    memset(&enable, 0, sizeof(enable));
    enable.enable = 0;
    enable.no_of_sets = 1;
    enable.adv_handle = 0;
    return rsi_ble_start_ae_advertising(&enable);
}

void ble_advertise_set_name(BleAdvertiseContext* context, const char* name) {
    vesk_check(context && name);
    char shown[BLE_ADVERTISE_NAME_MAX + 1];
    size_t size = strlen(name);
    // A 40-byte name keeps its first 26 bytes and gains three dots, 29 in all, which with length
    // and type fills the 31-byte element.
    if(size > BLE_ADVERTISE_NAME_MAX) {
        memcpy(shown, name, BLE_ADVERTISE_NAME_MAX - 3);
        memcpy(shown + BLE_ADVERTISE_NAME_MAX - 3, "...", 3);
        size = BLE_ADVERTISE_NAME_MAX;
    } else {
        memcpy(shown, name, size);
    }
    shown[size] = 0;
    ble_advertise_lock(context);
    VESK_LOG_I(TAG, "New device name: %s, size: %d", shown, (int)size);
    context->local_name[0] = (uint8_t)(size + 1);
    // Clears the rest of a longer earlier name before the new one is copied in.
    memset(&context->local_name[2], 0, BLE_ADVERTISE_NAME_MAX);
    memcpy(&context->local_name[2], shown, size);
    ble_advertise_unlock(context);
}

size_t ble_advertise_get_name(BleAdvertiseContext* context, char* out) {
    vesk_check(context && out);
    ble_advertise_lock(context);
    // Takes the type byte off the length; the range is 0 to 29, so the NUL lands at `out[29]` at
    // the latest.
    size_t size = (size_t)context->local_name[0] - 1;
    memcpy(out, &context->local_name[2], size);
    out[size] = 0;
    ble_advertise_unlock(context);
    return size;
}
