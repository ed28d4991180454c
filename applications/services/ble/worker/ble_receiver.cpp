/*
 * Lets one write of the central through at a time and answers it when its outcome is known.
 * ble_receiver_process_write_request takes the semaphore and, for a forwarded write, returns still
 * holding it; ble_receiver_transfer_confirm later answers and releases it. Until
 * ble_receiver_enable is called, such an answer is stored instead of sent.
 */
#include "applications/services/ble/worker/ble_receiver.h"

#include <stdlib.h>
#include <string.h>

#include "rsi_ble_apis.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleReceiver"

#define BLE_RECEIVER_WRITE_TIMEOUT_MS 10000u

BleReceiverContext* ble_receiver_alloc(const uint8_t peer_addr[6]) {
    vesk_check(peer_addr);
    BleReceiverContext* receiver = (BleReceiverContext*)malloc(sizeof(BleReceiverContext));
    // Starts available with a maximum of one, so the first write passes at once.
    receiver->receive_sem = vesk_semaphore_alloc(1, 1);
    memcpy(receiver->peer_addr, peer_addr, sizeof(receiver->peer_addr));
    return receiver;
}

void ble_receiver_free(BleReceiverContext* receiver) {
    vesk_check(receiver);
    vesk_semaphore_free(receiver->receive_sem);
    free(receiver);
}

static void ble_receiver_write_response(BleReceiverContext* receiver) {
    int32_t status = rsi_ble_gatt_write_response(receiver->peer_addr, 0);
    if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Write request confirm fail %08lX", (unsigned long)(uint32_t)status);
}

static void ble_receiver_finish(BleReceiverContext* receiver) {
    // The pending fields are cleared before the release; afterwards the next write may already
    // have stored its own handle, which would be wiped.
    __atomic_store_n(&receiver->rx_pending_handle, 0, __ATOMIC_RELEASE);
    receiver->rx_pending_confirm = false;
    receiver->rx_pending_cccd = 0;
    vesk_semaphore_release(receiver->receive_sem);
}

static void ble_receiver_confirm(BleReceiverContext* receiver, uint8_t cccd_value) {
    // Bit 1 of the configuration value means indications: 2 and 3 take this branch, 0 and 1 get a
    // write response. A failed send is only logged, and the slot is freed regardless.
    if(cccd_value & 0x02u) {
        int32_t status = rsi_ble_indicate_confirm(receiver->peer_addr);
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Indicate request confirm fail %08lX",
                                             (unsigned long)(uint32_t)status);
    } else {
        ble_receiver_write_response(receiver);
    }
    ble_receiver_finish(receiver);
}

void ble_receiver_enable(BleReceiverContext* receiver) {
    vesk_check(receiver);
    __atomic_store_n(&receiver->enabled, true, __ATOMIC_RELEASE);
    VESK_LOG_I(TAG, "Enabled");
    if(receiver->rx_pending_confirm) ble_receiver_confirm(receiver, receiver->rx_pending_cccd);
}

bool ble_receiver_process_write_request(BleReceiverContext* receiver, BleServiceObject* service, uint16_t char_index,
                                        uint16_t handle, size_t data_size, const uint8_t* data) {
    vesk_check(receiver && service);
    // Blocks the caller for up to 10 s while an earlier write is unconfirmed. On timeout the
    // semaphore was not taken, so the earlier write's state stays untouched.
    if(vesk_semaphore_acquire(receiver->receive_sem, BLE_RECEIVER_WRITE_TIMEOUT_MS) != VeskStatusOk) {
        VESK_LOG_W(TAG, "receive_sem timeout!");
        return false;
    }
    // Pending before the host can see the value: its answer may come back at once.
    __atomic_store_n(&receiver->rx_pending_handle, handle, __ATOMIC_RELEASE);
    switch(ble_service_write_char_data_or_cccd_by_handle(service, char_index, handle, data, data_size)) {
    case BleServiceWriteConfirmNow:
        ble_receiver_write_response(receiver);
        ble_receiver_finish(receiver);
        return true;
    case BleServiceWriteForwarded:
        return true;
    default:
        ble_receiver_finish(receiver);
        return false;
    }
}

void ble_receiver_transfer_confirm(BleReceiverContext* receiver, uint16_t handle, uint8_t cccd_value) {
    vesk_check(receiver);
    uint16_t pending = __atomic_load_n(&receiver->rx_pending_handle, __ATOMIC_ACQUIRE);
    // Without the zero test, an answer for handle 0 would match an idle receiver and release a
    // semaphore nobody holds.
    if(pending == 0 || pending != handle) {
        // An answer for a write of an earlier connection, or for none: nothing waits on it.
        VESK_LOG_W(TAG, "Confirm of %04X, but %04X is pending: ignored", handle, pending);
        return;
    }
    if(!__atomic_load_n(&receiver->enabled, __ATOMIC_ACQUIRE)) {
        receiver->rx_pending_cccd = cccd_value;
        receiver->rx_pending_confirm = true;
        return;
    }
    ble_receiver_confirm(receiver, cccd_value);
}
