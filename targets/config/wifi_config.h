// The network processor's boot configuration for this firmware: Wi-Fi client with BLE
// coexistence, its own TCP/IP stack bypassed (every packet crosses as a raw Ethernet frame).
#pragma once

#include "sl_wifi_device.h"

extern const sl_wifi_device_configuration_t wifi_config_client;
