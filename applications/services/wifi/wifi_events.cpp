// NWP callbacks and their events, the module-state reports, and the periodic link reports.
#include <stdlib.h>
#include <string.h>

#include "applications/services/wifi/wifi_i.h"
#include "applications/services/wifi/wifi_net.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "Wifi"

// Compared with the upper four bits of a report's state code; the lower four are masked off first.
#define WIFI_MODULE_STATE_CLASS_ASSOCIATION 0x80u
#define WIFI_MODULE_STATE_CLASS_UNASSOCIATED 0x90u
#define WIFI_MODULE_STATE_CLASS_SCAN 0x00u

// Hands an event from a driver callback to the service's loop. If the queue stays full for the
// whole timeout, the event is lost and an error names the sender; any other failure stops the
// system.
void wifi_send_event(Wifi* instance, const WifiEvent* event, const char* sender) {
    VeskStatus status = vesk_message_queue_put(instance->event_queue, event, WIFI_EVENT_DELIVERY_TIMEOUT_MS);
    if(status == VeskStatusErrorTimeout) {
        VESK_LOG_E(TAG, "BUG: %s failed to deliver event", sender);
        return;
    }
    vesk_check(status == VeskStatusOk);
}

// Turns the end of a scan, good or bad, into one event for the loop. A failure uses the status
// found in the result when there are enough bytes for one, otherwise SL_STATUS_FAIL.
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* result, uint32_t result_length, void* context) {
    Wifi* instance = (Wifi*)context;
    vesk_check(instance);
    sl_status_t status = SL_STATUS_OK;
    uint64_t code = (uint64_t)event;
    bool failed = (code & SL_WIFI_EVENT_FAIL_INDICATION) != 0;
    if(failed) {
        status = SL_STATUS_FAIL;
        if(result && result_length >= sizeof(sl_status_t)) memcpy(&status, result, sizeof(status));
        // With the failure bit still set, a failed scan would not match the comparison below and
        // its end would go unreported.
        code &= ~(uint64_t)SL_WIFI_EVENT_FAIL_INDICATION;
    }
    if(code == SL_WIFI_SCAN_RESULT_EVENT) {
        WifiEvent wifi_event = {};
        wifi_event.type = WifiEventTypeScanFinished;
        wifi_event.scan_finished.status = status;
        wifi_send_event(instance, &wifi_event, "wifi_scan_callback");
    }
    return failed ? SL_STATUS_FAIL : SL_STATUS_OK;
}

sl_status_t wifi_stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* context) {
    Wifi* instance = (Wifi*)context;
    vesk_check(instance);
    if((uint64_t)event & SL_WIFI_EVENT_FAIL_INDICATION) return SL_STATUS_FAIL;
    if(event != SL_WIFI_STATS_MODULE_STATE_EVENT) return SL_STATUS_OK;
    // Runs after the filters above, so the exact size is demanded of module-state reports only.
    vesk_check(data && data_length == sizeof(sl_wifi_module_state_stats_response_t));
    const sl_wifi_module_state_stats_response_t* report = (const sl_wifi_module_state_stats_response_t*)data;
    WifiEvent wifi_event = {};
    wifi_event.type = WifiEventTypeModuleStats;
    wifi_event.module_stats.state_code = report->state_code;
    wifi_event.module_stats.reason_code = report->reason_code;
    wifi_send_event(instance, &wifi_event, "wifi_stats_callback");
    return SL_STATUS_OK;
}

void wifi_event_queue_callback(void* object, void* context) {
    Wifi* instance = (Wifi*)context;
    WifiEvent event;
    // Drains the queue, so events that piled up while the loop was busy are handled in one call,
    // in queue order.
    while(vesk_message_queue_get((VeskMessageQueue*)object, &event, 0) == VeskStatusOk) {
        switch(event.type) {
        case WifiEventTypeScanFinished:
            wifi_scan_finished_event_handler(instance, &event.scan_finished);
            break;
        case WifiEventTypeModuleStats:
            wifi_module_stats_event_handler(instance, &event.module_stats);
            break;
        default:
            // Events are made inside the service, so an unknown type is a programming error and
            // not bad input.
            vesk_crash("Invalid WifiEventType");
        }
    }
}

// Brings back a link that was being rejoined. It does not turn Disconnected into Connected: that
// case only logs a warning. Link reports are started in all cases.
static void wifi_module_association(Wifi* instance) {
    switch(instance->state) {
    case WifiBackendStateReconnecting:
        // The interface comes up before the state is published, so subscribers that see Connected
        // find it already started.
        wifi_net_tcpip_netif_up(instance);
        wifi_set_state(instance, WifiBackendStateConnected);
        break;
    case WifiBackendStateDisconnected:
        VESK_LOG_W(TAG, "Association while disconnected");
        break;
    default:
        break;
    }
    wifi_start_info_polling(instance);
}

// Decides by reason whether the link is being rejoined or is lost. Reasons 1, 16 and unlisted ones
// move a connected link to Reconnecting, 2 and 8 give up a running rejoin, 3 ends it as
// Disconnected, and 6 and 15 only log.
static void wifi_module_unassociated(Wifi* instance, uint8_t reason) {
    switch(reason) {
    case 1:
    case 16:
        wifi_start_reconnecting(instance);
        VESK_LOG_D(TAG, "No response from AP, current state: %d", (int)instance->state);
        break;
    case 2:
    case 8:
        if(instance->state == WifiBackendStateReconnecting) {
            // If the driver cannot take the interface down, the state stays Reconnecting.
            wifi_disconnect(instance);
            VESK_LOG_W(TAG, "AP credentials were changed, disconnecting");
        } else {
            VESK_LOG_T(TAG, "Authentication error");
        }
        break;
    case 3:
        if(instance->state == WifiBackendStateReconnecting) wifi_set_state(instance, WifiBackendStateDisconnected);
        VESK_LOG_D(TAG, "AP not found, current state: %d", (int)instance->state);
        break;
    case 6:
        if(instance->state != WifiBackendStateDisconnected)
            VESK_LOG_W(TAG, "Deassociation by user request while disconnected");
        break;
    case 15:
        if(instance->state != WifiBackendStateDisconnected)
            VESK_LOG_W(TAG, "Unknown error while connected/reconnecting");
        break;
    default:
        wifi_start_reconnecting(instance);
        VESK_LOG_E(TAG, "BUG: Unhandled module state 0x%hhX | 0x%hhX, please report",
                   (unsigned char)WIFI_MODULE_STATE_CLASS_UNASSOCIATED, (unsigned char)reason);
        break;
    }
    // Runs for every reason, even when the state did not change, and so also sends one more
    // report.
    wifi_stop_info_polling(instance);
}

// Unlike the unassociated class, this one stops the link reports only if the link was connected
// until now. Reasons 1 and 3 are expected while rejoining and are logged only in other states.
static void wifi_module_scan(Wifi* instance, uint8_t reason) {
    switch(reason) {
    case 0:
        break;
    case 1:
        if(instance->state != WifiBackendStateReconnecting)
            VESK_LOG_W(TAG, "No response from AP while connected/disconnected");
        break;
    case 2:
        // When the report repeats during a rejoin, the call returns false and the reports are not
        // stopped a second time.
        if(wifi_start_reconnecting(instance)) wifi_stop_info_polling(instance);
        VESK_LOG_W(TAG, "Forcefully disconnected from AP");
        break;
    case 3:
        if(instance->state != WifiBackendStateReconnecting)
            VESK_LOG_W(TAG, "AP not found while connected/disconnected");
        break;
    default:
        if(wifi_start_reconnecting(instance)) wifi_stop_info_polling(instance);
        VESK_LOG_E(TAG, "BUG: Unhandled module state 0x%hhX | 0x%hhX, please report",
                   (unsigned char)WIFI_MODULE_STATE_CLASS_SCAN, (unsigned char)reason);
        break;
    }
}

void wifi_module_stats_event_handler(Wifi* instance, const WifiModuleStatsEvent* event) {
    // Splits the report into class and reason. State code 0x93 gives class 0x90, and reason code
    // 0x90 loses its top bit and becomes 0x10, which is case 16 in wifi_module_unassociated.
    uint8_t state_class = event->state_code & 0xF0u;
    uint8_t reason = event->reason_code & 0x7Fu;
    switch(state_class) {
    case WIFI_MODULE_STATE_CLASS_ASSOCIATION:
        wifi_module_association(instance);
        break;
    case WIFI_MODULE_STATE_CLASS_UNASSOCIATED:
        wifi_module_unassociated(instance, reason);
        break;
    case WIFI_MODULE_STATE_CLASS_SCAN:
        wifi_module_scan(instance, reason);
        break;
    default:
        VESK_LOG_T(TAG, "Module state: 0x%hhX, reason: 0x%hhX", (unsigned char)state_class, (unsigned char)reason);
        break;
    }
}

// Besides starting the timer it queues one report at once, so the host need not wait a full period
// for the first.
void wifi_start_info_polling(Wifi* instance) {
    vesk_event_loop_timer_start(instance->info_timer, WIFI_INFO_PERIOD_MS);
    vesk_event_loop_pend_callback(instance->event_loop, wifi_backend_info_callback, instance);
}

// The report queued here tells the host the state in which polling ended.
void wifi_stop_info_polling(Wifi* instance) {
    vesk_event_loop_timer_stop(instance->info_timer);
    vesk_event_loop_pend_callback(instance->event_loop, wifi_backend_info_callback, instance);
}

// Builds a link report that no request asked for, from the timer or from a queued call. Outside
// Connected it carries the state alone, with status Ok.
void wifi_backend_info_callback(void* context) {
    Wifi* instance = (Wifi*)context;
    WifiResponse* response = (WifiResponse*)calloc(1, sizeof(WifiResponse));
    vesk_check(response);
    response->type = WifiRequestTypeBackendInfo;
    response->backend_info.state = instance->state;
    sl_status_t status = SL_STATUS_OK;
    if(instance->state == WifiBackendStateConnected) {
        sl_wifi_interface_info_t info = {};
        int32_t rssi = 0;
        status = sl_wifi_get_interface_info(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &info);
        if(status != SL_STATUS_OK) {
            VESK_LOG_E(TAG, "Failed to get wireless info: %lX", (unsigned long)status);
        } else {
            status = sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi);
            if(status != SL_STATUS_OK) VESK_LOG_E(TAG, "Failed to get RSSI: %lX", (unsigned long)status);
        }
        // The details are filled in only when both driver calls worked. Otherwise they stay zero
        // from calloc, and the host gets the state with the translated error.
        if(status == SL_STATUS_OK) {
            memcpy(response->backend_info.bssid, info.bssid, sizeof(response->backend_info.bssid));
            response->backend_info.rssi = rssi;
            response->backend_info.channel = info.channel_number;
        }
    }
    response->status = wifi_decode_sl_status(status);
    wifi_send_response(instance, response);
    free(response);
}
