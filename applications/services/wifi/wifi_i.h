// The Wi-Fi service's inside: the service instance, its internal event, the request handlers and
// the steps of its work. Everything runs on the service thread "WifiSrv" except the NWP callbacks
// (the SDK's event thread: they only post events), the WifiControl receive callback (the link's
// receive thread: it only copies the request) and the data path (wifi_net.h).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/intercom/intercom.h"
#include "applications/services/wifi/wifi.h"
#include "applications/services/wifi/wifi_protocol.h"
#include "lwip/netif.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_pubsub.h"
#include "vesk/core/vesk_semaphore.h"

#define WIFI_EVENT_QUEUE_SIZE 16u
#define WIFI_INFO_PERIOD_MS 15000u
#define WIFI_EVENT_DELIVERY_TIMEOUT_MS 200u
#define WIFI_CONNECT_ATTEMPTS 3u
#define WIFI_CONNECT_RETRY_DELAY_MS 250u

typedef enum : uint8_t {
    WifiEventTypeScanFinished = 0,
    WifiEventTypeModuleStats = 1,
    WifiEventTypeMax = 2,
} WifiEventType;

typedef struct {
    sl_status_t status;
} WifiScanFinishedEvent;

typedef struct {
    uint8_t state_code;
    uint8_t reason_code;
} WifiModuleStatsEvent;

typedef struct {
    uint8_t type;  // WifiEventType
    union {
        WifiScanFinishedEvent scan_finished;
        WifiModuleStatsEvent module_stats;
    };
} WifiEvent;

static_assert(sizeof(WifiEvent) == 8, "WifiEvent is 8 bytes");

typedef struct Wifi {
    VeskEventLoop* event_loop;
    VeskMessageQueue* event_queue;    // WifiEvent, filled by the NWP callbacks
    VeskMessageQueue* request_queue;  // one WifiRequest, filled by the WifiControl receive callback
    VeskEventLoopTimer* info_timer;   // link reports
    VeskPubSub* event_pubsub;         // record "wifi"
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    VeskSemaphore* tcpip_lock;            // released by work done on the lwIP thread
    VeskSemaphore* ipv6_ready_semaphore;  // released when the link-local address is valid
    struct netif netif;
    uint32_t tx_drop_count;  // host-to-air frames the NWP refused (host link thread)
    uint32_t rx_drop_count;  // air-to-host frames the link could not take (SDK receive thread)
    uint8_t state;           // WifiBackendState
    bool scan_in_progress;
} Wifi;

typedef sl_status_t (*WifiRequestHandler)(Wifi* instance, const WifiRequest* request, WifiResponse* response);
extern const WifiRequestHandler wifi_request_handlers[WifiRequestTypeMax];

// Conversions (wifi_convert.cpp).
WifiStatus wifi_decode_sl_status(sl_status_t status);
sl_wifi_security_t wifi_security_mode_to_sl(WifiSecurityMode mode);
// A value above 10 breaks the platform's contract: the system stops.
WifiSecurityMode wifi_security_mode_from_sl(uint32_t security);
sl_net_credential_id_t wifi_get_credential_id(WifiSecurityMode mode);

// Service steps (wifi.cpp).
Wifi* wifi_alloc(void);
void wifi_send_response(Wifi* instance, const WifiResponse* response);
void wifi_set_state(Wifi* instance, WifiBackendState state);
bool wifi_start_reconnecting(Wifi* instance);
sl_status_t wifi_disconnect(Wifi* instance);
sl_status_t wifi_init_driver(Wifi* instance);
void wifi_intercom_rx_callback(const void* data, size_t size, void* context);
void wifi_request_queue_callback(void* object, void* context);

// Handlers (wifi_handlers.cpp).
sl_status_t wifi_init_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_scan_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_connect_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response);
sl_status_t wifi_disconnect_request_handler(Wifi* instance, const WifiRequest* request, WifiResponse* response);
void wifi_scan_finished_event_handler(Wifi* instance, const WifiScanFinishedEvent* event);

// Events and link reports (wifi_events.cpp).
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* result, uint32_t result_length, void* context);
sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context);
void wifi_send_event(Wifi* instance, const WifiEvent* event, const char* sender);
void wifi_event_queue_callback(void* object, void* context);
void wifi_module_stats_event_handler(Wifi* instance, const WifiModuleStatsEvent* event);
void wifi_start_info_polling(Wifi* instance);
void wifi_stop_info_polling(Wifi* instance);
void wifi_backend_info_callback(void* context);
