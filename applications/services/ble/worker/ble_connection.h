// The connection with a central and the address holders of both ends. A new connection is
// brought to its working parameters once it is encrypted: LE 2M PHY and long data packets when
// the central supports them, and the network processor's buffering; the steps are retried
// every 500 ms until each is confirmed, ten runs at most.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"

typedef enum {
    BleDeviceRoleUnknown = 0,
    BleDeviceRoleRemote = 1,   // this device
    BleDeviceRoleCentral = 2,  // the connected central
    BleDeviceRoleCount = 3,
} BleDeviceRole;

typedef enum {
    BleDeviceAddressTypeUnknown = 0,
    BleDeviceAddressTypeOrigin = 1,
    BleDeviceAddressTypeResolvable = 2,
    BleDeviceAddressTypeCount = 3,
} BleDeviceAddressType;

typedef struct {
    BleDeviceRole role;
    BleDeviceAddressType addr_type;
    uint8_t dev_addr[6];         // least significant first
    uint8_t resolvable_addr[6];
    uint8_t features[8];         // the central's LE feature bits
} BleDeviceBase;

// "AA:BB:CC:DD:EE:FF" and its NUL.
#define BLE_DEVICE_ADDRESS_TEXT_SIZE 18u

BleDeviceBase* ble_device_base_alloc(BleDeviceRole role);
void ble_device_base_free(BleDeviceBase* base);
void ble_device_base_set_address(BleDeviceBase* base, BleDeviceAddressType type, const uint8_t address[6]);
const uint8_t* ble_device_base_get_address(BleDeviceBase* base, BleDeviceAddressType type);
// The address of `type`, most significant byte first, in upper-case hexadecimal.
void ble_device_base_format_address(BleDeviceBase* base, BleDeviceAddressType type,
                                    char out[BLE_DEVICE_ADDRESS_TEXT_SIZE]);
bool ble_device_base_has_feature(BleDeviceBase* base, uint32_t bit);

#define BLE_FEATURE_DATA_LENGTH_EXTENSION 5u
#define BLE_FEATURE_LE_2M_PHY 8u

typedef struct {
    uint16_t interval;  // units of 1.25 ms
    uint16_t latency;
    uint16_t timeout;   // units of 10 ms
} BleConnectionTimings;

typedef struct {
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} BleConnectionDataLength;

typedef enum {
    BlePhyLe1M = 1,
    BlePhyLe2M = 2,
    BlePhyLeCoded = 4,
    BlePhyMax = 8,
} BlePhy;

typedef enum {
    BleConnectionUpdateStatusPhy2mUpdateDone = 1,
    BleConnectionUpdateStatusLengthUpdateDone = 2,
    BleConnectionUpdateStatusDleDone = 4,
    BleConnectionUpdateStatusMax = 8,
} BleConnectionUpdateStatus;

typedef enum {
    BleConnectionCommandUpdatePhy = 0,
    BleConnectionCommandUpdateDataLength = 1,
    BleConnectionCommandEnableNwpDLE = 2,
    BleConnectionCommandCount = 3,
} BleConnectionCommand;

typedef void (*BleConnectionUpdateDone)(void* context);

typedef struct {
    BleConnectionTimings timings;
    BleConnectionDataLength data_length_params;
    uint8_t TxPhy;
    uint8_t RxPhy;
    BleDeviceBase* peer;
    uint8_t current_status;   // BleConnectionUpdateStatus bits
    uint8_t expected_status;
    BleConnectionCommand next_update_command;
    uint8_t update_param_retry_count;
    VeskEventLoopTimer* update_param_timer;
    BleConnectionUpdateDone done_cb;
    void* done_ctx;
} BleConnectionContext;

#define BLE_CONNECTION_UPDATE_RETRY_MS 500u
#define BLE_CONNECTION_UPDATE_MAX_RUNS 10u

BleConnectionContext* ble_connection_alloc(const uint8_t peer_addr[6]);
void ble_connection_free(BleConnectionContext* connection);
// Starts the update on `loop` (nothing when this connection has had one); done_cb runs once.
void ble_connection_start_update_parameters(BleConnectionContext* connection, VeskEventLoop* loop,
                                            BleConnectionUpdateDone done_cb, void* context);
bool ble_connection_update_pending(BleConnectionContext* connection);
// What the network processor reported.
void ble_connection_set_phy(BleConnectionContext* connection, uint8_t tx_phy, uint8_t rx_phy);
void ble_connection_set_data_length(BleConnectionContext* connection, const BleConnectionDataLength* length);
void ble_connection_set_timings(BleConnectionContext* connection, const BleConnectionTimings* timings);
