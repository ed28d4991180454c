// Network management of the network processor's SDK: interfaces, profiles and credentials.
// sl_net_init, sl_net_up and sl_net_down hand the work of an interface type to the hooks that
// the application supplies (sl_net_wifi_client_* for the Wi-Fi client).
#pragma once

#include <stdint.h>

#include "sl_net_constants.h"
#include "sl_net_wifi_types.h"
#include "sl_status.h"
#include "sl_wifi_callback_framework.h"

typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_profile_t* profile);
// A profile never set reads as all zero.
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id, sl_net_profile_t* profile);

// At most SL_NET_CREDENTIAL_MAX_LENGTH bytes under an id below SL_NET_CREDENTIAL_ID_COUNT.
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length);
sl_status_t sl_net_delete_credential(sl_net_credential_id_t id, sl_net_credential_type_t type);

// Supplied by the application (the SDK's defaults refuse with SL_STATUS_NOT_SUPPORTED).
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);
