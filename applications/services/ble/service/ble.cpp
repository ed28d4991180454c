/*
 * Runs the BLE service on one event loop and ties it to the host link. Host frames arrive on the
 * link thread: a Service frame goes straight to its service object, while a System frame is copied
 * into a single mailbox and signalled to the loop. The loop runs System commands through the
 * command engine and processes queued service messages. Link status changes reach it as events,
 * and the worker's connection reports as queued commands. The channel and the services come into
 * being only after the link has reported Ok.
 */
#include "applications/services/ble/service/ble.h"

#include <stdlib.h>
#include <string.h>

#include "applications/services/ble/worker/ble_worker.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "BLE"

#define BLE_LOCK_TIMEOUT_MS 100u
// The longest the link thread is held up while the loop finishes the previous System frame.
#define BLE_MAILBOX_TIMEOUT_MS 100u
#define BLE_TX_TIMEOUT_MS 1000u

// Pairs with the release store in ble_set_status: a thread that reads a new status here also sees
// what the writer stored before setting it.
BleServiceStatus ble_get_status(Ble* ble) {
    vesk_check(ble);
    return __atomic_load_n(&ble->status, __ATOMIC_ACQUIRE);
}

void ble_set_status(Ble* ble, BleServiceStatus status) {
    vesk_check(ble && status < BleServiceStatusCount);
    __atomic_store_n(&ble->status, status, __ATOMIC_RELEASE);
}

// There is one slot: a second call replaces the first callback, and null removes it. It runs on
// the loop after a service message is processed and gets the Ble object as its context.
void ble_set_service_post_process_callback(Ble* ble, BleServicePostProcessCallback callback) {
    vesk_check(ble);
    ble->service_post_process_callback = callback;
}

// ---- the receive path (host link thread)

static const char* ble_source_name(uint8_t source) {
    switch(source) {
    case BleIntercomFrameSourceSystem:
        return "System";
    case BleIntercomFrameSourceService:
        return "Service";
    default:
        return "Unknown";
    }
}

// Whether a frame from the host keeps to the protocol; what breaks it is logged, naming it.
static bool ble_frame_is_acceptable(const BleIntercomFrameGeneric* frame, size_t size) {
    // The size comes first because a shorter buffer would not hold the header fields read below.
    // It also keeps the subtraction of the header size from wrapping.
    if(size < BLE_INTERCOM_FRAME_HEADER_SIZE || size > BLE_INTERCOM_FRAME_LIMIT) {
        VESK_LOG_W(TAG, "Frame of %u bytes dropped: a frame is %u to %u bytes", (unsigned)size,
                   (unsigned)BLE_INTERCOM_FRAME_HEADER_SIZE, (unsigned)BLE_INTERCOM_FRAME_LIMIT);
        return false;
    }
    const char* source = ble_source_name(frame->source);
    // The header must announce exactly the bytes that follow it: with data_size 5, a frame of the
    // header plus 4 or plus 6 bytes is dropped.
    if(frame->data_size != size - BLE_INTERCOM_FRAME_HEADER_SIZE) {
        VESK_LOG_W(TAG, "%s frame dropped: command %u says %lu data bytes, %u arrived", source,
                   (unsigned)frame->command, (unsigned long)frame->data_size,
                   (unsigned)(size - BLE_INTERCOM_FRAME_HEADER_SIZE));
        return false;
    }
    if(frame->source == BleIntercomFrameSourceUnknown || frame->source >= BleIntercomFrameSourceCount ||
       frame->frame_type == BleIntercomFrameTypeUnknown || frame->frame_type >= BleIntercomFrameTypeCount) {
        VESK_LOG_W(TAG, "Frame dropped: source %u, type %u, command %u", (unsigned)frame->source,
                   (unsigned)frame->frame_type, (unsigned)frame->command);
        return false;
    }
    // The receive callback indexes ble->services with this value and does not check it again.
    if(frame->source == BleIntercomFrameSourceService && frame->service_index >= BleServiceIndexCount) {
        VESK_LOG_W(TAG, "Service frame dropped: service %u of %u, command %u", (unsigned)frame->service_index,
                   (unsigned)BleServiceIndexCount, (unsigned)frame->command);
        return false;
    }
    // The status report is the co-processor's own: the host does not set it.
    if(frame->source == BleIntercomFrameSourceSystem && frame->command == BleCommandSetStatus) {
        VESK_LOG_W(TAG, "System frame dropped: SetStatus %s comes from the co-processor only",
                   frame->frame_type == BleIntercomFrameTypeRequest ? "Request" : "Response");
        return false;
    }
    return true;
}

// Splits the traffic by source. A System frame waits in the mailbox for the loop; a Service frame
// is processed within this call, on the caller's thread.
void ble_backend_intercom_rx_callback(const void* data, size_t size, void* context) {
    Ble* ble = (Ble*)context;
    if(!ble || !data) return;
    const BleIntercomFrameGeneric* frame = (const BleIntercomFrameGeneric*)data;
    if(!ble_frame_is_acceptable(frame, size)) return;
    if(frame->source == BleIntercomFrameSourceSystem) {
        // The lock stays held after this block: ble_custom_event_callback gives it back once the
        // engine has run the frame. Until then a new System frame waits here instead of
        // overwriting the mailbox.
        if(vesk_semaphore_acquire(ble->mailbox_lock, BLE_MAILBOX_TIMEOUT_MS) == VeskStatusOk) {
            memcpy(&ble->mailbox, frame, size);
            vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
        } else {
            VESK_LOG_W(TAG, "Packet lost!");
            // The loop then ends the current command as failed, in case the dropped frame was the
            // response it was waiting for.
            vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameLost);
        }
        return;
    }
    // The acquire load matches the release store in ble_intercom_init, so a pointer seen here
    // leads to a finished object.
    BleServiceObject* service = __atomic_load_n(&ble->services[frame->service_index], __ATOMIC_ACQUIRE);
    if(!service) {
        VESK_LOG_W(TAG, "Service frame dropped: service %u is not set up yet", (unsigned)frame->service_index);
        return;
    }
    ble_service_process_mailbox(service, frame);
}

// ---- the service thread

static void ble_intercom_init(Ble* ble) {
    // Each Ok from the link raises this event, and a repeat must not open a second channel or
    // replace services already in use.
    if(ble->intercom_ch) return;
    ble->intercom_ch = intercom_channel_open(ble->intercom, IntercomChannelIdBle, ble_backend_intercom_rx_callback, ble);
    for(uint8_t i = 0; i < BleServiceIndexCount; i++) {
        // Each service is given the open channel, so the channel has to come first. Frames can
        // therefore arrive before the loop has filled all the slots.
        BleServiceObject* service = ble_service_alloc(&service_config[i], ble->service_queue, ble->intercom_ch);
        __atomic_store_n(&ble->services[i], service, __ATOMIC_RELEASE);
    }
}

// One call can carry several bits, handled in the order below. Events of 9 (8 + 1) mean the link
// went down with a frame in the mailbox: the running command is failed and BleCommandDeinit
// queued, then the mailbox frame is run and its lock released.
static void ble_custom_event_callback(uint32_t events, void* context) {
    Ble* ble = (Ble*)context;
    if(vesk_mutex_acquire(ble->ble_lock, BLE_LOCK_TIMEOUT_MS) != VeskStatusOk) {
        VESK_LOG_W(TAG, "Unable to lock BLE");
        return;
    }
    if(events & BleEventTypeIntercomInit) ble_intercom_init(ble);
    if(events & BleEventTypeIntercomDeinit) {
        // The running command holds the engine's command lock, so it is ended first; otherwise the
        // queued Deinit could not start.
        ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, false);
        ble_command_engine_put_command_no_wait(ble->engine, BleCommandDeinit, nullptr, 0);
    }
    if(events & BleEventTypeFrameReceived) {
        // The engine works on the mailbox in place, so the lock is released only after it returns.
        ble_command_engine_run(ble->engine, &ble->mailbox);
        vesk_semaphore_release(ble->mailbox_lock);
    }
    if(events & BleEventTypeFrameLost) {
        ble_command_engine_unblock_with_result(ble->engine, nullptr, 0, false);
        vesk_semaphore_release(ble->mailbox_lock);
    }
    vesk_mutex_release(ble->ble_lock);
}

static void ble_event_loop_msg_queue_handler(void* object, void* context) {
    Ble* ble = (Ble*)context;
    BleServiceObjectMessage* message = nullptr;
    vesk_check(vesk_message_queue_get((VeskMessageQueue*)object, &message, 0) == VeskStatusOk);
    BleServiceObjectResult result = ble_service_process(message);
    // The callback may remove itself during this call, as ble_service_init_wait_callback does.
    if(ble->service_post_process_callback) ble->service_post_process_callback(result.service, result.result, ble);
}

// In the thread that changes the link status, with the status locked: only signals.
static void ble_intercom_status_callback(const void* item, void* context) {
    Ble* ble = (Ble*)context;
    switch(*(const uint8_t*)item) {
    case IntercomStatusOk:
        vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomInit);
        break;
    case IntercomStatusUnknown:
        break;
    default:
        vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeIntercomDeinit);
        break;
    }
}

Ble* ble_alloc(void) {
    Ble* ble = (Ble*)malloc(sizeof(Ble));
    ble->status = BleServiceStatusReset;
    ble->event_loop = vesk_event_loop_alloc();
    ble->mailbox_lock = vesk_semaphore_alloc(1, 1);
    ble->ble_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    ble->engine = ble_command_engine_alloc(ble, ble_commands, BleCommandCount, ble->event_loop);
    vesk_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    ble->service_queue = vesk_message_queue_alloc(BLE_SERVICE_QUEUE_SIZE, sizeof(BleServiceObjectMessage*));
    vesk_event_loop_subscribe_message_queue(ble->event_loop, ble->service_queue, VeskEventLoopEventIn,
                                            ble_event_loop_msg_queue_handler, ble);
    ble->intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    // The status callback signals ble->event_loop from another thread, so the loop and its
    // handlers are set up before this subscription.
    ble->intercom_subscription =
        vesk_state_subscribe(intercom_get_state(ble->intercom), ble_intercom_status_callback, ble);
    ble->error = vesk_string_alloc();
    // Published last, so that whoever opens the record finds the object already built.
    vesk_record_create(BLE_RECORD_NAME, ble);
    return ble;
}

int32_t ble_srv(void* context) {
    (void)context;
    Ble* ble = ble_alloc();
    vesk_event_loop_run(ble->event_loop);
    // A service never ends.
    vesk_crash();
}

// ---- answers and reports

static bool ble_command_send(BleIntercomFrameGeneric* frame, Ble* ble, BleIntercomFrameType type) {
    vesk_check(frame && ble);
    // The caller supplies command, data_size and data. Source and type are overwritten here, so a
    // received Request can be reused as its Response.
    frame->source = BleIntercomFrameSourceSystem;
    frame->frame_type = (uint8_t)type;
    if(!ble->intercom_ch) return false;
    size_t size = BLE_INTERCOM_FRAME_HEADER_SIZE + frame->data_size;
    // Only a full transfer counts: 10 bytes sent out of 12 give false.
    return intercom_tx(ble->intercom_ch, frame, size, BLE_TX_TIMEOUT_MS) == size;
}

bool ble_command_response_process(BleIntercomFrameGeneric* frame, Ble* ble) {
    return ble_command_send(frame, ble, BleIntercomFrameTypeResponse);
}

bool ble_command_request_process(BleIntercomFrameGeneric* frame, Ble* ble) {
    return ble_command_send(frame, ble, BleIntercomFrameTypeRequest);
}

// Queues a command instead of setting the status here, so that the change is handled on the loop.
// The payload can live on the stack because the engine copies it.
void ble_connection_changed_callback(void* context, bool connected, const char* address) {
    Ble* ble = (Ble*)context;
    BleStatusPayload payload = {};
    if(connected) {
        payload.status = BleServiceStatusConnected;
        // The payload starts zeroed and the copy leaves out the last byte, so the text stays
        // terminated even if the address is too long.
        if(address) strncpy((char*)payload.remote_device_address, address, BLE_ADDRESS_TEXT_SIZE - 1);
    } else {
        payload.status = ble_worker_pairing_exists() ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
    }
    ble_command_engine_put_command_no_wait(ble->engine, BleCommandSetStatus, &payload, sizeof(payload));
}

// Ignores which service finished and with what result, and checks them all again. With five of six
// ready it returns and stays installed; the message after which the sixth is ready sets the status
// and removes the callback.
void ble_service_init_wait_callback(BleServiceObject* service, bool result, void* context) {
    (void)service;
    (void)result;
    Ble* ble = (Ble*)context;
    for(uint8_t i = 0; i < BleServiceIndexCount; i++) {
        if(!ble->services[i] || !ble_service_is_ready(ble->services[i])) return;
    }
    ble_set_status(ble, BleServiceStatusReady);
    ble->service_post_process_callback = nullptr;
}
