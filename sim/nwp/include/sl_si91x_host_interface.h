// The SDK's buffers between the network processor and the application core.
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi_constants.h"

typedef struct sl_wifi_buffer sl_wifi_buffer_t;

// The buffer's data from `offset` on; `data_length` (may be null) receives the bytes there.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

// Supplied by the application: one received data frame. The buffer begins with a 16-byte frame
// descriptor whose first 16-bit word is the frame's length; the frame itself starts at byte 16.
// Called on the SDK's receive thread; the SDK frees the buffer afterwards.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);
