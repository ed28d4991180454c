// The Wi-Fi service: start-up, the request intake, responses and the backend state.
#include <stdlib.h>
#include <string.h>

#include "applications/services/network/network.h"
#include "applications/services/wifi/wifi_i.h"
#include "applications/services/wifi/wifi_net.h"
#include "targets/config/wifi_config.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "Wifi"

// The NWP rejoins a lost network without limit, every 5 s, once 40 beacons went missing; a first
// join that fails is not retried by the NWP (the Connect request does its own attempts).
static const sl_wifi_advanced_client_configuration_t adv_cfg = {
    0xFFFFFFFFu,  // max_retry_attempts
    5,            // scan_interval
    40,           // beacon_missed_count
    0,            // first_time_retry_enable
};

// Indexed by request type, so the rows must keep the enum's order. A NULL row marks a type that
// the host cannot request; wifi_request_is_valid drops it before the table is called.
const WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax] = {
    wifi_init_request_handler,
    wifi_scan_request_handler,
    wifi_connect_request_handler,
    wifi_disconnect_request_handler,
    NULL,
    NULL,
    NULL,
};

// Sends the full structure for each type and waits as long as the link needs, which holds up the
// calling thread. A short send stops the system.
void wifi_send_response(Wifi* instance, const WifiResponse* response) {
    size_t sent = intercom_tx(instance->intercom_ch_control, response, sizeof(WifiResponse), VeskWaitForever);
    vesk_check(sent == sizeof(WifiResponse));
}

// Subscribers hear of changes only: setting the current state again publishes nothing. The field
// is written before the publish because the message is a pointer to that same field.
void wifi_set_state(Wifi* instance, WifiBackendState state) {
    if(instance->state == state) return;
    instance->state = state;
    vesk_pubsub_publish(instance->event_pubsub, &instance->state);
}

// Leaves the Connected state and takes the co-processor's own interface down. Returns true only
// when it made that change; in Disconnected or Reconnecting it does nothing and returns false,
// which lets a caller avoid stopping the link reports twice.
bool wifi_start_reconnecting(Wifi* instance) {
    if(instance->state != WifiBackendStateConnected) return false;
    wifi_set_state(instance, WifiBackendStateReconnecting);
    wifi_net_tcpip_netif_down(instance);
    return true;
}

// The state follows the driver: it becomes Disconnected only once the interface is down. On
// failure the old state stays and the caller gets the driver's status.
sl_status_t wifi_disconnect(Wifi* instance) {
    sl_status_t status = sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
    if(status == SL_STATUS_OK) {
        wifi_set_state(instance, WifiBackendStateDisconnected);
    } else {
        VESK_LOG_E(TAG, "Failed to bring Wifi interface DOWN: %lX", (unsigned long)status);
    }
    return status;
}

// Link receive thread: copy and hand over. Input outside the protocol is dropped with a warning
// that says what came, so that a faulty host cannot stop the system.
void wifi_intercom_rx_callback(const void* data, size_t size, void* context) {
    Wifi* instance = (Wifi*)context;
    vesk_check(instance);
    if(size != sizeof(WifiRequest)) {
        VESK_LOG_W(TAG, "Dropping a request of %u bytes (a request has %u)", (unsigned)size,
                   (unsigned)sizeof(WifiRequest));
        return;
    }
    // Zero wait, so a busy service cannot block the link's thread. The queue holds one request and
    // is emptied before the handler runs, so one request can wait while another is served; one
    // more on top of that is dropped.
    if(vesk_message_queue_put(instance->request_queue, data, 0) != VeskStatusOk) {
        VESK_LOG_W(TAG, "Dropping a request of type %u: the previous one is still being served",
                   (unsigned)((const uint8_t*)data)[0]);
    }
}

static bool wifi_request_is_valid(const WifiRequest* request) {
    // The range test must come first, as it guards the table lookup after it.
    if(request->type >= WifiRequestTypeMax || wifi_request_handlers[request->type] == NULL) {
        VESK_LOG_W(TAG, "Dropping a request of unknown type %u", (unsigned)request->type);
        return false;
    }
    // The mode is checked here because wifi_security_mode_to_sl stops the system on a value out of
    // range, and this one comes from the host.
    if(request->type == WifiRequestTypeConnect &&
       request->connect_request.credentials.security_mode >= WifiSecurityModeMax) {
        VESK_LOG_W(TAG, "Dropping a Connect request with unknown security mode %u",
                   (unsigned)request->connect_request.credentials.security_mode);
        return false;
    }
    return true;
}

// Takes one request, runs its handler on the loop's thread and sends the result. A request that
// fails validation gets no response at all.
void wifi_request_queue_callback(void* object, void* context) {
    Wifi* instance = (Wifi*)context;
    WifiRequest request;
    if(vesk_message_queue_get((VeskMessageQueue*)object, &request, 0) != VeskStatusOk) return;
    if(!wifi_request_is_valid(&request)) return;
    // Zeroed, so fields that a handler leaves alone go out as zero.
    WifiResponse* response = (WifiResponse*)calloc(1, sizeof(WifiResponse));
    vesk_check(response);
    sl_status_t status = wifi_request_handlers[request.type](instance, &request, response);
    // A handler that returns SL_STATUS_IN_PROGRESS gets no response sent from here. The buffer is
    // freed all the same, so a handler must not keep the pointer for later.
    if(status != SL_STATUS_IN_PROGRESS) {
        response->type = request.type;
        response->status = wifi_decode_sl_status(status);
        wifi_send_response(instance, response);
    }
    free(response);
}

// Stops at the first step that fails and returns its status. The two callbacks receive the
// instance as their context and check it for null. The TCP/IP set-up comes last because it needs
// the MAC address read just before.
sl_status_t wifi_init_driver(Wifi* instance) {
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, NULL, NULL);
    if(status != SL_STATUS_OK) return status;
    status = sl_wifi_set_advanced_client_configuration(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &adv_cfg);
    if(status != SL_STATUS_OK) return status;
    status = sli_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, NULL, instance);
    if(status != SL_STATUS_OK) return status;
    status = sli_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, wifi_stats_callback, NULL, instance);
    if(status != SL_STATUS_OK) return status;
    sl_mac_address_t mac = {};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &mac);
    if(status != SL_STATUS_OK) return status;
    wifi_net_tcpip_init(instance, &mac);
    return SL_STATUS_OK;
}

// The order matters: the loop, both queues and the timer exist before the channels are opened and
// the driver is started, because callbacks from either may post to a queue straight away.
Wifi* wifi_alloc(void) {
    Wifi* instance = (Wifi*)calloc(1, sizeof(Wifi));
    vesk_check(instance);
    instance->event_loop = vesk_event_loop_alloc();
    instance->event_queue = vesk_message_queue_alloc(WIFI_EVENT_QUEUE_SIZE, sizeof(WifiEvent));
    instance->request_queue = vesk_message_queue_alloc(1, sizeof(WifiRequest));
    instance->event_pubsub = vesk_pubsub_alloc();
    instance->info_timer = vesk_event_loop_timer_alloc(instance->event_loop, wifi_backend_info_callback,
                                                       VeskEventLoopTimerTypePeriodic, instance);
    instance->tcpip_lock = vesk_semaphore_alloc(1, 0);
    instance->ipv6_ready_semaphore = vesk_semaphore_alloc(1, 0);
    // The interface is added to a running stack only.
    vesk_record_open(NETWORK_RECORD_NAME);
    vesk_event_loop_subscribe_message_queue(instance->event_loop, instance->event_queue, VeskEventLoopEventIn,
                                            wifi_event_queue_callback, instance);
    vesk_event_loop_subscribe_message_queue(instance->event_loop, instance->request_queue, VeskEventLoopEventIn,
                                            wifi_request_queue_callback, instance);
    Intercom* intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    instance->intercom_ch_control =
        intercom_channel_open(intercom, IntercomChannelIdWifiControl, wifi_intercom_rx_callback, instance);
    instance->intercom_ch_data =
        intercom_channel_open(intercom, IntercomChannelIdWifiData, wifi_net_intercom_rx_callback, instance);
    sl_status_t status = wifi_init_driver(instance);
    // A driver failure is logged but does not end the start-up: the record is still created and
    // the loop still runs.
    if(status != SL_STATUS_OK) VESK_LOG_E(TAG, "Failed to initialise Wifi: %lX", (unsigned long)status);
    // Created last, as it releases the services that wait for it. They get the publish/subscribe
    // hub, not the instance.
    vesk_record_create(WIFI_RECORD_NAME, instance->event_pubsub);
    return instance;
}

int32_t wifi_srv(void* arg) {
    (void)arg;
    Wifi* instance = wifi_alloc();
    vesk_event_loop_run(instance->event_loop);
    // A service never ends.
    vesk_crash();
}
