// The host link's inside: the service object, its channels and meta frames, and the operations
// that only the link itself uses.
#pragma once

#include "applications/services/intercom/intercom.h"
#include "targets/vesk_hal/vesk_hal_serial.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_thread.h"

#define INTERCOM_BAUD_RATE 11250000u
// Longest time one frame may take on the wire before the other side counts as gone.
#define INTERCOM_TX_TIMEOUT_MS 1000u
// Budget of the whole synchronisation (presence and handshake).
#define INTERCOM_SYNC_TIMEOUT_MS 2000u
// Net low CTS samples that make the other side present.
#define INTERCOM_PRESENCE_SAMPLES 10u
#define INTERCOM_HEARTBEAT_PERIOD_MS 5000u
#define INTERCOM_RX_THREAD_STACK_SIZE 2048u
#define INTERCOM_HEARTBEAT_THREAD_STACK_SIZE 768u

// Bits of the service's custom events, handled in this order.
typedef enum {
    IntercomCustomEventStatusChanged = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
} IntercomCustomEvent;

// Thread flags of the receive thread.
typedef enum {
    IntercomRxThreadFlagFrameReceived = 1,
    IntercomRxThreadFlagErrorOccurred = 2,
} IntercomRxThreadFlag;

// Bits of a channel's event flag.
typedef enum {
    IntercomChannelFlagReady = 1,  // the other side has announced the channel; never cleared
} IntercomChannelFlag;

struct IntercomChannel {
    Intercom* owner;  // the channel number is the index in owner->channels
    VeskEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* rx_callback_context;
    bool is_open;  // opened on this side
};

struct Intercom {
    VeskEventLoop* event_loop;
    VeskSemaphore* tx_semaphore;  // owns tx_frame from building until the DMA has finished
    VeskEventLoopTimer* tx_timer;
    VeskHalSerialHandle* serial;
    VeskState* state;
    VeskThread* rx_thread;
    VeskThread* heartbeat_thread;
    IntercomChannel channels[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
};

typedef enum {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
    IntercomMetaFrameTypeMax = 2,
} IntercomMetaFrameType;

// The payload of a meta frame (channel IntercomChannelIdMax, exactly two bytes).
typedef struct __attribute__((packed)) {
    uint8_t type;  // IntercomMetaFrameType
    union {
        struct __attribute__((packed)) {
            uint8_t channel_id;  // the channel the sender has opened
        } channel_ready;
        uint8_t reserved;  // 0 in a heartbeat
    };
} IntercomMetaFrame;

static_assert(sizeof(IntercomMetaFrame) == 2, "a meta frame carries two bytes");

// Synchronises with the other side (presence, then the handshake) within the sync budget.
bool intercom_sync_serial(Intercom* instance);

// Hands one frame of at most 1,019 bytes to the transmitter, waiting up to `timeout` ticks for
// the transmit buffer. Returns the bytes taken, 0 when the buffer did not become free in time.
size_t intercom_tx_internal(Intercom* instance, uint8_t channel_id, const void* data, size_t size, uint32_t timeout);

void intercom_channel_init(IntercomChannel* channel, Intercom* owner);
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context);
void intercom_channel_mark_as_ready(IntercomChannel* channel);
void intercom_channel_call_callback(IntercomChannel* channel, const IntercomFrame* frame);
IntercomChannelId intercom_channel_get_id(const IntercomChannel* channel);

void intercom_meta_activate_channel(Intercom* instance, IntercomChannelId channel_id);
void intercom_meta_send_heartbeat(Intercom* instance);
void intercom_meta_send_frame(Intercom* instance, const IntercomMetaFrame* meta_frame);
// Acts on a received meta frame. False when the frame breaks the protocol (wrong size, unknown
// type, a channel out of range); the reason has been logged then.
bool intercom_meta_process_frame(Intercom* instance, const IntercomFrame* frame);
