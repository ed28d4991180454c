// The Wi-Fi service: makes the co-processor a Wi-Fi station for the host (scan, connect,
// disconnect, link reports on the WifiControl channel), relays the host's Ethernet frames to the
// air on the WifiData channel, and runs the co-processor's own IPv6 interface.
//
// Other services open the record "wifi" (a publish/subscribe hub) to wait until the network
// processor has been started; each message is a pointer to the service's WifiBackendState byte,
// published after every change of state and valid during the callback.
#pragma once

#include <stdint.h>

#define WIFI_RECORD_NAME "wifi"

typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
    WifiBackendStateMax = 3,
} WifiBackendState;

// Service entry: builds the service and runs its event loop for ever.
int32_t wifi_srv(void* arg);
