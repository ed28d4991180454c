/*
 * Keeps one value in step between the host and the central by running one exchange at a time. A
 * local change is encoded as a Request with the value and ends when the host's Response is
 * decoded; a host change is decoded from a Request and ends when its empty Response is encoded. A
 * change takes the semaphore before the value is copied in, and the step that ends the exchange
 * gives it back. The state field tells which step is due, and sequence_num counts the finished
 * exchanges.
 */
#include "applications/services/ble/service/ble_characteristic.h"

#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleChar"

// How long a change waits for the exchange of the previous one.
#define BLE_CHARACTERISTIC_LOCK_TIMEOUT_MS 250u

// The config is kept by pointer and must outlive the characteristic. A nonzero initial_data_size
// fixes the capacity now, and the size starts out equal to it: with 20 configured, the size reads
// 20 before any value is set. With 0, the buffer is left to the first change.
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicConfig* config, BleServiceObject* service) {
    vesk_check(config && service);
    BleCharacteristicObject* characteristic = (BleCharacteristicObject*)malloc(sizeof(BleCharacteristicObject));
    characteristic->lock = vesk_semaphore_alloc(1, 1);
    characteristic->state = BleCharacteristicStateInit;
    characteristic->config = config;
    characteristic->service = service;
    if(config->initial_data_size > 0) {
        characteristic->data = (uint8_t*)malloc(config->initial_data_size);
        characteristic->max_data_size = config->initial_data_size;
        characteristic->data_size = config->initial_data_size;
    }
    return characteristic;
}

// A failed release stops the program, because state and lock would no longer agree.
static void ble_characteristic_unlock(BleCharacteristicObject* characteristic) {
    vesk_check(vesk_semaphore_release(characteristic->lock) == VeskStatusOk);
}

// A ModifiedLocal value keeps its lock: it has not been sent yet, and ble_characteristic_encode
// can still send it. Init and Idle hold no lock.
void ble_characteristic_reset(BleCharacteristicObject* characteristic) {
    vesk_check(characteristic);
    // These two states hold the lock of an exchange that will never complete now.
    if(characteristic->state == BleCharacteristicStateModifiedRemote ||
       characteristic->state == BleCharacteristicStateWaitResponse) {
        ble_characteristic_unlock(characteristic);
    }
    characteristic->sequence_num = 0;
}

// Returns the live buffer, not a copy, and takes no lock: a later change overwrites the bytes
// behind the pointer.
const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* characteristic) {
    vesk_check(characteristic);
    return characteristic->data;
}

uint8_t ble_characteristic_get_data_size(BleCharacteristicObject* characteristic) {
    vesk_check(characteristic);
    return characteristic->data_size;
}

// Copies the value in and keeps the lock for the exchange that follows.
static bool ble_characteristic_set_data_common(BleCharacteristicObject* characteristic, size_t size,
                                               const uint8_t* data) {
    // An empty value stops the program here, which is why ble_characteristic_decode turns away
    // empty host values beforehand.
    vesk_check(characteristic && data && size > 0);
    const char* name = characteristic->config->name;
    // Times out if the previous exchange is still open, for example when the host has not yet
    // answered a local change.
    if(vesk_semaphore_acquire(characteristic->lock, BLE_CHARACTERISTIC_LOCK_TIMEOUT_MS) != VeskStatusOk) {
        VESK_LOG_W(TAG, "%s - Lock failed!", name);
        return false;
    }
    // The first value fixes the capacity: after a first value of 4 bytes, 3 bytes are accepted
    // later but 5 are refused. 0xFF is the most that the one-byte max_data_size can record.
    if(!characteristic->data && size <= 0xFF) {
        characteristic->data = (uint8_t*)malloc(size);
        characteristic->max_data_size = (uint8_t)size;
    }
    // Refused before the copy, so the old value and state survive. The lock must go back here,
    // because no exchange will follow to release it.
    if(size > characteristic->max_data_size) {
        VESK_LOG_W(TAG, "%s - Unable to set data, wrong size!", name);
        ble_characteristic_unlock(characteristic);
        return false;
    }
    memcpy(characteristic->data, data, size);
    characteristic->data_size = (uint8_t)size;
    return true;
}

// On success this returns with the lock held. The value reaches the host only through
// ble_characteristic_encode, and the next change has to wait until the host's Response has been
// decoded.
bool ble_characteristic_set_data(BleCharacteristicObject* characteristic, size_t size, const uint8_t* data) {
    if(!ble_characteristic_set_data_common(characteristic, size, data)) {
        VESK_LOG_W(TAG, "%s - local set data failed!", characteristic->config->name);
        return false;
    }
    characteristic->state = BleCharacteristicStateModifiedLocal;
    return true;
}

bool ble_characteristic_set_data_from_remote(BleCharacteristicObject* characteristic, size_t size,
                                             const uint8_t* data) {
    if(!ble_characteristic_set_data_common(characteristic, size, data)) {
        VESK_LOG_W(TAG, "%s - remote set data failed!", characteristic->config->name);
        return false;
    }
    characteristic->state = BleCharacteristicStateModifiedRemote;
    // The callback sees the new value and runs with the lock held. Setting the same characteristic
    // from inside it would wait out the timeout and fail.
    if(characteristic->update_cb) {
        characteristic->update_cb(size, characteristic->data, characteristic->update_ctx);
    }
    return true;
}

// True while there is something new to encode: the value after a local change, the acknowledgement
// after a host change. WaitResponse is left out because its value has already been encoded.
bool ble_characteristic_is_modified(BleCharacteristicObject* characteristic) {
    vesk_check(characteristic);
    return characteristic->state == BleCharacteristicStateModifiedLocal ||
           characteristic->state == BleCharacteristicStateModifiedRemote;
}

const BleCharacteristicConfig* ble_characteristic_get_config(BleCharacteristicObject* characteristic) {
    vesk_check(characteristic);
    return characteristic->config;
}

// Zero marks a handle as not yet set, so a second call after a nonzero handle stops at the check.
void ble_characteristic_set_handle(BleCharacteristicObject* characteristic, uint16_t handle) {
    vesk_check(characteristic && characteristic->handle == 0);
    characteristic->handle = handle;
}

uint16_t ble_characteristic_get_handle(BleCharacteristicObject* characteristic) {
    vesk_check(characteristic);
    return characteristic->handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle) {
    vesk_check(characteristic && characteristic->cccd_handle == 0);
    characteristic->cccd_handle = handle;
}

// Asking for handle 0 gives false even while cccd_handle is still 0, so a characteristic without
// one matches nothing.
bool ble_characteristic_is_cccd_handle(BleCharacteristicObject* characteristic, uint16_t handle) {
    vesk_check(characteristic);
    return characteristic->cccd_handle != 0 && characteristic->cccd_handle == handle;
}

// Relaxed order is enough to pass this single byte between threads, but it says nothing about when
// other fields become visible.
void ble_characteristic_set_cccd_value(BleCharacteristicObject* characteristic, uint8_t value) {
    vesk_check(characteristic);
    __atomic_store_n(&characteristic->cccd_value, value, __ATOMIC_RELAXED);
}

uint8_t ble_characteristic_get_cccd_value(BleCharacteristicObject* characteristic) {
    vesk_check(characteristic);
    return __atomic_load_n(&characteristic->cccd_value, __ATOMIC_RELAXED);
}

// Writes the count as it stands before the exchange is completed: after 7 finished exchanges the
// header carries 7, and completing this one makes it 8.
static size_t ble_characteristic_write_header(BleCharacteristicObject* characteristic, uint8_t* output,
                                              uint8_t frame_type, uint16_t data_size) {
    BleCharacteristicDataHeader header = {};
    header.index = characteristic->config->intercom_index;
    header.data_size = data_size;
    header.frame_type = frame_type;
    header.seq_num = characteristic->sequence_num;
    memcpy(output, &header, sizeof(header));
    return sizeof(header);
}

// Both picks the item from the state and moves the state on, so a second call does not repeat the
// value. A local change of 5 bytes yields the header plus 5 bytes; an acknowledgement is the
// header alone.
size_t ble_characteristic_encode(BleCharacteristicObject* characteristic, uint8_t* output) {
    vesk_check(characteristic && output);
    switch(characteristic->state) {
    case BleCharacteristicStateModifiedLocal: {
        size_t size = ble_characteristic_write_header(characteristic, output, BleIntercomFrameTypeRequest,
                                                      characteristic->data_size);
        if(characteristic->data_size) memcpy(output + size, characteristic->data, characteristic->data_size);
        // The lock stays held and the count unchanged: this exchange ends only when
        // ble_characteristic_decode gets the host's Response.
        characteristic->state = BleCharacteristicStateWaitResponse;
        return size + characteristic->data_size;
    }
    case BleCharacteristicStateModifiedRemote:
    case BleCharacteristicStateInit: {
        size_t size = ble_characteristic_write_header(characteristic, output, BleIntercomFrameTypeResponse, 0);
        // Noted before the state is overwritten. Init comes through here without a lock, so only a
        // host change has one to give back.
        bool held = characteristic->state == BleCharacteristicStateModifiedRemote;
        characteristic->state = BleCharacteristicStateIdle;
        characteristic->sequence_num++;
        // Released last, since a waiting change may write the buffer and the state as soon as the
        // lock is free.
        if(held) ble_characteristic_unlock(characteristic);
        return size;
    }
    case BleCharacteristicStateIdle:
    case BleCharacteristicStateWaitResponse:
        // Only a second Init of the service asks for these: it is told the count, nothing changes.
        return ble_characteristic_write_header(characteristic, output, BleIntercomFrameTypeResponse, 0);
    default:
        vesk_crash("Wrong encode state");
    }
}

// Matches the item against the state before changing anything. A Request is taken only in Init or
// Idle, so a host value that crosses an unfinished local change is refused; a Response is taken
// only in WaitResponse.
bool ble_characteristic_decode(BleCharacteristicObject* characteristic, const uint8_t* input, size_t available) {
    vesk_check(characteristic && input);
    const char* name = characteristic->config->name;
    BleCharacteristicDataHeader header;
    // This also keeps the later subtraction of the header size from wrapping. If a header
    // announces 5 bytes and only 4 follow, the value does not fit and the Request is refused.
    if(available < sizeof(header)) {
        VESK_LOG_W(TAG, "%s - DECODE_ERROR!", name);
        return false;
    }
    memcpy(&header, input, sizeof(header));
    bool request = header.frame_type == BleIntercomFrameTypeRequest;
    bool response = header.frame_type == BleIntercomFrameTypeResponse;
    bool state_takes_request =
        characteristic->state == BleCharacteristicStateInit || characteristic->state == BleCharacteristicStateIdle;
    // A value must be there in full, and a value of nothing is no value.
    bool value_fits = header.data_size > 0 && header.data_size <= available - sizeof(header);
    if(!((request && state_takes_request && value_fits) ||
         (response && characteristic->state == BleCharacteristicStateWaitResponse))) {
        VESK_LOG_W(TAG, "%s - DECODE_ERROR!", name);
        return false;
    }
    if(response) {
        // State and count are settled before the unlock, so they cannot overwrite those of a
        // waiting change. The callback still runs under the lock and cannot itself start the next
        // change of this characteristic.
        characteristic->state = BleCharacteristicStateIdle;
        characteristic->sequence_num++;
        if(characteristic->tx_done_cb) characteristic->tx_done_cb(characteristic->tx_done_ctx);
        ble_characteristic_unlock(characteristic);
        return true;
    }
    // A mismatch is only logged: the value is still offered to the characteristic, and the local
    // count is not adjusted to the host's.
    if(header.seq_num != characteristic->sequence_num) {
        VESK_LOG_W(TAG, "%s - sequence mismatch %ld != %ld", name, (long)header.seq_num,
                   (long)characteristic->sequence_num);
    }
    // A refused value leaves the characteristic as it was; the item was still well-formed.
    ble_characteristic_set_data_from_remote(characteristic, header.data_size, input + sizeof(header));
    return true;
}

// To swap callbacks, clear the old one first; a new one registered over it is silently ignored.
void ble_characteristic_register_update_callback(BleCharacteristicObject* characteristic,
                                                 BleDataUpdatedCallback callback, void* context) {
    vesk_check(characteristic);
    if(!callback) {
        characteristic->update_cb = nullptr;
        characteristic->update_ctx = nullptr;
    } else if(!characteristic->update_cb) {
        characteristic->update_cb = callback;
        characteristic->update_ctx = context;
    }
}

// The callback fires on the host's Response to a local change, not on values sent by the host.
void ble_characteristic_register_tx_done_callback(BleCharacteristicObject* characteristic,
                                                  BleDataTransmitDoneCallback callback, void* context) {
    vesk_check(characteristic);
    characteristic->tx_done_cb = callback;
    characteristic->tx_done_ctx = callback ? context : nullptr;
}
