/*
 * Brings a new connection to its working parameters through a small state machine and holds the
 * addresses and features of the peer. ble_connection_start_update_parameters works out which
 * status bits to expect from the peer's features and makes the first run at once; a one-shot timer
 * makes the later ones. Each run sends at most one request. The PHY and data length bits are set
 * when the setters receive the network processor's reports, the buffering bit as soon as its
 * command succeeds. The update ends when the current bits equal the expected ones or the runs are
 * used up, and the done callback follows in both cases.
 */
#include "applications/services/ble/worker/ble_connection.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rsi_ble_apis.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleConnection"

#define BLE_DATA_LENGTH_OCTETS 251u
#define BLE_DATA_LENGTH_TIME_US 17040u
#define BLE_NWP_BUFFER_MODE 1u
#define BLE_NWP_BUFFER_COUNT 10u

// ---- address holders

BleDeviceBase* ble_device_base_alloc(BleDeviceRole role) {
    vesk_check(role < BleDeviceRoleCount);
    BleDeviceBase* base = (BleDeviceBase*)malloc(sizeof(BleDeviceBase));
    base->role = role;
    return base;
}

void ble_device_base_free(BleDeviceBase* base) { free(base); }

// Also makes `type` the current address type; the address stored for the other type is kept.
void ble_device_base_set_address(BleDeviceBase* base, BleDeviceAddressType type, const uint8_t address[6]) {
    vesk_check(base && address);
    vesk_check(type == BleDeviceAddressTypeOrigin || type == BleDeviceAddressTypeResolvable);
    base->addr_type = type;
    memcpy(type == BleDeviceAddressTypeOrigin ? base->dev_addr : base->resolvable_addr, address, 6);
}

// Returns a pointer into `base`, valid only as long as `base` is. Every type but resolvable yields
// the origin address.
const uint8_t* ble_device_base_get_address(BleDeviceBase* base, BleDeviceAddressType type) {
    vesk_check(base);
    return type == BleDeviceAddressTypeResolvable ? base->resolvable_addr : base->dev_addr;
}

void ble_device_base_format_address(BleDeviceBase* base, BleDeviceAddressType type,
                                    char out[BLE_DEVICE_ADDRESS_TEXT_SIZE]) {
    vesk_check(base && out);
    const uint8_t* a = ble_device_base_get_address(base, type);
    // Bytes are stored least significant first, so they print from index 5 down: 01 02 03 04 05 06
    // gives "06:05:04:03:02:01".
    snprintf(out, BLE_DEVICE_ADDRESS_TEXT_SIZE, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
}

bool ble_device_base_has_feature(BleDeviceBase* base, uint32_t bit) {
    vesk_check(base && bit < 64);
    // Bit 8, the 2M PHY, is bit 0 of features[1]; bit 5, the data length extension, is bit 5 of
    // features[0].
    return (base->features[bit / 8] >> (bit % 8)) & 1u;
}

// ---- the connection

BleConnectionContext* ble_connection_alloc(const uint8_t peer_addr[6]) {
    BleConnectionContext* connection = (BleConnectionContext*)malloc(sizeof(BleConnectionContext));
    connection->peer = ble_device_base_alloc(BleDeviceRoleCentral);
    ble_device_base_set_address(connection->peer, BleDeviceAddressTypeOrigin, peer_addr);
    connection->TxPhy = BlePhyLe1M;
    connection->RxPhy = BlePhyLe1M;
    return connection;
}

void ble_connection_free(BleConnectionContext* connection) {
    if(!connection) return;
    // The timer goes first because its callback works on this connection.
    if(connection->update_param_timer) vesk_event_loop_timer_free(connection->update_param_timer);
    ble_device_base_free(connection->peer);
    free(connection);
}

bool ble_connection_update_pending(BleConnectionContext* connection) {
    vesk_check(connection);
    // The callback pointer doubles as the pending flag, so an update started without a callback
    // never counts as pending.
    return connection->done_cb != nullptr;
}

void ble_connection_set_phy(BleConnectionContext* connection, uint8_t tx_phy, uint8_t rx_phy) {
    vesk_check(connection);
    connection->TxPhy = tx_phy;
    connection->RxPhy = rx_phy;
    VESK_LOG_I(TAG, "PHY set done");
    // Only the transmit PHY decides the done bit. A report without 2M leaves the bit clear, so the
    // PHY step asks again when its turn comes round.
    if(tx_phy & BlePhyLe2M) connection->current_status |= BleConnectionUpdateStatusPhy2mUpdateDone;
}

void ble_connection_set_data_length(BleConnectionContext* connection, const BleConnectionDataLength* length) {
    vesk_check(connection && length);
    connection->data_length_params = *length;
    VESK_LOG_I(TAG, "Length set done");
    connection->current_status |= BleConnectionUpdateStatusLengthUpdateDone;
}

void ble_connection_set_timings(BleConnectionContext* connection, const BleConnectionTimings* timings) {
    vesk_check(connection && timings);
    connection->timings = *timings;
}

static int8_t* ble_connection_peer(BleConnectionContext* connection) {
    return (int8_t*)ble_device_base_get_address(connection->peer, BleDeviceAddressTypeOrigin);
}

// Each step returns whether it asked the network processor for something (or was refused);
// a step with nothing to do hands over to the next one in the same run.
static bool ble_connection_update_phy(BleConnectionContext* connection) {
    bool acted = false;
    if(!ble_device_base_has_feature(connection->peer, BLE_FEATURE_LE_2M_PHY)) {
        VESK_LOG_W(TAG, "2MPhy not supported, skip");
    } else if(connection->current_status & BleConnectionUpdateStatusPhy2mUpdateDone) {
        VESK_LOG_I(TAG, "2MPhy already, skip");
    } else {
        acted = true;
        int32_t status = rsi_ble_setphy(ble_connection_peer(connection), 2, 2, 0);
        if(status != RSI_SUCCESS) {
            VESK_LOG_W(TAG, "Failed to set phy, error code : 0x%08lx", (unsigned long)(uint32_t)status);
            // Returning before the command advances makes the next run repeat this step.
            return true;
        }
    }
    // Moves on once the request is accepted, without waiting for the report; if that never comes,
    // the cycle returns here.
    connection->next_update_command = BleConnectionCommandUpdateDataLength;
    return acted;
}

static bool ble_connection_update_data_length(BleConnectionContext* connection) {
    bool acted = false;
    if(!ble_device_base_has_feature(connection->peer, BLE_FEATURE_DATA_LENGTH_EXTENSION)) {
        // Nothing to do: the central keeps short packets.
    } else if(connection->current_status & BleConnectionUpdateStatusLengthUpdateDone) {
        VESK_LOG_I(TAG, "Length already set, skip");
    } else {
        acted = true;
        // 251 bytes is the largest link layer payload LE allows, and 17040 microseconds the
        // longest transmit time.
        int32_t status = rsi_ble_set_data_len((uint8_t*)ble_connection_peer(connection), BLE_DATA_LENGTH_OCTETS,
                                              BLE_DATA_LENGTH_TIME_US);
        if(status != RSI_SUCCESS) {
            VESK_LOG_W(TAG, "\n Set data length cmd failed with error code = %lx \n", (unsigned long)(uint32_t)status);
            return true;
        }
    }
    connection->next_update_command = BleConnectionCommandEnableNwpDLE;
    return acted;
}

static bool ble_connection_enable_nwp_dle(BleConnectionContext* connection) {
    bool acted = false;
    if(connection->current_status & BleConnectionUpdateStatusDleDone) {
        VESK_LOG_I(TAG, "Dle already set, goto start");
    } else {
        acted = true;
        int32_t status = rsi_ble_set_wo_resp_notify_buf_info((uint8_t*)ble_connection_peer(connection),
                                                             BLE_NWP_BUFFER_MODE, BLE_NWP_BUFFER_COUNT);
        if(status != RSI_SUCCESS) {
            VESK_LOG_W(TAG, "Failed to set the buffer configuration mode, error: 0x%08lx",
                       (unsigned long)(uint32_t)status);
            return true;
        }
        VESK_LOG_I(TAG, "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
                   (int)BLE_NWP_BUFFER_MODE, (int)BLE_NWP_BUFFER_COUNT);
        // Set here because success of the command is the confirmation; the other two bits wait for
        // a report.
        connection->current_status |= BleConnectionUpdateStatusDleDone;
    }
    // Back to the first step, so that a PHY or length request still unconfirmed is sent again.
    connection->next_update_command = BleConnectionCommandUpdatePhy;
    return acted;
}

static void ble_connection_finish_update(BleConnectionContext* connection) {
    BleConnectionUpdateDone done = connection->done_cb;
    void* context = connection->done_ctx;
    // Cleared before the call, so the update no longer counts as pending inside `done` and cannot
    // report twice. The connection is not touched after `done` returns.
    connection->done_cb = nullptr;
    connection->done_ctx = nullptr;
    if(done) done(context);
}

// With both features the expected bits are 7: run 1 asks for the PHY, run 2 for the data length,
// run 3 sets up buffering and finishes if both reports have arrived. With neither feature only 4
// is expected, and run 1 skips two steps, sets up buffering and finishes.
static void connection_update_callback(void* context) {
    BleConnectionContext* connection = (BleConnectionContext*)context;
    VESK_LOG_I(TAG, "%s", "connection_update_callback");
    // One step that acts per run; the steps a central does not need cost no run.
    bool acted = false;
    // The bound lets each step be tried once per run, so the loop ends even if all of them skip.
    for(uint32_t step = 0; step < BleConnectionCommandCount && !acted; step++) {
        switch(connection->next_update_command) {
        case BleConnectionCommandUpdatePhy:
            acted = ble_connection_update_phy(connection);
            break;
        case BleConnectionCommandUpdateDataLength:
            acted = ble_connection_update_data_length(connection);
            break;
        default:
            acted = ble_connection_enable_nwp_dle(connection);
            break;
        }
        // Reports may arrive between runs, so a skipped step can already find everything
        // confirmed.
        if(connection->current_status == connection->expected_status) break;
    }
    if(connection->current_status == connection->expected_status) {
        ble_connection_finish_update(connection);
        return;
    }
    connection->update_param_retry_count++;
    // The tenth unfinished run gives up, after nine waits or about 4.5 seconds. The callback gets
    // no sign of this; only the status fields show which steps are lacking.
    if(connection->update_param_retry_count >= BLE_CONNECTION_UPDATE_MAX_RUNS) {
        VESK_LOG_W(TAG, "Max retry count exceeded");
        ble_connection_finish_update(connection);
        return;
    }
    // The timer fires once, so every unfinished run has to arm it again. The wait also gives the
    // reports time to arrive.
    vesk_event_loop_timer_start(connection->update_param_timer, BLE_CONNECTION_UPDATE_RETRY_MS);
}

void ble_connection_start_update_parameters(BleConnectionContext* connection, VeskEventLoop* loop,
                                            BleConnectionUpdateDone done_cb, void* context) {
    vesk_check(connection && loop);
    // The timer stays until the connection is freed and so marks that an update was started. A
    // second call returns here, and its callback is neither stored nor run.
    if(connection->update_param_timer) return;
    connection->update_param_timer =
        vesk_event_loop_timer_alloc(loop, connection_update_callback, VeskEventLoopTimerTypeOnce, connection);
    connection->next_update_command = BleConnectionCommandUpdatePhy;
    // The peer's features must be filled in before this point, as the expected bits are worked out
    // only once.
    connection->expected_status = BleConnectionUpdateStatusDleDone;
    if(ble_device_base_has_feature(connection->peer, BLE_FEATURE_LE_2M_PHY))
        connection->expected_status |= BleConnectionUpdateStatusPhy2mUpdateDone;
    if(ble_device_base_has_feature(connection->peer, BLE_FEATURE_DATA_LENGTH_EXTENSION))
        connection->expected_status |= BleConnectionUpdateStatusLengthUpdateDone;
    connection->done_cb = done_cb;
    connection->done_ctx = context;
    // Runs in the caller's context, so all fields must be set by now and `done_cb` may run before
    // this function returns.
    connection_update_callback(connection);
}
