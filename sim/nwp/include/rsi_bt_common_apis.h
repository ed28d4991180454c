// The network processor's Bluetooth operations shared by its classic and LE sides.
#pragma once

#include <stdint.h>

#include "rsi_bt_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// The NWP's Bluetooth device address (6 octets, least significant first). 0 on success.
int32_t rsi_bt_get_local_device_address(uint8_t* resp);

#ifdef __cplusplus
}
#endif
