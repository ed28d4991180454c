// The data path: host frames to the air, received frames to the host or the local stack, and the
// local stack's frames to the air.
#include "applications/services/wifi/wifi_net.h"

#include <string.h>

#include "lwip/pbuf.h"
#include "sl_si91x_host_interface.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "WifiNet"

void wifi_net_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    Wifi* instance = (Wifi*)context;
    vesk_check(instance);
    sl_status_t status = sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, data, (uint16_t)data_size);
    if(status != SL_STATUS_OK) {
        instance->tx_drop_count++;
        VESK_LOG_W(TAG, "TX: Dropped packet (%lu total), reason: 0x%lX", (unsigned long)instance->tx_drop_count,
                   (unsigned long)status);
    }
}

// While the link-local address is being tested, the access point hands the interface's own
// multicast frames back to it; duplicate address detection would take such an echo for a
// conflict. Once the address is preferred nothing is filtered.
static bool wifi_net_is_own_echo(Wifi* instance, const uint8_t* frame) {
    if(netif_ip6_addr_state(&instance->netif, 0) == IP6_ADDR_PREFERRED) return false;
    const uint8_t* own = instance->netif.hwaddr;
    return memcmp(frame + 6, own, 6) == 0 && memcmp(frame, own, 6) != 0;
}

void wifi_net_tcpip_input(const uint8_t* frame, uint16_t length) {
    Wifi* instance = wifi_net_instance();
    vesk_check(instance);
    if(wifi_net_is_own_echo(instance, frame)) {
        VESK_LOG_W(TAG, "Dropping packet");
        return;
    }
    struct pbuf* chain = pbuf_alloc(PBUF_RAW, length, PBUF_POOL);
    if(!chain) return;
    uint16_t offset = 0;
    for(struct pbuf* p = chain; p; p = p->next) {
        memcpy(p->payload, frame + offset, p->len);
        offset = (uint16_t)(offset + p->len);
    }
    if(instance->netif.input(chain, &instance->netif) != ERR_OK) pbuf_free(chain);
}

void wifi_net_intercom_input(const uint8_t* frame, uint16_t length) {
    Wifi* instance = wifi_net_instance();
    vesk_check(instance);
    size_t sent = intercom_tx(instance->intercom_ch_data, frame, length, WIFI_NET_INTERCOM_TX_TIMEOUT_MS);
    if(sent < length) {
        instance->rx_drop_count++;
        VESK_LOG_W(TAG, "RX: Dropped packet (%lu total)", (unsigned long)instance->rx_drop_count);
    }
}

sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer) {
    (void)interface;
    const uint8_t* data = (const uint8_t*)sl_si91x_host_get_buffer_data(buffer, 0, NULL);
    vesk_check(data);
    uint16_t length = (uint16_t)(data[0] | (data[1] << 8));
    if(length < WIFI_NET_ETHERNET_MIN_FRAME) length = WIFI_NET_ETHERNET_MIN_FRAME;
    const uint8_t* frame = data + WIFI_NET_FRAME_OFFSET;
    uint16_t ethertype = (uint16_t)((frame[12] << 8) | frame[13]);
    if(ethertype == WIFI_NET_ETHERTYPE_IPV6) {
        wifi_net_tcpip_input(frame, length);
    } else {
        wifi_net_intercom_input(frame, length);
    }
    return SL_STATUS_OK;
}
