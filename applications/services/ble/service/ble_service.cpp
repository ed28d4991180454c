/*
 * Keeps one GATT service's characteristics in step between the host and the radio worker. Host
 * frames are copied into a message queue, and ble_service_process later runs each under the
 * service lock, decoding its pack into the characteristics and answering with a pack of its own. A
 * central's write goes the other way: the value is stored, a Run is queued, and that Run sends the
 * modified values to the host as an Update request. Init attaches the callbacks, registers the
 * service and marks it ready; a recorded error takes that mark away. Outgoing frames share one
 * buffer, guarded by its own semaphore.
 */
#include "applications/services/ble/service/ble_service.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "applications/services/ble/worker/ble_worker.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleServiceBase"
#define TAG_FRAME "BleSrvFrame"
#define TAG_917 "BleService917"

// Longer than a holder's own waits: one send may take 500 ms for the buffer and 1,000 ms for the
// link, and a failure answer may go through that twice.
#define BLE_SERVICE_LOCK_TIMEOUT_MS 5000u
#define BLE_SERVICE_ENQUEUE_TIMEOUT_MS 100u
// A Run stands for a write the central waits on: it waits longer for room.
#define BLE_SERVICE_RUN_ENQUEUE_TIMEOUT_MS 1000u
#define BLE_SERVICE_FRAME_LOCK_TIMEOUT_MS 500u
#define BLE_SERVICE_TX_TIMEOUT_MS 1000u

// ---- the send buffer

static BleServiceFrame* ble_service_frame_alloc(void) {
    BleServiceFrame* frame = (BleServiceFrame*)malloc(sizeof(BleServiceFrame));
    frame->lock = vesk_semaphore_alloc(1, 1);
    return frame;
}

// On success the caller owns the buffer until ble_service_frame_unlock. The pending flag records
// that ownership, and false means there is nothing to unlock.
static bool ble_service_frame_lock(BleServiceFrame* frame) {
    if(vesk_semaphore_acquire(frame->lock, BLE_SERVICE_FRAME_LOCK_TIMEOUT_MS) != VeskStatusOk) {
        VESK_LOG_W(TAG_FRAME, "Failed to lock frame");
        return false;
    }
    frame->pending = true;
    return true;
}

// Grows the buffer to exactly the size asked for and never shrinks it. Only the bytes written so
// far, free_offset of them, are carried over. A 14-byte header followed by 50 bytes of data leaves
// a 64-byte buffer, which a later 40-byte frame uses as it is.
static void ble_service_frame_reserve(BleServiceFrame* frame, size_t size) {
    vesk_check(size <= BLE_INTERCOM_FRAME_LIMIT);
    if(frame->size >= size) return;
    uint8_t* buf = (uint8_t*)malloc(size);
    if(frame->buf) {
        memcpy(buf, frame->buf, frame->free_offset);
        free(frame->buf);
    }
    frame->buf = buf;
    frame->size = size;
}

static void ble_service_frame_append(BleServiceFrame* frame, const void* data, size_t size) {
    ble_service_frame_reserve(frame, frame->free_offset + size);
    // An empty frame passes a null pointer with size 0, so the copy is skipped.
    if(size) memcpy(frame->buf + frame->free_offset, data, size);
    frame->free_offset += size;
}

static void ble_service_frame_unlock(BleServiceFrame* frame) {
    // ble_service_deinit calls this whether or not a frame is held; without the test it would
    // release a semaphore that nobody had taken.
    if(!frame->pending) return;
    if(frame->buf) memset(frame->buf, 0, frame->size);
    frame->free_offset = 0;
    // Cleared before the release: the next holder may run at once, and a later clear would wipe
    // the flag it had just set. The buffer and its capacity are kept for reuse.
    frame->pending = false;
    vesk_semaphore_release(frame->lock);
}

// ---- the object

BleServiceObject* ble_service_alloc(const BleServiceConfig* config, VeskMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch) {
    vesk_check(config && message_queue);
    BleServiceObject* service = (BleServiceObject*)malloc(sizeof(BleServiceObject));
    service->config = config;
    service->message_queue = message_queue;
    service->intercom_ch = intercom_ch;
    service->error = vesk_string_alloc();
    service->service_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    service->output_frame = ble_service_frame_alloc();
    service->chars = (BleCharacteristicObject**)malloc(sizeof(BleCharacteristicObject*) * config->char_count);
    for(uint8_t i = 0; i < config->char_count; i++) {
        const BleCharacteristicConfig* char_config = &config->char_configs[i];
        // The array is ordered by intercom_index, not by configuration order. Each index must be
        // below the count and its slot still empty, so every slot ends up filled: three
        // characteristics must use 0, 1 and 2. The loops over chars rely on this and do not test
        // for null.
        vesk_check(char_config->intercom_index < config->char_count && !service->chars[char_config->intercom_index]);
        service->chars[char_config->intercom_index] = ble_characteristic_alloc(char_config, service);
    }
    return service;
}

bool ble_service_is_ready(BleServiceObject* service) {
    vesk_check(service);
    // The acquire load pairs with the release store in ble_service_set_ready: a thread that sees
    // true also sees what Init wrote before it. The service lock is not needed for this.
    return __atomic_load_n(&service->ready, __ATOMIC_ACQUIRE);
}

static void ble_service_set_ready(BleServiceObject* service, bool ready) {
    __atomic_store_n(&service->ready, ready, __ATOMIC_RELEASE);
}

// False means the lock is not held, so the caller must leave the service's values alone and must
// not call ble_service_unlock.
bool ble_service_lock(BleServiceObject* service) {
    vesk_check(service);
    if(vesk_mutex_acquire(service->service_lock, BLE_SERVICE_LOCK_TIMEOUT_MS) != VeskStatusOk) {
        VESK_LOG_W(TAG, "%s - service lock failed", service->config->name);
        return false;
    }
    return true;
}

void ble_service_unlock(BleServiceObject* service) {
    vesk_check(service);
    if(vesk_mutex_release(service->service_lock) != VeskStatusOk) {
        VESK_LOG_W(TAG, "%s - service unlock failed", service->config->name);
    }
}

// Records the text and withdraws readiness in one step. Only a later Init that gets through
// ble_service_target_init marks the service ready again.
void ble_service_set_error(BleServiceObject* service, const char* format, ...) {
    vesk_check(service && format);
    va_list args;
    va_start(args, format);
    vesk_string_vprintf(service->error, format, args);
    va_end(args);
    ble_service_set_ready(service, false);
    VESK_LOG_W(TAG, "%s - %s", service->config->name, vesk_string_get_cstr(service->error));
}

const char* ble_service_get_error(BleServiceObject* service) {
    vesk_check(service);
    // The text belongs to the service and changes with the next recorded error, so copy it if it
    // has to last.
    return vesk_string_get_cstr(service->error);
}

BleCharacteristicObject* ble_service_get_characteristic(BleServiceObject* service, uint16_t index) {
    vesk_check(service);
    // The index may come straight from a received pack, so one out of range gives null instead of
    // a check failure, and callers must test for it.
    if(index >= service->config->char_count) return nullptr;
    return service->chars[index];
}

// ---- queueing

static void ble_service_enqueue(BleServiceObject* service, const BleIntercomFrameGeneric* frame, uint32_t timeout) {
    size_t frame_size = BLE_INTERCOM_FRAME_HEADER_SIZE + frame->data_size;
    vesk_check(frame->data_size <= BLE_INTERCOM_FRAME_MAX_DATA_SIZE);
    // Only the used part of the frame is allocated: 20 data bytes make a 34-byte frame behind the
    // message header. Nothing past header.data_size may be read from the message, although the
    // frame type is declared at full size.
    BleServiceObjectMessage* message =
        (BleServiceObjectMessage*)malloc(sizeof(BleServiceObjectMessageHeader) + frame_size);
    message->header.service = service;
    message->header.data_size = frame_size;
    memcpy(&message->frame, frame, frame_size);
    // The queue carries the pointer, not the bytes. Once it is accepted the message belongs to
    // ble_service_process, which frees it; on a timeout it is freed here and the frame is lost.
    if(vesk_message_queue_put(service->message_queue, &message, timeout) != VeskStatusOk) {
        VESK_LOG_W(TAG, "%s - unable to enqueue for processing", service->config->name);
        free(message);
    }
}

void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    vesk_check(service && frame);
    // The frame is copied before this returns, so the caller may reuse its buffer.
    ble_service_enqueue(service, frame, BLE_SERVICE_ENQUEUE_TIMEOUT_MS);
}

void ble_service_enqueue_run(BleServiceObject* service) {
    vesk_check(service);
    BleIntercomFrameGeneric header;
    // Only the 14 header bytes are set. That is enough because data_size stays 0 and the
    // enqueueing copies no further.
    memset(&header, 0, BLE_INTERCOM_FRAME_HEADER_SIZE);
    // Must be non-zero: ble_service_process takes a 0 here as an error report and would not
    // execute the Run.
    header.result = true;
    header.command = BleServiceCommandRun;
    header.service_index = (uint16_t)service->config->index;
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = BleIntercomFrameTypeRequest;
    ble_service_enqueue(service, &header, BLE_SERVICE_RUN_ENQUEUE_TIMEOUT_MS);
}

// ---- frames and packs

bool ble_service_prepare_send_intercom_frame(BleServiceObject* service, BleIntercomFrameType frame_type,
                                             BleServiceCommandEnum command, bool result, size_t data_size,
                                             const uint8_t* data) {
    vesk_check(service && (data || data_size == 0));
    BleServiceFrame* frame = service->output_frame;
    // A timeout here leaves the service's error and readiness as they were, unlike a failed
    // transmission below.
    if(!ble_service_frame_lock(frame)) {
        VESK_LOG_W(TAG, "Send intercom frame failed");
        return false;
    }
    BleIntercomFrameGeneric header;
    memset(&header, 0, BLE_INTERCOM_FRAME_HEADER_SIZE);
    header.result = result;
    header.command = (uint8_t)command;
    header.service_index = (uint16_t)service->config->index;
    header.num = service->sequence_num;
    header.source = BleIntercomFrameSourceService;
    header.frame_type = (uint8_t)frame_type;
    header.data_size = (uint32_t)data_size;
    ble_service_frame_append(frame, &header, BLE_INTERCOM_FRAME_HEADER_SIZE);
    // Header and data together must fit the 1,004-byte limit, which leaves 990 bytes for data; a
    // larger pack fails the check in ble_service_frame_reserve.
    ble_service_frame_append(frame, data, data_size);
    size_t size = frame->free_offset;
    // A missing channel and a partial transmission both count as failure.
    bool sent = service->intercom_ch &&
                intercom_tx(service->intercom_ch, frame->buf, size, BLE_SERVICE_TX_TIMEOUT_MS) == size;
    if(sent) {
        // The number advances only after a complete send, so a frame that failed with number 7
        // leaves 7 for the next one.
        service->sequence_num++;
    } else {
        ble_service_set_error(service, "Unable to send data via intercom");
    }
    // Reached after success and failure alike; otherwise the next sender would time out on the
    // buffer.
    ble_service_frame_unlock(frame);
    return sent;
}

static bool ble_service_selects(BleCharacteristicObject* characteristic, bool modified_only) {
    return !modified_only || ble_characteristic_is_modified(characteristic);
}

// Works in two passes, one to measure and one to encode, and both must select the same
// characteristics. ble_service_process holds the service lock meanwhile, which keeps locked
// writers from changing the selection in between. The caller frees the returned pack.
uint8_t* ble_service_create_intercom_service_data_pack(BleServiceObject* service, bool modified_only, size_t* size) {
    vesk_check(service && size);
    uint32_t count = 0;
    size_t values = 0;
    for(uint8_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* characteristic = service->chars[i];
        if(!ble_service_selects(characteristic, modified_only)) continue;
        count++;
        values += ble_characteristic_get_data_size(characteristic);
    }
    *size = 0;
    // Nothing selected means no pack at all, not a pack with count 0.
    if(count == 0) return nullptr;
    // Sized for every selected value although acknowledgements carry none: the tail stays zero.
    size_t pack_size = sizeof(BleIntercomServiceData) + count * sizeof(BleCharacteristicDataHeader) + values;
    // Two selected values of 5 and 20 bytes give 4 + 2 * 9 + 25 = 47 bytes.
    uint8_t* pack = (uint8_t*)malloc(pack_size);
    BleIntercomServiceData head = {count};
    memcpy(pack, &head, sizeof(head));
    size_t offset = sizeof(head);
    for(uint8_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* characteristic = service->chars[i];
        if(!ble_service_selects(characteristic, modified_only)) continue;
        offset += ble_characteristic_encode(characteristic, pack + offset);
    }
    vesk_check(offset <= pack_size);
    *size = pack_size;
    return pack;
}

// Applies the items one after another as it reads them. When a later item fails, the earlier ones
// stay applied, which is why a failure answer still carries acknowledgements. Bytes after the last
// counted item are ignored, so a zero tail does no harm.
bool ble_service_parse_intercom_service_data(BleServiceObject* service, const uint8_t* data, size_t size) {
    vesk_check(service && (data || size == 0));
    BleIntercomServiceData head;
    if(size < sizeof(head)) return false;
    memcpy(&head, data, sizeof(head));
    size_t offset = sizeof(head);
    for(uint32_t item = 0; item < head.char_count; item++) {
        BleCharacteristicDataHeader header;
        // The offset never exceeds size, so this unsigned subtraction cannot wrap: the count was
        // checked to fit, and each step forward is checked first.
        if(size - offset < sizeof(header)) {
            VESK_LOG_W(TAG, "%s - item %lu runs past the pack", service->config->name, (unsigned long)item);
            return false;
        }
        memcpy(&header, data + offset, sizeof(header));
        BleCharacteristicObject* characteristic = ble_service_get_characteristic(service, header.index);
        if(!characteristic) {
            VESK_LOG_W(TAG, "%s - item for characteristic %u of %u", service->config->name, (unsigned)header.index,
                       (unsigned)service->config->char_count);
            return false;
        }
        // Compared with the room left after the item header. In a 20-byte pack the first item
        // starts at 4, so 16 bytes remain and its value may take at most 7.
        if(header.data_size > size - offset - sizeof(header)) {
            VESK_LOG_W(TAG, "%s - item %lu runs past the pack", service->config->name, (unsigned long)item);
            return false;
        }
        if(!ble_characteristic_decode(characteristic, data + offset, size - offset)) return false;
        offset += sizeof(header) + header.data_size;
    }
    return true;
}

bool ble_service_send_data(BleServiceObject* service, BleServiceCommandEnum command, BleIntercomFrameType frame_type,
                           bool modified_only, bool result) {
    size_t size = 0;
    uint8_t* pack = ble_service_create_intercom_service_data_pack(service, modified_only, &size);
    // False also means that nothing was selected, in which case no frame goes out and no error is
    // recorded.
    if(!pack) return false;
    bool sent = ble_service_prepare_send_intercom_frame(service, frame_type, command, result, size, pack);
    free(pack);
    return sent;
}

// ---- the host's commands

static void ble_char_tx_done_cb(void* context) {
    // The context is the characteristic itself. Its handle and CCCD value are read at the time of
    // the call, because the callback is attached before a first registration has given out
    // handles.
    BleCharacteristicObject* characteristic = (BleCharacteristicObject*)context;
    ble_worker_receive_confirm(ble_characteristic_get_handle(characteristic),
                               ble_characteristic_get_cccd_value(characteristic));
}

// Passes a new value on to the worker, under the handle and CCCD value the characteristic has at
// that moment.
static void ble_characteristic_update_callback(size_t size, const uint8_t* data, void* context) {
    BleCharacteristicObject* characteristic = (BleCharacteristicObject*)context;
    ble_worker_send(ble_characteristic_get_handle(characteristic), size, data,
                    ble_characteristic_get_cccd_value(characteristic));
}

static void ble_device_name_update_callback(size_t size, const uint8_t* data, void* context) {
    (void)context;
    char name[256];
    size_t length = 0;
    while(length < size && length < sizeof(name) - 1 && data[length] != 0) length++;
    // The value need not end in a NUL, so the length stops at the first NUL, at the value's end or
    // at 255 bytes, whichever comes first. Eight bytes holding four letters and four NULs give a
    // length of 4.
    memcpy(name, data, length);
    name[length] = 0;
    ble_worker_set_name(name);
}

bool ble_service_generic_access_init(BleServiceObject* service) {
    BleCharacteristicObject* name = ble_service_get_characteristic(service, 0);
    // The device name has to be characteristic 0 of the service that uses this hook.
    vesk_check(name);
    ble_characteristic_register_update_callback(name, ble_device_name_update_callback, service);
    return true;
}

// Tells the host that its Init or Update was not taken whole: the values that were applied are
// acknowledged (so that they do not stay locked), the frame's result says the rest failed.
static void ble_service_answer_failure(BleServiceObject* service, BleServiceCommandEnum command) {
    if(ble_service_send_data(service, command, BleIntercomFrameTypeResponse, true, false)) return;
    // Reached when nothing was modified or the first send failed. The frame then has only a
    // header, whose result still reports the failure.
    ble_service_prepare_send_intercom_frame(service, BleIntercomFrameTypeResponse, command, false, 0, nullptr);
}

// The order matters: the service's own hook, the values, the callbacks, the registration, and
// readiness last. Each failure on the way answers the host and returns before the service is
// marked ready.
static bool ble_service_target_init(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    const char* name = service->config->name;
    // The hook is optional and runs before the pack is decoded, so what it sets up is in place
    // when the values arrive.
    if(service->config->init && !service->config->init(service)) {
        VESK_LOG_W(TAG_917, "%s - init failed", name);
        ble_service_answer_failure(service, BleServiceCommandInit);
        return false;
    }
    if(frame->data_size == 0) {
        ble_service_set_error(service, "Empty init data");
        ble_service_answer_failure(service, BleServiceCommandInit);
        return false;
    }
    if(!ble_service_parse_intercom_service_data(service, frame->data, frame->data_size)) {
        ble_service_set_error(service, "Failed to parse service data");
        ble_service_answer_failure(service, BleServiceCommandInit);
        return false;
    }
    // Attached after the decoding, so on a first Init the values are stored before these worker
    // callbacks exist and before the service has handles.
    for(uint8_t i = 0; i < service->config->char_count; i++) {
        BleCharacteristicObject* characteristic = service->chars[i];
        ble_characteristic_register_tx_done_callback(characteristic, ble_char_tx_done_cb, characteristic);
        ble_characteristic_register_update_callback(characteristic, ble_characteristic_update_callback,
                                                    characteristic);
    }
    // A service is written into the network processor's database once; a later Init (the host
    // repairing an error) keeps its attributes and handles.
    if(service->handle == 0 && !ble_worker_register_service(service)) {
        ble_service_set_error(service, "Failed to register service");
        ble_service_answer_failure(service, BleServiceCommandInit);
        return false;
    }
    // Set before the answer: if that send fails, its error handling clears the flag again. Setting
    // it afterwards would hide the failure.
    ble_service_set_ready(service, true);
    // The answer to Init covers every characteristic, not just the modified ones.
    return ble_service_send_data(service, BleServiceCommandInit, BleIntercomFrameTypeResponse, false, true);
}

static bool ble_service_target_update(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    if(!ble_service_parse_intercom_service_data(service, frame->data, frame->data_size)) {
        // Unlike a failed Init, a pack that cannot be decoded records no error here, so the
        // service can stay ready.
        VESK_LOG_W(TAG_917, "%s - update decode error", service->config->name);
        ble_service_answer_failure(service, BleServiceCommandUpdate);
        return false;
    }
    // Only modified characteristics are answered. With none, nothing is sent and the result is
    // false.
    return ble_service_send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeResponse, true, true);
}

// The return value tells whether an Init or Update was carried out and answered; a Run gives false
// even when its frame went out.
static bool ble_service_target_execute(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    switch(frame->command) {
    case BleServiceCommandInit:
        return ble_service_target_init(service, frame);
    case BleServiceCommandDeinit:
        return false;
    case BleServiceCommandRun:
        // Queued by ble_service_enqueue_run after a central's write. The outcome can be ignored
        // because a failed transmission has already recorded its error.
        ble_service_send_data(service, BleServiceCommandUpdate, BleIntercomFrameTypeRequest, true, true);
        return false;
    case BleServiceCommandUpdate:
        return ble_service_target_update(service, frame);
    default:
        VESK_LOG_W(TAG_917, "%s - command %u is no service command, frame dropped", service->config->name,
                   (unsigned)frame->command);
        return false;
    }
}

// Takes ownership of the message. The result stays false when the lock times out or the frame
// reports an error.
BleServiceObjectResult ble_service_process(BleServiceObjectMessage* message) {
    vesk_check(message && message->header.service);
    BleServiceObject* service = message->header.service;
    BleServiceObjectResult result = {false, service};
    if(ble_service_lock(service)) {
        const BleIntercomFrameGeneric* frame = &message->frame;
        // A result of 0 is the host reporting an error: the command is not executed, and the
        // service is no longer ready.
        if(!frame->result) {
            ble_service_set_error(service, "Error, frame_type: %d, cmd: %d", frame->frame_type, frame->command);
        } else {
            result.result = ble_service_target_execute(service, frame);
        }
        ble_service_unlock(service);
    }
    // Freed on every path, the lock timeout included. The returned service pointer was copied out
    // of the header earlier and does not depend on the message.
    free(message);
    return result;
}

void ble_service_deinit(BleServiceObject* service) {
    vesk_check(service);
    // If the lock cannot be had, nothing is reset and readiness stays as it was.
    if(!ble_service_lock(service)) return;
    ble_service_frame_unlock(service->output_frame);
    // The characteristics are reset but service->handle is not cleared here, so a later Init can
    // find the service already registered.
    for(uint8_t i = 0; i < service->config->char_count; i++) ble_characteristic_reset(service->chars[i]);
    ble_service_set_ready(service, false);
    ble_service_unlock(service);
}

// Handles a central's write to a value or to its CCCD. The outcome tells the caller whether to
// refuse it, confirm it at once, or leave it while the value travels to the host.
BleServiceWrite ble_service_write_char_data_or_cccd_by_handle(BleServiceObject* service, uint16_t index,
                                                              uint16_t handle, const uint8_t* data, size_t data_size) {
    vesk_check(service);
    BleCharacteristicObject* characteristic = ble_service_get_characteristic(service, index);
    // The attributes of a service come after its own handle, so a handle equal to or below that
    // one cannot belong to a characteristic.
    if(!characteristic || handle <= service->handle) {
        VESK_LOG_W(TAG, "%s - write to %04X is none of its characteristics", service->config->name, handle);
        return BleServiceWriteRefused;
    }
    if(!data || data_size == 0) {
        // Nothing to store and nothing for the host: the central is told it is done.
        VESK_LOG_W(TAG, "%s - empty write to %04X, value kept", service->config->name, handle);
        return BleServiceWriteConfirmNow;
    }
    if(!ble_service_lock(service)) return BleServiceWriteRefused;
    BleServiceWrite outcome;
    if(ble_characteristic_is_cccd_handle(characteristic, handle)) {
        // A CCCD is a 16-bit little-endian value with its notification and indication bits in the
        // low byte, so the first byte is enough: 01 00 gives 1. The setting is kept here and
        // raises no Run, hence the immediate confirmation.
        ble_characteristic_set_cccd_value(characteristic, data[0]);
        outcome = BleServiceWriteConfirmNow;
    } else if(ble_characteristic_set_data(characteristic, data_size, data)) {
        outcome = BleServiceWriteForwarded;
    } else {
        outcome = BleServiceWriteRefused;
    }
    ble_service_unlock(service);
    // Queued outside the lock: the service thread may need the lock to make room.
    if(outcome == BleServiceWriteForwarded) ble_service_enqueue_run(service);
    return outcome;
}
