// The WifiControl request handlers: Init, Scan (and its completion), Connect, Disconnect.
#include <stdlib.h>
#include <string.h>

#include "applications/services/wifi/wifi_i.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

// Carries out the station's control requests: it reads the MAC address, starts a scan, joins a
// network and leaves it. The request handlers run on the service thread and return an SDK status.
// A scan has two halves: the request only starts it, and the completion event later collects the
// results and sends a response of its own. The flag scan_in_progress ties the halves together, so
// a completion counts only after a started scan.
#define TAG "Wifi"

sl_status_t wifi_init_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response) {
    (void)instance;
    (void)request;
    VESK_LOG_D(TAG, "Init");
    sl_mac_address_t mac = {};
    sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to get MAC address: %lX", (unsigned long)status);
        return status;
    }
    memcpy(response->hw_address, mac.octet, sizeof(response->hw_address));
    return status;
}

sl_status_t wifi_scan_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response) {
    (void)request;
    (void)response;
    VESK_LOG_D(TAG, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    // No SSID filter is given, so the scan is not limited to one network. Results of the extended
    // type are kept by the SDK until the completion handler fetches them.
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, NULL, &configuration);
    if(status == SL_STATUS_IN_PROGRESS) {
        // In progress is the expected answer for a started scan. Setting the flag after the call
        // is early enough, because the completion event is handled on this same thread.
        instance->scan_in_progress = true;
        return status;
    }
    VESK_LOG_E(TAG, "Failed to initiate scan: %lX", (unsigned long)status);
    return status;
}

void wifi_scan_finished_event_handler(Wifi* instance, const WifiScanFinishedEvent* event) {
    if(!instance->scan_in_progress) {
        VESK_LOG_W(TAG, "BUG: Unexpected scan response from NWP");
        return;
    }
    instance->scan_in_progress = false;
    // Zeroed memory means a failed scan goes out with a count of 0 and zero padding.
    WifiResponse* response = (WifiResponse*)calloc(1, sizeof(WifiResponse));
    vesk_check(response);
    response->type = WifiRequestTypeScan;
    response->status = wifi_decode_sl_status(event->status);
    if(event->status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Scan finished with error: 0x%lX", (unsigned long)event->status);
    } else {
        sl_wifi_extended_scan_result_t* records =
            (sl_wifi_extended_scan_result_t*)calloc(WIFI_SCAN_RESULTS_MAX, sizeof(sl_wifi_extended_scan_result_t));
        vesk_check(records);
        uint16_t count = 0;
        sl_wifi_extended_scan_result_parameters_t parameters = {};
        parameters.scan_results = records;
        parameters.array_length = WIFI_SCAN_RESULTS_MAX;
        parameters.result_count = &count;
        sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
        if(status == SL_STATUS_OK) {
            // Keeps the loop inside both arrays, which hold 28 entries, and lets the count fit its
            // one-byte field.
            if(count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
            for(uint16_t i = 0; i < count; i++) {
                WifiScanResult* result = &response->scan_results.data[i];
                // Copies at most 33 bytes, so the terminator lands at index 33 at the latest, the
                // last byte of the 34-byte field.
                size_t length = strnlen((const char*)records[i].ssid, WIFI_SSID_SIZE - 1);
                memcpy(result->ssid, records[i].ssid, length);
                result->ssid[length] = '\0';
                result->security_mode = wifi_security_mode_from_sl(records[i].security_mode);
                result->rssi = records[i].rssi;
            }
        } else {
            count = 0;
        }
        // The fetch can fail after a good scan; its status then replaces the event's, with a count
        // of 0.
        response->status = wifi_decode_sl_status(status);
        response->scan_results.count = (uint8_t)count;
        sli_wifi_flush_scan_results_database();
        free(records);
    }
    wifi_send_response(instance, response);
    free(response);
}

sl_status_t wifi_connect_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response) {
    (void)response;
    VESK_LOG_D(TAG, "Connect");
    const WifiCredentials* credentials = &request->connect_request.credentials;
    WifiSecurityMode mode = (WifiSecurityMode)credentials->security_mode;
    sl_net_wifi_client_profile_t profile = {};
    size_t ssid_length = strnlen(credentials->ssid, WIFI_SSID_SIZE);
    if(ssid_length > sizeof(profile.config.ssid.value)) ssid_length = sizeof(profile.config.ssid.value);
    memcpy(profile.config.ssid.value, credentials->ssid, ssid_length);
    // The SDK profile takes a length rather than a terminator, so the SSID is cut to the field and
    // its size is passed along.
    profile.config.ssid.length = (uint8_t)ssid_length;
    profile.config.security = wifi_security_mode_to_sl(mode);
    profile.config.credential_id = wifi_get_credential_id(mode);

    sl_status_t status = sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile);
    if(status != SL_STATUS_OK) {
        VESK_LOG_E(TAG, "Failed to set Wifi profile: %lX", (unsigned long)status);
        return status;
    }
    // The passphrase is stored under the credential id the profile already names; an open network
    // has none.
    if(mode != WifiSecurityModeOpen) {
        size_t length = strnlen(credentials->passphrase, WIFI_PASSPHRASE_SIZE);
        status = sl_net_set_credential(profile.config.credential_id, SL_NET_WIFI_PSK, credentials->passphrase,
                                       (uint32_t)length);
        if(status != SL_STATUS_OK) {
            VESK_LOG_E(TAG, "Failed to set Wifi passphrase: %lX", (unsigned long)status);
            return status;
        }
    }
    // One attempt may wait up to 120 seconds for the join, so three timeouts plus the pauses can
    // hold the service thread for about six minutes. The state changes only on success; otherwise
    // the caller gets the last attempt's status.
    for(uint32_t attempt = 0; attempt < WIFI_CONNECT_ATTEMPTS; attempt++) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        if(status == SL_STATUS_OK) {
            wifi_set_state(instance, WifiBackendStateConnected);
            return SL_STATUS_OK;
        }
        vesk_delay_ms(WIFI_CONNECT_RETRY_DELAY_MS);
    }
    VESK_LOG_E(TAG, "Failed to bring Wifi interface UP: %lX", (unsigned long)status);
    return status;
}

sl_status_t wifi_disconnect_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response) {
    (void)request;
    (void)response;
    VESK_LOG_D(TAG, "Disconnect");
    return wifi_disconnect(instance);
}
