// Values shared by the network processor's Bluetooth operations: their status codes.
//
// Every operation returns 0 on success. Errors of the radio controller are reported as 0x4E00
// plus the Bluetooth error code; errors of the NWP's BLE host as 0x4A00 plus the ATT error code
// or as one of the codes below.
#pragma once

#define RSI_SUCCESS 0

// rsi_ble_notify_value: no notification buffer is free; the NWP announces free buffers through
// the more-data-request event.
#define RSI_ERROR_BLE_DEV_BUF_FULL (-31)
// rsi_ble_indicate_value: an earlier indication still waits for the central's confirmation;
// repeat the call later.
#define RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS (-39)
// An argument is missing or outside its range.
#define RSI_ERROR_INVALID_PARAM (-2)
// The NWP has not been started (or was reset).
#define RSI_ERROR_NOT_INITIALIZED (-4)

// Controller errors (0x4E00 + the Bluetooth error code).
#define RSI_BT_ERROR_UNKNOWN_CONNECTION 0x4E02
#define RSI_BT_ERROR_MEMORY_CAPACITY_EXCEEDED 0x4E07
#define RSI_BT_ERROR_COMMAND_DISALLOWED 0x4E0C
#define RSI_BT_ERROR_UNSUPPORTED_REMOTE_FEATURE 0x4E1A
#define RSI_BT_ERROR_INVALID_PARAMETERS 0x4E12

// BLE host errors.
#define RSI_BLE_ERROR_INVALID_HANDLE 0x4A01          // no such attribute or service
#define RSI_BLE_ERROR_NO_REQUEST_PENDING 0x4A0E      // nothing to answer
#define RSI_BLE_ERROR_VALUE_TOO_LONG 0x4A0D          // longer than the connection's MTU allows
#define RSI_BLE_ERROR_DATABASE_FULL 0x4A11           // no room for another service or attribute
#define RSI_BLE_ERROR_PAIRING_NOT_EXPECTED 0x4A12    // no pairing request to answer
#define RSI_BLE_ERROR_ATT_TIMEOUT 0x4A0F             // the central did not answer within 30 s

// The status of rsi_ble_smp_on_failed: 0x4B00 + the SMP reason code (0x4B08 for a time-out).
#define RSI_BLE_SMP_FAILURE_BASE 0x4B00
