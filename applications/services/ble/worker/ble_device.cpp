/*
 * Runs a BLE peripheral as a small state machine that goes from advertising to one connection and
 * back, with two detours that disconnect first, either to stop or to delete the bond. Opening a
 * connection creates its context and receiver; a later parameter update ends by enabling the
 * receiver and notifications. Outgoing values are cut into chunks that fit the negotiated payload,
 * while requests from the central are matched by handle in the service registry. The lock is
 * recursive because operations call one another while holding it. Closing releases the connection
 * and advertises again unless a stop or forget is waiting for it.
 */
#include "applications/services/ble/worker/ble_device.h"

#include <stdlib.h>
#include <string.h>

#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleDevice"

#define BLE_SMP_IO_CAPABILITY_NONE 3u
#define BLE_SMP_MITM 1u
#define BLE_ATT_HEADER_SIZE 3u

// The wait has no timeout, so an acquire that returns anything but Ok fails the check. Nested
// calls by the owning thread succeed, and every acquire needs its own release.
static void ble_device_lock(BleDevice* device) {
    vesk_check(vesk_mutex_acquire(device->lock, VeskWaitForever) == VeskStatusOk);
}

static void ble_device_unlock(BleDevice* device) { vesk_mutex_release(device->lock); }

// The release store pairs with the acquire load in ble_device_get_state: a thread that sees the
// new state without the lock also sees what was written before it. Callers hold the lock, except
// during allocation, when nobody else has the device yet.
static void ble_device_set_state(BleDevice* device, BleDeviceState state) {
    __atomic_store_n(&device->state, state, __ATOMIC_RELEASE);
}

// Reads without the lock, so the answer can be outdated at once. Functions here that choose an
// action by the state hold the lock across both the reading and the action.
BleDeviceState ble_device_get_state(BleDevice* device) {
    vesk_check(device);
    return __atomic_load_n(&device->state, __ATOMIC_ACQUIRE);
}

// Keeps mtu_size and max_payload_size in step under one lock. An MTU of 240 gives a payload of
// 237. The check matters because an MTU of 3 would leave no payload, and 2 would wrap to 65535 in
// the 16-bit field.
void ble_device_set_mtu(BleDevice* device, uint16_t mtu) {
    vesk_check(device && mtu > BLE_ATT_HEADER_SIZE);
    ble_device_lock(device);
    device->mtu_size = mtu;
    device->max_payload_size = (uint16_t)(mtu - BLE_ATT_HEADER_SIZE);
    ble_device_unlock(device);
    VESK_LOG_I(TAG, "MTU size: %u, max payload size: %u", (unsigned)mtu, (unsigned)(mtu - BLE_ATT_HEADER_SIZE));
}

// The value is a snapshot: an MTU exchange or a new connection can change it right after the
// return.
uint16_t ble_device_get_max_payload_size(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    uint16_t size = device->max_payload_size;
    ble_device_unlock(device);
    return size;
}

// Returns a device even when the address setup fails. That failure shows only as the Error state,
// which ble_device_start refuses because it accepts Idle alone.
BleDevice* ble_device_alloc(BleTransmitter* transmitter) {
    vesk_check(transmitter);
    BleDevice* device = (BleDevice*)malloc(sizeof(BleDevice));
    // Must exist before ble_device_set_mtu below, which takes it.
    device->lock = vesk_mutex_alloc(VeskMutexTypeRecursive);
    device->state = BleDeviceStateIdle;
    device->transmitter = transmitter;
    device->base = ble_device_base_alloc(BleDeviceRoleRemote);
    device->registry = ble_service_registry_alloc();
    ble_device_set_mtu(device, BLE_DEVICE_INITIAL_MTU);
    device->security_data = ble_security_alloc();
    // A failed init is not an error: the device goes on without a bond and can be paired later.
    if(!ble_security_init(device->security_data)) VESK_LOG_W(TAG, "Device not paired");
    uint8_t address[6] = {};
    int32_t status = rsi_bt_get_local_device_address(address);
    if(status != RSI_SUCCESS) {
        VESK_LOG_W(TAG, "Get local device address failed = 0x%08lx", (unsigned long)(uint32_t)status);
        ble_device_set_state(device, BleDeviceStateError);
    } else {
        // The local address read from the stack is kept in base and is also set as the random
        // address, so both hold the same six bytes.
        ble_device_base_set_address(device->base, BleDeviceAddressTypeOrigin, address);
        status = rsi_ble_set_random_address_with_value(address);
        if(status != RSI_SUCCESS) {
            VESK_LOG_W(TAG, "Failed to set address: %08lX", (unsigned long)(uint32_t)status);
            ble_device_set_state(device, BleDeviceStateError);
        }
    }
    device->advertise = ble_advertise_alloc();
    return device;
}

bool ble_device_is_paired(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    bool paired = ble_security_pairing_present(device->security_data);
    ble_device_unlock(device);
    return paired;
}

BleSecurityData* ble_device_get_security_data(BleDevice* device) {
    vesk_check(device);
    return device->security_data;
}

// Null while nobody is connected. The pointer is handed out without the lock and dies when the
// connection is released, so it must not be kept across a close.
BleConnectionContext* ble_device_get_connection_context(BleDevice* device) {
    vesk_check(device);
    return device->connection;
}

// The entry added here is what later lets read and write requests turn an attribute handle into a
// service and a characteristic index. The device's lock is not taken.
bool ble_device_register_service(BleDevice* device, BleServiceObject* service) {
    vesk_check(device && service);
    return ble_service_registry_add_service_entry(device->registry, service);
}

void ble_device_format_peer_address(BleDevice* device, char out[BLE_DEVICE_ADDRESS_TEXT_SIZE]) {
    vesk_check(device && out);
    // The lock keeps the peer from being freed during formatting, as it belongs to the connection
    // that the worker may be closing.
    ble_device_lock(device);
    if(device->peer) {
        ble_device_base_format_address(device->peer, BleDeviceAddressTypeOrigin, out);
    } else {
        out[0] = 0;
    }
    ble_device_unlock(device);
}

// ---- advertising

bool ble_device_start_advertise(BleDevice* device) {
    // The current state is not checked here, so callers must make sure that starting makes sense.
    vesk_check(device);
    ble_device_lock(device);
    // The bond and its privacy data are read at each start. A restart is therefore enough to make
    // advertising follow a bond that was just saved or deleted.
    bool paired = ble_security_pairing_present(device->security_data);
    bool started =
        ble_advertise_start(device->advertise, paired, ble_security_get_rpa_data(device->security_data));
    // A failed start leaves the Error state, from which ble_device_start will not begin; closing a
    // connection or stopping resets it to Idle.
    ble_device_set_state(device, started ? BleDeviceStateAdvertising : BleDeviceStateError);
    ble_device_unlock(device);
    return started;
}

// Leaves the state as it is, even on success, so the caller must set the next one or start again.
// True means that no advertising is left to stop: it was stopped now, or a connection exists.
// Other states, Idle included, give false.
bool ble_device_stop_advertise(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    bool stopped = false;
    BleDeviceState state = ble_device_get_state(device);
    if(state == BleDeviceStateAdvertising) {
        int32_t status = ble_advertise_stop(device->advertise);
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Failed to stop advertising: 0x%08lX",
                                             (unsigned long)(uint32_t)status);
        stopped = status == RSI_SUCCESS;
    } else if(state == BleDeviceStateConnected) {
        VESK_LOG_W(TAG, "Skip stop advertising, device is connected");
        stopped = true;
    }
    ble_device_unlock(device);
    return stopped;
}

// Rechecks the state after the attempt instead of using the returned flag; both agree, since the
// start sets Advertising on success and Error otherwise. The nested call takes the lock a second
// time.
bool ble_device_start(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    bool advertising = false;
    if(ble_device_get_state(device) != BleDeviceStateIdle) {
        VESK_LOG_W(TAG, "BLE not in Idle state, skip start");
    } else {
        ble_device_start_advertise(device);
        advertising = ble_device_get_state(device) == BleDeviceStateAdvertising;
    }
    ble_device_unlock(device);
    return advertising;
}

void ble_device_set_name(BleDevice* device, const char* name) {
    vesk_check(device && name);
    ble_device_lock(device);
    bool advertising = ble_device_get_state(device) == BleDeviceStateAdvertising;
    // The name is changed between a stop and a start, so running advertising is rebuilt with it.
    // Both steps stay under one lock, which keeps other lock holders from acting on the gap. In
    // other states only the name is stored.
    if(advertising) ble_device_stop_advertise(device);
    ble_advertise_set_name(device->advertise, name);
    if(advertising) ble_device_start_advertise(device);
    ble_device_unlock(device);
}

// ---- the connection

bool ble_device_connection_open(BleDevice* device, BleDeviceAddressType type, const uint8_t peer_addr[6]) {
    vesk_check(device && peer_addr);
    ble_device_lock(device);
    bool opened = false;
    // A second connection is refused before anything is allocated, so the context and receiver of
    // the existing one are not overwritten.
    if(ble_device_get_state(device) == BleDeviceStateConnected) {
        VESK_LOG_W(TAG, "Already connected with remote");
    } else {
        BleConnectionContext* connection = ble_connection_alloc(peer_addr);
        ble_device_base_set_address(connection->peer, type, peer_addr);
        device->connection = connection;
        device->receiver = ble_receiver_alloc(peer_addr);
        // Only borrowed: the connection frees it, so this pointer has to be cleared together with
        // device->connection.
        device->peer = connection->peer;
        // Until the central exchanges the MTU, the connection has the ATT default.
        device->mtu_size = BLE_DEVICE_DEFAULT_ATT_MTU;
        // The default MTU of 23 leaves 20 bytes per chunk, replacing the larger size kept from
        // allocation or an earlier connection.
        device->max_payload_size = BLE_DEVICE_DEFAULT_ATT_MTU - BLE_ATT_HEADER_SIZE;
        // Set last, so that whoever reads Connected without the lock finds the context, receiver
        // and sizes already in place.
        ble_device_set_state(device, BleDeviceStateConnected);
        opened = true;
    }
    ble_device_unlock(device);
    return opened;
}

// Everything of the connection goes; the state is the caller's.
static void ble_device_release_connection(BleDevice* device) {
    // Callers hold the lock. Connection, peer and receiver end up null together, which is what
    // other functions test before using them.
    ble_transmitter_reset(device->transmitter);
    ble_connection_free(device->connection);
    device->connection = nullptr;
    device->peer = nullptr;
    if(device->receiver) ble_receiver_free(device->receiver);
    device->receiver = nullptr;
    // An update still running will not report to its caller any more. Leaving the callback set
    // would also make ble_device_connection_update skip the update of the next connection.
    device->update_done_cb = nullptr;
    device->update_done_context = nullptr;
}

// Outside the device's lock: the service thread takes that lock while it holds a service lock.
static void ble_device_forget_subscriptions(BleDevice* device) { ble_service_registry_reset_cccds(device->registry); }

bool ble_device_connection_close(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    BleDeviceState state = ble_device_get_state(device);
    bool result;
    if(state == BleDeviceStateIdle) {
        VESK_LOG_W(TAG, "Already disconnected");
        result = false;
    } else {
        ble_device_release_connection(device);
        // These two states are kept on purpose: the Disconnected handler reads them after this
        // call to decide whether to finish the stop or the forget. Advertising must not restart
        // before that.
        if(state == BleDeviceStateStopping || state == BleDeviceStateForgetting) {
            result = true;
        } else {
            // From Connected this only logs and returns true. From Advertising it ends the running
            // advertising before the state is reset.
            ble_device_stop_advertise(device);
            // Needed before ble_device_start, which refuses any state but Idle.
            ble_device_set_state(device, BleDeviceStateIdle);
            result = ble_device_start(device);
        }
    }
    ble_device_unlock(device);
    if(state != BleDeviceStateIdle) ble_device_forget_subscriptions(device);
    return result;
}

void ble_device_connection_update(BleDevice* device, VeskEventLoop* loop, BleConnectionUpdateDone done_cb,
                                  void* context) {
    vesk_check(device && loop);
    ble_device_lock(device);
    BleConnectionContext* connection = device->connection;
    // A callback still set means an update is running. The timer pointer also counts, because
    // ble_device_connection_update_done clears the callback but not the timer.
    if(!connection || device->update_done_cb || connection->update_param_timer) {
        // One update per connection: a later encryption of the same link changes nothing.
        VESK_LOG_I(TAG, "Connection update already done or running, skip");
    } else {
        // Stored before the start, so the completion finds them however soon it runs.
        device->update_done_cb = done_cb;
        device->update_done_context = context;
        ble_connection_start_update_parameters(connection, loop, ble_device_connection_update_done, device);
    }
    ble_device_unlock(device);
}

// Completion of the parameter update, with the device as context. It enables the receiver, which
// also lifts the block on indications in ble_device_send_data, and then notifications.
void ble_device_connection_update_done(void* context) {
    BleDevice* device = (BleDevice*)context;
    ble_device_lock(device);
    if(device->receiver) ble_receiver_enable(device->receiver);
    ble_transmitter_enable_notifications(device->transmitter);
    // The callback is copied and cleared under the lock but called after the unlock, so it runs
    // once and can take other locks or call the device without holding this one.
    BleConnectionUpdateDone done = device->update_done_cb;
    void* done_context = device->update_done_context;
    device->update_done_cb = nullptr;
    device->update_done_context = nullptr;
    ble_device_unlock(device);
    if(done) done(done_context);
}

// Only asks for the disconnect; the connection is released later, when the Disconnected event
// arrives. With nothing connected the result is true unless the device is in Error.
bool ble_device_disconnect(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    bool result;
    BleDeviceState state = ble_device_get_state(device);
    if(state != BleDeviceStateConnected || !device->peer) {
        result = state != BleDeviceStateError;
    } else {
        int32_t status = rsi_ble_disconnect((int8_t*)ble_device_base_get_address(device->peer, BleDeviceAddressTypeOrigin));
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Failed to disconnect, error code : 0x%08lx",
                                             (unsigned long)(uint32_t)status);
        result = status == RSI_SUCCESS;
    }
    ble_device_unlock(device);
    return result;
}

bool ble_device_stop(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    bool stopped = true;
    // Also the second pass of a stop: after the disconnect the state is Stopping, so the device
    // becomes Idle here and true is returned.
    if(ble_device_get_state(device) != BleDeviceStateConnected) {
        ble_device_stop_advertise(device);
        ble_device_set_state(device, BleDeviceStateIdle);
    } else if(ble_device_disconnect(device)) {
        // The false result tells the caller to wait: the Disconnected event leads to another call,
        // which finishes the stop.
        ble_device_set_state(device, BleDeviceStateStopping);
        stopped = false;
    } else {
        // The network processor knows no such connection any more: its Disconnected event, if
        // one is on the way, finds the worker gone. The device stops here rather than never.
        ble_device_release_connection(device);
        ble_device_set_state(device, BleDeviceStateIdle);
        ble_device_unlock(device);
        ble_device_forget_subscriptions(device);
        return true;
    }
    ble_device_unlock(device);
    return stopped;
}

// Runs twice when a central is connected. The first pass requests the disconnect and returns false
// in Forgetting; the second, after the Disconnected event, deletes the bond.
bool ble_device_forget_paired(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    BleDeviceState state = ble_device_get_state(device);
    // If the disconnect request fails, the code falls through and deletes the bond at once, with
    // the state still Connected and no new advertising.
    if(state == BleDeviceStateConnected && ble_device_disconnect(device)) {
        VESK_LOG_I(TAG, "Disconnect before forget");
        ble_device_set_state(device, BleDeviceStateForgetting);
        ble_device_unlock(device);
        return false;
    }
    // In Forgetting nothing is advertising, so the stop below does nothing, but the start is still
    // needed because the close skipped it.
    bool readvertise = state == BleDeviceStateAdvertising || state == BleDeviceStateForgetting;
    if(readvertise) ble_device_stop_advertise(device);
    ble_security_rpa_disable(device->security_data);
    bool deleted = ble_security_delete_data(device->security_data);
    // Comes after the deletion, so advertising starts with the unpaired setting. It also moves the
    // state out of Forgetting, which the command handler checks.
    if(readvertise) ble_device_start_advertise(device);
    if(deleted) VESK_LOG_I(TAG, "Security data removed");
    ble_device_unlock(device);
    return deleted;
}

// ---- pairing

static uint8_t* ble_device_peer_address(BleDevice* device) {
    return (uint8_t*)ble_device_base_get_address(device->peer, BleDeviceAddressTypeOrigin);
}

// Answers the central's request for the long-term key. True means only that the reply was accepted
// for sending; it does not say whether a key was in it.
bool ble_device_send_encryption_response(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    bool sent = false;
    if(device->peer) {
        const rsi_bt_event_encryption_enabled_t* ltk = ble_security_get_pairing_data(device->security_data);
        int32_t status;
        if(ble_security_pairing_present(device->security_data)) {
            // Bit 0 is always set, the enabled bits are merged in and sc_enable moves to bit 7.
            // With enabled 1 and sc_enable 1 the result is 0x81; with sc_enable 0 it is 0x01.
            uint8_t type = (uint8_t)(1u | ltk->enabled | ((unsigned)ltk->sc_enable << 7));
            status = rsi_ble_ltk_req_reply(ble_device_peer_address(device), type, ltk->localltk);
        } else {
            VESK_LOG_I(TAG, "Not paired device");
            // Without a bond the request is still answered, with type 0 and no key, so that the
            // central does not wait.
            status = rsi_ble_ltk_req_reply(ble_device_peer_address(device), 0, nullptr);
        }
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Encryption response failed: %08lX", (unsigned long)(uint32_t)status);
        sent = status == RSI_SUCCESS;
    }
    ble_device_unlock(device);
    return sent;
}

void ble_device_request_pairing(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    if(device->peer) {
        VESK_LOG_I(TAG, "Request pairing...");
        int32_t status =
            rsi_ble_smp_pair_request(ble_device_peer_address(device), BLE_SMP_IO_CAPABILITY_NONE, BLE_SMP_MITM);
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Request pairing failed: %08lX", (unsigned long)(uint32_t)status);
    }
    ble_device_unlock(device);
}

void ble_device_response_pairing_capabilities(BleDevice* device) {
    vesk_check(device);
    ble_device_lock(device);
    if(device->peer) {
        int32_t status =
            rsi_ble_smp_pair_response(ble_device_peer_address(device), BLE_SMP_IO_CAPABILITY_NONE, BLE_SMP_MITM);
        if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Failed to send pairing capabilities: %lX",
                                             (unsigned long)(uint32_t)status);
    }
    ble_device_unlock(device);
}

// A record is stored only when no bond exists. On a reconnect of a paired central the event
// arrives again, and the saved keys must stay as they are.
void ble_device_handle_encryption_start(BleDevice* device, const rsi_bt_event_encryption_enabled_t* record) {
    vesk_check(device && record);
    ble_device_lock(device);
    if(ble_security_pairing_present(device->security_data)) {
        VESK_LOG_I(TAG, "Encryption start with previously paired device");
    } else {
        ble_security_set_pairing_data(device->security_data, record);
        if(ble_security_save_data(device->security_data)) {
            VESK_LOG_I(TAG, "Security data saved");
        } else {
            // The record stays set in memory after a failed save; only the stored copy is lacking.
            VESK_LOG_W(TAG, "Failed to save Security");
        }
    }
    ble_device_unlock(device);
}

void ble_device_handle_security_keys(BleDevice* device, const rsi_bt_event_le_security_keys_t* keys) {
    vesk_check(device && keys);
    ble_device_lock(device);
    ble_security_set_rpa_data(device->security_data, keys);
    // The keys are set first because enabling works on the same security data, and they are saved
    // only when enabling succeeds.
    if(ble_security_rpa_enable(device->security_data)) {
        if(ble_security_save_data(device->security_data)) {
            VESK_LOG_I(TAG, "RPA keys saved");
        } else {
            VESK_LOG_W(TAG, "Failed to save Security");
        }
    }
    ble_device_unlock(device);
}

// ---- data

void ble_device_send_data(BleDevice* device, uint16_t handle, size_t data_size, const uint8_t* data,
                          uint8_t cccd_value) {
    vesk_check(device && (data || data_size == 0));
    // What the chunks need is copied under the lock; the sending itself may wait for the worker.
    ble_device_lock(device);
    bool connected = ble_device_get_state(device) == BleDeviceStateConnected && device->peer;
    uint8_t address[6] = {};
    // Copied because the peer belongs to the connection, which may be freed once the lock is
    // released.
    if(connected) memcpy(address, ble_device_peer_address(device), sizeof(address));
    size_t chunk_size = device->max_payload_size;
    bool settled = device->receiver && __atomic_load_n(&device->receiver->enabled, __ATOMIC_ACQUIRE);
    ble_device_unlock(device);
    // A chunk size of 0 would never advance the offset, and the loop below would not end.
    if(!connected || chunk_size == 0) return;
    // Only indications are held back here; a notification passes on to the transmitter.
    if((cccd_value & BLE_CCCD_INDICATE) && !settled) {
        // Indications wait for the central's confirmation; before the link is encrypted and
        // settled nothing is pushed to it.
        VESK_LOG_W(TAG, "[%04X] - connection not settled, indication dropped", handle);
        return;
    }
    size_t offset = 0;
    // The body runs at least once, so an empty value still goes out as one chunk of size 0. With
    // 50 bytes and a chunk size of 20 the chunks are 20, 20 and 10.
    do {
        size_t size = data_size - offset < chunk_size ? data_size - offset : chunk_size;
        if(!ble_transmitter_send_chunk(device->transmitter, address, handle, size, data + offset, cccd_value)) {
            VESK_LOG_W(TAG, "[%04X] - Tx terminated!", handle);
            // The rest is dropped after a failed chunk; the ones already sent are not taken back.
            return;
        }
        offset += size;
    } while(offset < data_size);
}

void ble_device_receive_confirm(BleDevice* device, uint16_t handle, uint8_t cccd_value) {
    vesk_check(device);
    ble_device_lock(device);
    // A confirmation can come from the service thread after the link has gone. The check and the
    // call share one lock, so the receiver cannot be freed in between.
    if(ble_device_get_state(device) == BleDeviceStateConnected && device->receiver) {
        ble_receiver_transfer_confirm(device->receiver, handle, cccd_value);
    }
    ble_device_unlock(device);
}

bool ble_device_process_write_request(BleDevice* device, const uint8_t* address, uint16_t handle, size_t data_size,
                                      const uint8_t* data) {
    vesk_check(device && address);
    (void)address;
    BleServiceRegistryEntry entry;
    // The entry gives both the service and the index of the characteristic that owns the handle; a
    // handle nobody registered is rejected.
    if(!ble_service_registry_get_service_entry(device->registry, handle, &entry)) {
        VESK_LOG_W(TAG, "Not found: %04X", handle);
        return false;
    }
    // The receiver belongs to this thread's connection: no lock, as the write may wait for the
    // previous one, which the service thread confirms.
    if(!device->receiver) return false;
    return ble_receiver_process_write_request(device->receiver, entry.service, entry.char_index, handle, data_size,
                                              data);
}

bool ble_device_process_read_request(BleDevice* device, const uint8_t* address, uint8_t read_type, uint16_t handle,
                                     uint16_t offset) {
    vesk_check(device && address);
    BleServiceRegistryEntry entry;
    if(!ble_service_registry_get_service_entry(device->registry, handle, &entry)) return false;
    BleServiceObject* service = entry.service;
    BleCharacteristicObject* characteristic = ble_service_get_characteristic(service, entry.char_index);
    // The service lock is held until the response call returns, because value points into the
    // characteristic's own data. Each return after this point must release it.
    if(!characteristic || !ble_service_lock(service)) return false;
    uint8_t peer[6];
    memcpy(peer, address, sizeof(peer));
    // A CCCD is two bytes with the low one first, so a value of 2 is sent as 02 00.
    uint8_t cccd[2] = {ble_characteristic_get_cccd_value(characteristic), 0};
    const uint8_t* value;
    size_t size;
    if(ble_characteristic_is_cccd_handle(characteristic, handle)) {
        value = cccd;
        size = sizeof(cccd);
    } else {
        value = ble_characteristic_get_data(characteristic);
        size = ble_characteristic_get_data_size(characteristic);
    }
    // Past the end the answer is empty: the central is not left waiting.
    if(offset > size) VESK_LOG_W(TAG, "Wrong offset");
    // Clamping keeps the pointer and the length within the value. For 30 bytes, offset 22 gives
    // start 22 and 8 bytes left, while offset 40 gives start 30 and 0 bytes.
    size_t start = offset < size ? offset : size;
    int32_t status = rsi_ble_gatt_read_response(peer, read_type, handle, offset, (uint16_t)(size - start),
                                                value ? (uint8_t*)value + start : nullptr);
    if(status != RSI_SUCCESS) VESK_LOG_W(TAG, "Read response failed status: %08lX", (unsigned long)(uint32_t)status);
    ble_service_unlock(service);
    return status == RSI_SUCCESS;
}
