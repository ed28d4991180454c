// The Wi-Fi operations of the network processor's SDK. Each call is one complete command to the
// network processor; commands from several threads are served one at a time.
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi_callback_framework.h"
#include "sl_wifi_device.h"
#include "sl_wifi_types.h"

// Boots the network processor with `configuration` and starts the SDK's threads.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* configuration);

// Starts a scan (optionally for one network) and returns SL_STATUS_IN_PROGRESS; its end comes
// as SL_WIFI_SCAN_RESULT_EVENT to the scan-result callback, and the networks it found are then
// kept until flushed.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
void sli_wifi_flush_scan_results_database(void);

// Joins the network (the passphrase is the credential named in the configuration), waiting at
// most `timeout_ms`.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);

sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface, sl_wifi_interface_info_t* info);
// The received power of the current network in dBm (negative).
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

// Sends one Ethernet frame (destination address first, no frame check sequence) as it stands.
// Needs the TCP/IP bypass and a joined network; SL_STATUS_FULL when the radio's queue is full.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length);
