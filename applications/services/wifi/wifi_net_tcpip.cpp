// The co-processor's own network interface on lwIP: added once, brought up after each join and
// re-association (waiting for the IPv6 link-local address), down on each leave. Interface
// changes run on the lwIP thread; the Wi-Fi thread waits for each through tcpip_lock.
#include <string.h>

#include "applications/services/network/network.h"
#include "applications/services/wifi/wifi_net.h"
#include "lwip/ethip6.h"
#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

// Runs the co-processor's own IPv6 interface on lwIP for the Wi-Fi service. Interface changes are
// posted to the lwIP thread, and each posted function ends by releasing tcpip_lock, which the
// posting thread waits on. Bringing the interface up also waits on a second semaphore, released by
// a status callback once the link-local address is valid or found to be a duplicate.
// wifi_net_tcpip_init must bind the single instance before the interface is raised or lowered.
#define TAG "WifiNet"

// The bits add up as 0x02 + 0x08 + 0x20 + 0x40 = 0x6A. The up and link-up bits are absent because
// lwIP sets them when the interface is raised.
#define WIFI_NET_NETIF_FLAGS \
    (NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6)
static_assert(WIFI_NET_NETIF_FLAGS == 0x6A, "broadcast, Ethernet with address resolution, IGMP, MLD");

static Wifi* instance = NULL;

Wifi* wifi_net_instance(void) {
    return instance;
}

static void wifi_net_tcpip_unlock(void) {
    vesk_check(vesk_semaphore_release(instance->tcpip_lock) == VeskStatusOk);
}

// Runs `function` on the lwIP thread and returns when it is done there.
static void wifi_net_tcpip_callback(tcpip_callback_fn function, void* context) {
    // The posted function must end with wifi_net_tcpip_unlock, or the wait below never returns.
    // Calling this on the lwIP thread would deadlock, as that thread would wait for a message only
    // it can run. Because the caller waits, the context may live on its stack.
    vesk_check(tcpip_callback(function, context) == ERR_OK);
    vesk_check(vesk_semaphore_acquire(instance->tcpip_lock, VeskWaitForever) == VeskStatusOk);
}

static err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p) {
    (void)netif;
    // Transmission is single-buffer: the first buffer is the whole frame.
    sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, p->payload, p->len);
    return status == SL_STATUS_OK ? ERR_OK : ERR_IF;
}

static err_t wifi_net_tcpip_netif_init_callback(struct netif* netif) {
    vesk_check(netif);
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = wifi_net_tcpip_output_callback;
    netif->mtu = 1500;
    netif->flags = WIFI_NET_NETIF_FLAGS;
    return ERR_OK;
}

static void wifi_net_tcpip_add_netif_callback(void* context) {
    const sl_mac_address_t* mac = (const sl_mac_address_t*)context;
    struct netif* netif = &instance->netif;
    // lwIP runs the init callback inside netif_add. Received buffers enter through tcpip_input,
    // which hands them to the lwIP thread.
    netif_add(netif, NULL, wifi_net_tcpip_netif_init_callback, tcpip_input);
    netif_set_default(netif);
    netif->hwaddr_len = 6;
    memcpy(netif->hwaddr, mac->octet, 6);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_init(Wifi* wifi, const sl_mac_address_t* mac) {
    vesk_check(wifi && mac);
    vesk_check(instance == NULL);
    // Bound before the callback is posted, since the callback and its unlock both read instance.
    instance = wifi;
    wifi_net_tcpip_callback(wifi_net_tcpip_add_netif_callback, (void*)mac);
}

static void wifi_net_tcpip_netif_status_callback(struct netif* netif) {
    uint8_t state = netif_ip6_addr_state(netif, 0);
    VESK_LOG_D(TAG, "Netif ipv6 addr status changed: 0x%02x", state);
    // Preferred is 0x30 and contains the valid bit 0x10, so it passes this test; a tentative
    // address does not.
    if(state & IP6_ADDR_VALID) {
        VESK_LOG_D(TAG, "IPv6 address is valid");
        vesk_semaphore_release(instance->ipv6_ready_semaphore);
    } else if(state == IP6_ADDR_DUPLICATED) {
        VESK_LOG_W(TAG, "Duplicate IPv6 address detected (possible false positive)");
        // A duplicate also ends the wait, so the caller does not sit out the timeout.
        vesk_semaphore_release(instance->ipv6_ready_semaphore);
    }
}

static void wifi_net_tcpip_netif_up_callback(void* context) {
    (void)context;
    struct netif* netif = &instance->netif;
    netif_set_up(netif);
    netif_set_link_up(netif);
    netif->ip6_autoconfig_enabled = 1;
    // Builds the address from the six-byte MAC, so hwaddr must already be set.
    netif_create_ip6_linklocal_address(netif, 1);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_netif_up(Wifi* wifi) {
    vesk_check(instance && wifi == instance);
    // A release left over from an earlier bring-up must not end this wait early.
    vesk_semaphore_acquire(instance->ipv6_ready_semaphore, 0);
    LOCK_TCPIP_CORE();
    // Installed before the address is created, so its first state change is not missed.
    netif_set_status_callback(&instance->netif, wifi_net_tcpip_netif_status_callback);
    UNLOCK_TCPIP_CORE();
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_up_callback, NULL);
    VeskStatus status = vesk_semaphore_acquire(instance->ipv6_ready_semaphore, WIFI_NET_IPV6_TIMEOUT_MS);
    LOCK_TCPIP_CORE();
    netif_set_status_callback(&instance->netif, NULL);
    UNLOCK_TCPIP_CORE();
    if(status == VeskStatusErrorTimeout) {
        VESK_LOG_W(TAG, "IPv6 configuration failed in %d ms, continuing anyway", (int)WIFI_NET_IPV6_TIMEOUT_MS);
    } else {
        vesk_check(status == VeskStatusOk);
    }
    char text[IP6ADDR_STRLEN_MAX];
    LOCK_TCPIP_CORE();
    ip6addr_ntoa_r(netif_ip6_addr(&instance->netif, 0), text, sizeof(text));
    UNLOCK_TCPIP_CORE();
    VESK_LOG_I(TAG, "IPv6 link-local addr: %s", text);
}

static void wifi_net_tcpip_netif_down_callback(void* context) {
    (void)context;
    netif_set_link_down(&instance->netif);
    netif_set_down(&instance->netif);
    wifi_net_tcpip_unlock();
}

void wifi_net_tcpip_netif_down(Wifi* wifi) {
    vesk_check(instance && wifi == instance);
    wifi_net_tcpip_callback(wifi_net_tcpip_netif_down_callback, NULL);
}
