// The Wi-Fi data path and the co-processor's own network interface: frames between the NWP, the
// host (WifiData channel: IPv4, ARP and every other EtherType) and the local lwIP stack (IPv6),
// and the interface that lwIP runs on the station's MAC address.
//
// The module is bound once to the service instance (wifi_net_tcpip_init); every function here
// requires that binding.
#pragma once

#include <stddef.h>

#include "applications/services/wifi/wifi_i.h"

// Time allowed for the link-local address to become valid after the interface comes up.
#define WIFI_NET_IPV6_TIMEOUT_MS 5000u
// Time an air-to-host frame may wait for the host link.
#define WIFI_NET_INTERCOM_TX_TIMEOUT_MS 200u
#define WIFI_NET_ETHERNET_MIN_FRAME 60u
#define WIFI_NET_FRAME_OFFSET 16u
#define WIFI_NET_ETHERTYPE_IPV6 0x86DDu

// The WifiData channel's receive callback (host link thread): one host frame to the air.
void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context);

// Binds the module and adds the local interface (link down); returns when it exists.
void wifi_net_tcpip_init(Wifi* instance, const sl_mac_address_t* mac);
// Brings the interface up and waits at most 5,000 ms for its IPv6 link-local address.
void wifi_net_tcpip_netif_up(Wifi* instance);
// Brings the interface down; returns when done.
void wifi_net_tcpip_netif_down(Wifi* instance);

// Steps of the data path, for the SDK's receive hook and the tests.
void wifi_net_tcpip_input(const uint8_t* frame, uint16_t length);
void wifi_net_intercom_input(const uint8_t* frame, uint16_t length);
// The bound instance (null before wifi_net_tcpip_init).
Wifi* wifi_net_instance(void);
