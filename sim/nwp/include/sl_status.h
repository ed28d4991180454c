// Result codes of the network processor's SDK. 0 is success; generic codes are small numbers,
// the Wi-Fi firmware's own codes live at 0x10000 and above.
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_INVALID_STATE ((sl_status_t)0x0002)
#define SL_STATUS_NOT_READY ((sl_status_t)0x0003)
#define SL_STATUS_BUSY ((sl_status_t)0x0004)
// The operation goes on; its end is reported through a callback.
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012)
#define SL_STATUS_NOT_JOINED ((sl_status_t)0x0017)
#define SL_STATUS_NO_MORE_RESOURCE ((sl_status_t)0x001A)
#define SL_STATUS_FULL ((sl_status_t)0x001C)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#define SL_STATUS_INVALID_CREDENTIALS ((sl_status_t)0x0025)
#define SL_STATUS_WIFI_UNKNOWN_INTERFACE ((sl_status_t)0x0B02)

// The Wi-Fi firmware's own results.
// A scan cannot start now (another scan or a join is under way).
#define SL_STATUS_SI91X_SCAN_NOT_POSSIBLE ((sl_status_t)0x10002)
// No access point with that name (and a matching security mode) answers.
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)
// The access point refused the credentials.
#define SL_STATUS_SI91X_AUTHENTICATION_FAILED ((sl_status_t)0x10008)
// The key exchange with the access point did not complete.
#define SL_STATUS_SI91X_KEY_EXCHANGE_FAILED ((sl_status_t)0x10028)
