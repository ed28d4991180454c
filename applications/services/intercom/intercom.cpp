// The host link service: allocation, status handling, frame transmission, reception and the
// heartbeat.
#include "applications/services/intercom/intercom_i.h"

#include "version/version.h"
#include "targets/vesk_hal/vesk_hal_serial_control.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#include <stdlib.h>

#define TAG "Intercom"

const char* intercom_get_version_string(void) {
    return version_get_link_version();
}

VeskState* intercom_get_state(Intercom* instance) {
    vesk_check(instance);
    return instance->state;
}

// Callable from any of the link's threads: subscribers are notified from the thread that makes the
// change, and the service's own subscriber only raises an event, so the reaction itself runs in
// the service thread.
void intercom_set_status(Intercom* instance, IntercomStatus status) {
    vesk_check(instance);
    uint8_t* value = (uint8_t*)vesk_state_acquire(instance->state);
    *value = (uint8_t)status;
    vesk_state_release(instance->state);
}

static IntercomStatus intercom_get_status(Intercom* instance) {
    uint8_t value = 0;
    vesk_state_get(instance->state, &value);
    return (IntercomStatus)value;
}

size_t intercom_tx_internal(Intercom* instance, uint8_t channel_id, const void* data, size_t size, uint32_t timeout) {
    vesk_check(instance);
    // The semaphore guards the single `tx_frame`. It is not released here after a successful send
    // but by the service thread once the serial port reports the frame sent; `timeout` therefore
    // limits the wait for the buffer, not the transmission. A return of 0 on timeout means that
    // nothing was taken.
    if(vesk_semaphore_acquire(instance->tx_semaphore, timeout) != VeskStatusOk) {
        return 0;
    }
    size_t taken = intercom_build_frame(&instance->tx_frame, channel_id, data, size);
    vesk_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);
    return taken;
}

// ---------------------------------------------------------------------------------------------
// Callbacks from the serial port (interrupt context) and from the status state

static void intercom_serial_tx_callback(VeskHalSerialHandle* handle, VeskHalSerialTxEvent event, void* context) {
    (void)handle;
    Intercom* instance = (Intercom*)context;
    if(event == VeskHalSerialTxEventComplete) {
        vesk_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventFrameSent);
    }
}

static void intercom_serial_rx_callback(VeskHalSerialHandle* handle, VeskHalSerialRxEvent event, void* context) {
    (void)handle;
    if(event & VeskHalSerialRxEventData) {
        // The context is the receive thread's id, not the service object.
        vesk_thread_flags_set((VeskThreadId)context, IntercomRxThreadFlagFrameReceived);
    }
}

static void intercom_status_callback(const void* item, void* context) {
    (void)item;
    Intercom* instance = (Intercom*)context;
    vesk_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventStatusChanged);
}

static void intercom_rx_status_callback(const void* item, void* context) {
    // Ok must be ignored: the subscription is made while the status is Ok and reports that value
    // at once, which would otherwise end reception before it began.
    if(*(const uint8_t*)item != IntercomStatusOk) {
        vesk_thread_flags_set((VeskThreadId)context, IntercomRxThreadFlagErrorOccurred);
    }
}

// Fires when a started frame is not reported sent within INTERCOM_TX_TIMEOUT_MS. The transmit
// semaphore stays taken, so no sender can overwrite the frame.
static void intercom_tx_timeout_callback(void* context) {
    intercom_set_status((Intercom*)context, IntercomStatusErrorTimeout);
}

// ---------------------------------------------------------------------------------------------
// Reception

// Ends the link because of what the other side sent: the frame is dumped and the status becomes
// ErrorFraming. The dump goes out first so that it precedes the service's error lines.
static void intercom_rx_fail(Intercom* instance) {
    intercom_dump_frame(&instance->rx_frame);
    intercom_set_status(instance, IntercomStatusErrorFraming);
}

// False when the frame ends the link.
static bool intercom_rx_dispatch(Intercom* instance) {
    IntercomFrame* frame = &instance->rx_frame;
    if(!intercom_frame_is_valid(frame)) {
        return false;
    }
    uint8_t channel_id = frame->channel_id;
    // Ids below IntercomChannelIdMax index the channel table, the id equal to it carries the
    // link's own meta frames, and anything above is an error. The order of these tests keeps the
    // index within the table.
    if(channel_id < IntercomChannelIdMax) {
        intercom_channel_call_callback(&instance->channels[channel_id], frame);
        return true;
    }
    if(channel_id == IntercomChannelIdMax) {
        return intercom_meta_process_frame(instance, frame);
    }
    uint16_t size = frame->data_size;
    VESK_LOG_E(TAG, "Frame for unknown channel %hhu received (size %hu)", channel_id, size);
    return false;
}

static int32_t intercom_rx_thread(void* context) {
    Intercom* instance = (Intercom*)context;
    vesk_hal_serial_set_rx_callback(instance->serial, intercom_serial_rx_callback, vesk_thread_get_current_id());
    for(;;) {
        // Each pass receives into the same `rx_frame`, so dispatch must be done with the frame
        // before the next pass starts.
        vesk_hal_serial_dma_rx_start(instance->serial, (uint8_t*)&instance->rx_frame, sizeof(IntercomFrame));
        uint32_t flags = vesk_thread_flags_wait(
            IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred, VeskFlagWaitAny, VeskWaitForever);
        vesk_check((flags & VeskFlagError) == 0);
        // The error is tested first: a frame that arrives together with a failed status is not
        // dispatched.
        if(flags & IntercomRxThreadFlagErrorOccurred) {
            break;
        }
        if(!intercom_rx_dispatch(instance)) {
            intercom_rx_fail(instance);
            break;
        }
    }
    // The thread parks itself instead of returning once the link has ended; there is no way back
    // to reception.
    vesk_thread_suspend(vesk_thread_get_current_id());
    vesk_crash("Intercom receive thread resumed");
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

static int32_t intercom_heartbeat_thread(void* context) {
    Intercom* instance = (Intercom*)context;
    for(;;) {
        // The first heartbeat goes out without delay. The pause follows each send, so the time a
        // send takes adds to the period.
        intercom_meta_send_heartbeat(instance);
        vesk_delay_tick(vesk_ms_to_ticks(INTERCOM_HEARTBEAT_PERIOD_MS));
    }
}

// ---------------------------------------------------------------------------------------------
// Status handling (service thread)

static void intercom_begin_operation(Intercom* instance) {
    vesk_hal_serial_set_tx_callback(instance->serial, intercom_serial_tx_callback, instance);
    vesk_hal_serial_dma_init(instance->serial);

    instance->rx_thread =
        vesk_thread_alloc_ex("IntercomRxSrv", INTERCOM_RX_THREAD_STACK_SIZE, intercom_rx_thread, instance);
    // Subscribed after the thread is allocated, because its id is the context, and before it
    // starts, so that no failure during its run goes unnoticed.
    vesk_state_subscribe(instance->state, intercom_rx_status_callback, vesk_thread_get_id(instance->rx_thread));
    vesk_thread_start(instance->rx_thread);

    instance->heartbeat_thread = vesk_thread_alloc_ex(
        "IntercomHeartbeatSrv", INTERCOM_HEARTBEAT_THREAD_STACK_SIZE, intercom_heartbeat_thread, instance);
    vesk_thread_start(instance->heartbeat_thread);

    // The semaphore was created with a count of 0; this first release lets senders through, now
    // that the transmit callback and DMA are set up.
    vesk_check(vesk_semaphore_release(instance->tx_semaphore) == VeskStatusOk);
}

// Never returns, which is why the error cases in the status switch need no break.
[[noreturn]] static void intercom_suspend_service(const char* reason) {
    VESK_LOG_E(TAG, "%s", reason);
    VESK_LOG_E(TAG, "Unrecoverable error encountered. Suspending service...");
    vesk_thread_suspend(vesk_thread_get_current_id());
    vesk_crash("Intercom service resumed");
}

static void intercom_handle_status(Intercom* instance) {
    // Reads the status as it is now, not the one that raised the event: if Ok turns into an error
    // before the loop gets here, only the error is handled.
    IntercomStatus status = intercom_get_status(instance);
    switch(status) {
    case IntercomStatusUnknown:
        // Synchronisation runs inside this callback and holds up the service loop until it
        // finishes. Storing the result raises StatusChanged again, so Ok or ErrorSync is handled
        // in a later pass.
        intercom_set_status(instance, intercom_sync_serial(instance) ? IntercomStatusOk : IntercomStatusErrorSync);
        break;
    case IntercomStatusOk:
        intercom_begin_operation(instance);
        break;
    case IntercomStatusErrorSync:
        intercom_suspend_service("Failed to sync with the other side");
    case IntercomStatusErrorFraming:
        intercom_suspend_service("Corrupt frame received");
    case IntercomStatusErrorTimeout:
        intercom_suspend_service("Other side is not responding");
    default:
        vesk_crash("Invalid IntercomStatus value");
    }
}

static void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* instance = (Intercom*)context;
    // Status comes first: an error suspends the thread inside the handler, so frame events raised
    // along with it are not acted on.
    if(events & IntercomCustomEventStatusChanged) {
        intercom_handle_status(instance);
    }
    if(events & IntercomCustomEventFrameSent) {
        vesk_event_loop_timer_stop(instance->tx_timer);
        // Only now may the next sender build a frame; releasing earlier would let it overwrite
        // `tx_frame` while the DMA still reads it.
        vesk_check(vesk_semaphore_release(instance->tx_semaphore) == VeskStatusOk);
    }
    if(events & IntercomCustomEventDataAvailable) {
        vesk_event_loop_timer_start(instance->tx_timer, vesk_ms_to_ticks(INTERCOM_TX_TIMEOUT_MS));
        // The whole IntercomFrame is sent whatever the payload size, matching the fixed size the
        // receive thread asks for.
        vesk_hal_serial_dma_tx(instance->serial, (uint8_t*)&instance->tx_frame, sizeof(IntercomFrame));
    }
}

// ---------------------------------------------------------------------------------------------
// Allocation and the service entry

static Intercom* intercom_alloc(void) {
    Intercom* instance = (Intercom*)malloc(sizeof(Intercom));
    instance->event_loop = vesk_event_loop_alloc();
    // At most one frame is in flight, and the initial count of 0 holds senders back until the link
    // is synchronised.
    instance->tx_semaphore = vesk_semaphore_alloc(1, 0);
    instance->tx_timer = vesk_event_loop_timer_alloc(
        instance->event_loop, intercom_tx_timeout_callback, VeskEventLoopTimerTypeOnce, instance);

    instance->serial = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart0);
    vesk_check(instance->serial);
    instance->state = vesk_state_alloc(sizeof(uint8_t));
    vesk_event_loop_set_custom_event_callback(instance->event_loop, intercom_custom_event_callback, instance);

    vesk_hal_serial_init(instance->serial, INTERCOM_BAUD_RATE);
    vesk_hal_serial_set_hw_flow_control(instance->serial, VeskHalSerialHwFlowControlRtsCts);

    for(size_t i = 0; i < IntercomChannelIdMax; i++) {
        intercom_channel_init(&instance->channels[i], instance);
    }

    // The subscription reports the current value at once, so the first pass of the loop
    // handles Unknown and starts the synchronisation.
    intercom_set_status(instance, IntercomStatusUnknown);
    vesk_state_subscribe(instance->state, intercom_status_callback, instance);

    // Published before the loop has run, so whoever opens the record may find the status still
    // Unknown and has to follow the state to learn when the link is up.
    vesk_record_create(INTERCOM_RECORD_NAME, instance);
    return instance;
}

int32_t intercom_srv(void* arg) {
    (void)arg;
    Intercom* instance = intercom_alloc();
    // The loop runs in the calling thread, so this is the thread that a link error suspends.
    vesk_event_loop_run(instance->event_loop);
    vesk_crash();
}
