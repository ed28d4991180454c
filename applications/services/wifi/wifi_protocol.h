// The WifiControl channel's records: byte layouts, little-endian, one-byte enumerations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/wifi/wifi.h"

// Defines the byte records exchanged with the host over the control channel. A request is a type
// byte and a union; a response adds a status and a union of fixed size, so its length is the same
// whatever its type. The packed attribute removes compiler padding, which leaves the explicit
// padding fields to place the members and the static assertions to hold the layout. Changing a
// value or a field here changes the protocol for both ends.
typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9,
} WifiStatus;

// Sent as one byte in both directions: the host picks a mode in its credentials, and a scan
// reports one for each network.
typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,  // only the type of the unsolicited link report
    WifiRequestTypeForget = 5,       // reserved
    WifiRequestTypeDeinit = 6,       // reserved
    WifiRequestTypeMax = 7,
} WifiRequestType;

#define WIFI_SSID_SIZE 34u
#define WIFI_PASSPHRASE_SIZE 64u
// 28 results of 36 bytes take 1008 bytes and the count makes 1009, which fits the 1012-byte union
// of the response; 29 results would need 1045.
#define WIFI_SCAN_RESULTS_MAX 28u

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];  // NUL-terminated within the field
    char passphrase[WIFI_PASSPHRASE_SIZE];
    uint8_t security_mode;  // WifiSecurityMode
} WifiCredentials;

typedef struct __attribute__((packed)) {
    WifiCredentials credentials;
} WifiConnectRequest;

typedef struct __attribute__((packed)) {
    uint8_t type;  // WifiRequestType
    union {
        WifiConnectRequest connect_request;  // bytes 1 to 99 of any other type are ignored
    };
} WifiRequest;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    uint8_t security_mode;  // WifiSecurityMode
    uint8_t rssi;           // the network processor's signal byte, unchanged
} WifiScanResult;

typedef struct __attribute__((packed)) {
    WifiScanResult data[WIFI_SCAN_RESULTS_MAX];
    uint8_t count;
} WifiScanResults;

// One byte of state, six of BSSID and one of padding put rssi at offset 8, a multiple of its
// four-byte size.
typedef struct __attribute__((packed)) {
    uint8_t state;  // WifiBackendState
    uint8_t bssid[6];
    uint8_t padding0;
    int32_t rssi;
    uint16_t channel;
    uint8_t padding1[2];
} WifiBackendInfo;

typedef struct __attribute__((packed)) {
    uint8_t type;    // the WifiRequestType answered or reported
    uint8_t status;  // WifiStatus
    uint8_t padding[2];
    union {
        WifiScanResults scan_results;
        WifiBackendInfo backend_info;
        uint8_t hw_address[6];
        // Fixes the union at 1012 bytes, so with the 4 bytes before it the record is 1016 bytes
        // for every type.
        uint8_t bytes[1012];
    };
} WifiResponse;

static_assert(sizeof(WifiCredentials) == 99, "WifiCredentials is 99 bytes");
static_assert(sizeof(WifiRequest) == 100, "WifiRequest is 100 bytes");
static_assert(sizeof(WifiScanResult) == 36, "WifiScanResult is 36 bytes");
static_assert(sizeof(WifiScanResults) == 1009, "WifiScanResults is 1009 bytes");
static_assert(offsetof(WifiScanResults, count) == 1008, "count at 1008");
static_assert(sizeof(WifiBackendInfo) == 16, "WifiBackendInfo is 16 bytes");
static_assert(offsetof(WifiBackendInfo, rssi) == 8 && offsetof(WifiBackendInfo, channel) == 12, "report layout");
static_assert(sizeof(WifiResponse) == 1016, "WifiResponse is 1016 bytes");
