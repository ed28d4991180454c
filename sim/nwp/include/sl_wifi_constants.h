// Constants of the Wi-Fi side of the network processor's SDK.
#pragma once

#include <stdint.h>

// Interfaces: a role (client, access point) combined with a band.
typedef enum {
    SL_WIFI_CLIENT_INTERFACE = (1 << 0),
    SL_WIFI_AP_INTERFACE = (1 << 1),
    SL_WIFI_2_4GHZ_INTERFACE = (1 << 2),
    SL_WIFI_5GHZ_INTERFACE = (1 << 3),
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
    SL_WIFI_AP_2_4GHZ_INTERFACE = SL_WIFI_AP_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
    SL_WIFI_ALL_INTERFACES = 0xFF,
} sl_wifi_interface_t;

// Security modes, numbered as the network processor reports them in scan records.
typedef enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
    SL_WIFI_SECURITY_UNKNOWN = 0xFFFF,
} sl_wifi_security_t;

typedef enum {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
    SL_WIFI_NO_ENCRYPTION = 1,
    SL_WIFI_WEP_ENCRYPTION = 2,
    SL_WIFI_TKIP_ENCRYPTION = 3,
    SL_WIFI_CCMP_ENCRYPTION = 4,
} sl_wifi_encryption_t;

typedef enum {
    SL_WIFI_BSS_TYPE_INFRASTRUCTURE = 0,
    SL_WIFI_BSS_TYPE_ADHOC = 1,
} sl_wifi_bss_type_t;

typedef enum {
    SL_WIFI_BAND_MODE_2_4GHZ = 0,
    SL_WIFI_BAND_MODE_5GHZ = 1,
    SL_WIFI_DUAL_BAND = 2,
} sl_si91x_band_mode_t;

typedef enum {
    SL_WIFI_DEFAULT_REGION = 0,
    SL_WIFI_REGION_US = 1,
    SL_WIFI_REGION_EU = 2,
    SL_WIFI_REGION_JP = 3,
    SL_WIFI_REGION_WORLD_DOMAIN = 4,
} sl_wifi_region_code_t;

typedef enum {
    SL_WIFI_CLIENT_MODE = 0,
    SL_WIFI_ENTERPRISE_CLIENT_MODE = 2,
    SL_WIFI_ACCESS_POINT_MODE = 6,
    SL_WIFI_CONCURRENT_MODE = 9,
} sl_si91x_operation_mode_t;

typedef enum {
    SL_WIFI_SYSTEM_WLAN_MODE = 1,
    SL_WIFI_SYSTEM_BT_MODE = 4,
    SL_WIFI_SYSTEM_WLAN_BT_MODE = 5,
    SL_WIFI_SYSTEM_DUAL_MODE = 8,
    SL_WIFI_SYSTEM_WLAN_BLE_MODE = 13,
} sl_si91x_coex_mode_t;

typedef enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0x00,
    SL_WIFI_SCAN_TYPE_PASSIVE = 0x01,
    SL_WIFI_SCAN_TYPE_EXTENDED = 0x02,
    SL_WIFI_SCAN_TYPE_PREVENT_ROAMING = 0x03,
    SL_WIFI_SCAN_TYPE_ADV_SCAN = 0x04,
} sl_wifi_scan_type_t;

// TCP/IP feature bits: bit 0 bypasses the network processor's own TCP/IP stack (every packet
// crosses as a raw Ethernet frame).
#define SL_SI91X_TCP_IP_FEAT_BYPASS (1u << 0)
#define SL_SI91X_TCP_IP_FEAT_EXTENSION_VALID (1u << 31)

// Event groups, as callbacks are registered for them.
typedef enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 1,
    SL_WIFI_JOIN_EVENTS = 2,
    SL_WIFI_RX_PACKET_EVENTS = 3,
    SL_WIFI_TWT_RESPONSE_EVENTS = 4,
    SL_WIFI_STATS_RESPONSE_EVENTS = 5,
    SL_WIFI_EVENT_GROUP_COUNT = 6,
} sl_wifi_event_group_t;

// Events: the group in bits 16 and up, the event within the group below; bit 31 marks a
// failure indication (the callback's data then begins with the 32-bit status).
typedef enum : uint64_t {
    SL_WIFI_SCAN_RESULT_EVENT = ((uint64_t)SL_WIFI_SCAN_RESULT_EVENTS << 16),
    SL_WIFI_JOIN_EVENT = ((uint64_t)SL_WIFI_JOIN_EVENTS << 16),
    SL_WIFI_STATS_EVENT = ((uint64_t)SL_WIFI_STATS_RESPONSE_EVENTS << 16),
    SL_WIFI_STATS_ASYNC_EVENT = SL_WIFI_STATS_EVENT | 1,
    SL_WIFI_STATS_ADVANCE_EVENT = SL_WIFI_STATS_EVENT | 2,
    SL_WIFI_STATS_TEST_MODE_EVENT = SL_WIFI_STATS_EVENT | 3,
    SL_WIFI_STATS_MODULE_STATE_EVENT = SL_WIFI_STATS_EVENT | 4,
    SL_WIFI_EVENT_FAIL_INDICATION = (1ULL << 31),
} sl_wifi_event_t;

#define SL_WIFI_EVENT_GROUP_OF(event) ((sl_wifi_event_group_t)(((uint64_t)(event) >> 16) & 0x7FFF))

// The signal byte of scan records is the received power's magnitude in dBm (45 is -45 dBm).
#define SL_WIFI_MAX_SCANNED_AP 64
#define SL_WIFI_SSID_MAX_LENGTH 32
