// Records of the Wi-Fi side of the network processor's SDK.
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi_constants.h"

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef struct {
    uint8_t value[SL_WIFI_SSID_MAX_LENGTH];
    uint8_t length;
} sl_wifi_ssid_t;

typedef struct {
    uint16_t channel;  // 0: any channel
    uint8_t band;      // sl_si91x_band_mode_t
    uint8_t bandwidth;
} sl_wifi_channel_t;

// The credential under which a passphrase was stored (sl_net_set_credential).
typedef uint32_t sl_wifi_credential_id_t;

// What a join needs: the network, its security and the credential that holds the passphrase.
typedef struct {
    sl_wifi_ssid_t ssid;
    sl_wifi_channel_t channel;
    sl_mac_address_t bssid;  // all zero: any access point of the network
    sl_wifi_bss_type_t bss_type;
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    sl_wifi_credential_id_t credential_id;
} sl_wifi_client_configuration_t;

// How the station behaves after it lost its network: rejoin attempts (0xFFFFFFFF: without
// limit), seconds between them, beacons missed before the network counts as lost, and whether
// a first join that fails is retried.
typedef struct {
    uint32_t max_retry_attempts;
    uint32_t scan_interval;
    uint32_t beacon_missed_count;
    uint32_t first_time_retry_enable;
} sl_wifi_advanced_client_configuration_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;  // bit n-1: channel n
    uint32_t channel_bitmap_5g[8];
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

// One network found by a scan.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi;           // magnitude of the received power in dBm
    uint8_t network_type;
    uint8_t ssid[34];
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_extended_scan_result_t;

// The stored results of the last scan: up to `array_length` records into `scan_results`, their
// number into `*result_count`; each filter, when given, keeps only records that match it.
typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;
    uint16_t array_length;
    uint16_t* result_count;
    uint8_t* channel_filter;
    uint8_t* security_mode_filter;
    uint8_t* rssi_filter;  // keeps records at least this strong (magnitude at most this value)
    uint8_t* network_type_filter;
} sl_wifi_extended_scan_result_parameters_t;

typedef struct {
    uint8_t wlan_state;  // 0 not associated, 1 associated
    uint8_t channel_number;
    uint8_t bssid[6];
    uint8_t mac_address[6];
    uint8_t sta_count;
    uint8_t reserved;
    uint16_t tx_power;
    uint16_t reserved2;
} sl_wifi_interface_info_t;

// A module-state report of the station (event SL_WIFI_STATS_MODULE_STATE_EVENT), 14 bytes: the
// state class in the upper nibble of `state_code`, the reason in `reason_code`.
typedef struct __attribute__((packed)) {
    uint32_t timestamp;
    uint8_t state_code;
    uint8_t reason_code;
    uint8_t channel;
    uint8_t rssi;
    uint8_t bssid[6];
} sl_wifi_module_state_stats_response_t;

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint8_t build_num;
    uint8_t rom_id;
    uint8_t chip_id;
} sl_wifi_firmware_version_t;
