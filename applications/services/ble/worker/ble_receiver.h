// The central's writes on their way to the host: one write at a time is pending until the host
// has acknowledged it; only then is the central's write confirmed (worker thread takes, the BLE
// service thread confirms).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/service/ble_service.h"
#include "vesk/core/vesk_semaphore.h"

typedef struct {
    VeskSemaphore* receive_sem;  // taken by a write until it is confirmed
    uint16_t rx_pending_handle;  // the write awaiting confirmation, 0 if none
    uint8_t rx_pending_cccd;     // the configuration value for a confirmation that had to wait
    bool rx_pending_confirm;     // the host has acknowledged; the confirmation waits for enable
    uint8_t peer_addr[6];
    bool enabled;  // confirmations may go out (the connection is settled)
} BleReceiverContext;

BleReceiverContext* ble_receiver_alloc(const uint8_t peer_addr[6]);
void ble_receiver_free(BleReceiverContext* receiver);
void ble_receiver_enable(BleReceiverContext* receiver);
// A central's write of `data` to `handle` of characteristic `char_index`: stored and confirmed at
// once (configuration descriptor) or forwarded to the host. False when it was not taken.
bool ble_receiver_process_write_request(BleReceiverContext* receiver, BleServiceObject* service, uint16_t char_index,
                                        uint16_t handle, size_t data_size, const uint8_t* data);
// The host acknowledged the write to `handle`.
void ble_receiver_transfer_confirm(BleReceiverContext* receiver, uint16_t handle, uint8_t cccd_value);
