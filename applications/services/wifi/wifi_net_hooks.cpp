// The SDK's interface hooks: what sl_net_init, sl_net_up and sl_net_down do for the Wi-Fi client.
// There is no access-point mode.
#include "applications/services/wifi/wifi_net.h"
#include "vesk/core/vesk_check.h"

// Connects the SDK's network manager to the Wi-Fi driver and the local lwIP interface. Bringing
// the client up joins the network first and raises the interface second; going down reverses that
// order. Both need the service instance bound by wifi_net_tcpip_init and stop the system without
// it.
#define WIFI_NET_JOIN_TIMEOUT_MS 120000u

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)context;
    (void)event_handler;
    return sl_wifi_init((const sl_wifi_device_configuration_t*)configuration, NULL, sl_wifi_default_event_handler);
}

sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface) {
    (void)interface;
    return sl_wifi_deinit();
}

sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    Wifi* instance = wifi_net_instance();
    vesk_check(instance);
    sl_net_wifi_client_profile_t profile = {};
    // The profile must have been set under this id beforehand, as the Connect handler does before
    // sl_net_up.
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, profile_id, &profile);
    if(status != SL_STATUS_OK) return status;
    status = sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, WIFI_NET_JOIN_TIMEOUT_MS);
    if(status != SL_STATUS_OK) return status;
    // Runs only after a successful join. It can wait up to 5 seconds for the IPv6 address, but a
    // missing address does not fail the join.
    wifi_net_tcpip_netif_up(instance);
    return SL_STATUS_OK;
}

sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface) {
    (void)interface;
    Wifi* instance = wifi_net_instance();
    vesk_check(instance);
    // The local stack stops using the link before the station leaves the network.
    wifi_net_tcpip_netif_down(instance);
    return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE);
}

sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler) {
    (void)interface;
    (void)configuration;
    (void)context;
    (void)event_handler;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    (void)interface;
    (void)profile_id;
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface) {
    (void)interface;
    return SL_STATUS_NOT_SUPPORTED;
}
