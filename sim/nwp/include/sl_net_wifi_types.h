// Profiles of the Wi-Fi interfaces of the network-management side.
#pragma once

#include <stdint.h>

#include "sl_net_constants.h"
#include "sl_wifi_types.h"

typedef enum {
    SL_IP_MANAGEMENT_STATIC_IP = 0,
    SL_IP_MANAGEMENT_DHCP = 1,
} sl_ip_management_t;

typedef struct {
    sl_ip_management_t mode;
    uint32_t type;
    // Copying the structure copies only this pointer; the text must outlive each copy in use.
    const char* host_name;
    uint8_t ipv4_address[4];
    uint8_t ipv4_gateway[4];
    uint8_t ipv4_netmask[4];
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

// Profile calls take this client layout whatever interface they name.
typedef sl_net_wifi_client_profile_t sl_net_profile_t;
