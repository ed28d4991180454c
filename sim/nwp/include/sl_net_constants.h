// Constants of the network-management side of the network processor's SDK.
#pragma once

#include <stdint.h>

// Network interfaces: a type in the upper bits, an instance number in the lowest three.
typedef enum {
    SL_NET_WIFI_CLIENT_INTERFACE = (1 << 3),
    SL_NET_WIFI_AP_INTERFACE = (2 << 3),
    SL_NET_ETHERNET_INTERFACE = (3 << 3),
    SL_NET_WIFI_CLIENT_1_INTERFACE = SL_NET_WIFI_CLIENT_INTERFACE | 0,
    SL_NET_WIFI_CLIENT_2_INTERFACE = SL_NET_WIFI_CLIENT_INTERFACE | 1,
    SL_NET_WIFI_AP_1_INTERFACE = SL_NET_WIFI_AP_INTERFACE | 0,
} sl_net_interface_t;

#define SL_NET_INTERFACE_TYPE(interface) ((sl_net_interface_t)((interface) & ~7))

typedef enum {
    SL_NET_PROFILE_ID_0 = 0,
    SL_NET_PROFILE_ID_1 = 1,
    SL_NET_PROFILE_ID_2 = 2,
    SL_NET_PROFILE_ID_3 = 3,
    SL_NET_PROFILE_ID_COUNT = 4,
} sl_net_profile_id_t;

typedef enum {
    SL_NET_INVALID_CREDENTIAL_TYPE = 0,
    SL_NET_WIFI_PSK = 1,
    SL_NET_WIFI_PMK = 2,
    SL_NET_WIFI_WEP = 3,
} sl_net_credential_type_t;

typedef uint32_t sl_net_credential_id_t;
#define SL_NET_NO_CREDENTIAL_ID ((sl_net_credential_id_t)0)
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)
#define SL_NET_CREDENTIAL_ID_COUNT 8u
#define SL_NET_CREDENTIAL_MAX_LENGTH 64u
