// Callbacks of the Wi-Fi side of the network processor's SDK. They are called on the SDK's
// asynchronous event thread; `arg` is the context given at registration.
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi_constants.h"

// `data` and `data_length` describe the event's record; for a failure indication (bit
// SL_WIFI_EVENT_FAIL_INDICATION of `event`) the record begins with the 32-bit status.
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg);
// The same with the status passed on its own.
typedef sl_status_t (*sl_wifi_callback_function_v2_t)(sl_wifi_event_t event, sl_status_t status, void* data,
                                                      uint32_t data_length, void* arg);

// Registers the callback of an event group (replacing an earlier one; a null function removes
// it). When `function_v2` is given it is called instead of `function`.
sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                  sl_wifi_callback_function_v2_t function_v2, void* arg);

// The SDK's event handler that hands events to the registered callbacks.
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, void* packet);
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* packet);
