// The host link service: owns the UART to the host, synchronises with it, moves fixed-size
// frames by DMA in both directions, keeps the link alive with heartbeats, watches every
// transmission and publishes the link status. Any failure is final until the device restarts.
//
// Services obtain the link as the record "intercom", open their channel once and send on it;
// the channel's frames reach them through a callback that runs in the link's receive thread.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/intercom/intercom_frame.h"
#include "vesk/core/vesk_state.h"

// The record under which the link is published.
#define INTERCOM_RECORD_NAME "intercom"

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

// The link status, one byte in the state returned by intercom_get_state. ErrorSync,
// ErrorFraming and ErrorTimeout are final.
typedef enum {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
} IntercomStatus;

// Called in the link's receive thread for each frame of the channel. `data` points into the
// receive buffer and is valid only during the call; `size` is 0 to 1,019. The next frame is
// received only after the callback returns, so it must copy and hand over, not block.
typedef void (*IntercomRxCallback)(const void* data, size_t size, void* context);

// Service entry: allocates the link, publishes it and runs its event loop; never returns.
int32_t intercom_srv(void* arg);

// The text that the handshake exchanges (the build's source revision).
const char* intercom_get_version_string(void);

// The link status state (one IntercomStatus byte). A subscription is called at once with the
// current value and afterwards on every change, in the thread that changed the status.
VeskState* intercom_get_state(Intercom* instance);

// Stores the status, which notifies every subscriber.
void intercom_set_status(Intercom* instance, IntercomStatus status);

// Opens a channel (0 to 10) once: stores the callback (null for a send-only channel) and
// announces the channel to the other side. Blocks until the link is up, and forever if it never
// comes up. The returned channel lives as long as the link.
IntercomChannel* intercom_channel_open(
    Intercom* instance,
    IntercomChannelId channel_id,
    IntercomRxCallback callback,
    void* context);

// Sends `data_size` (non-zero) bytes on the channel, in frames of at most 1,019 bytes, within
// one deadline of `timeout_ms` for the whole call (VeskWaitForever: no limit). Waits first for
// the other side to announce the channel. Returns the bytes handed to the link: 0 when the
// channel never became ready, a short count when the deadline passed.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout_ms);

// Whether the other side has announced the channel, waiting up to `timeout_ticks` for it.
bool intercom_channel_wait_until_ready(IntercomChannel* channel, uint32_t timeout_ticks);

// The channel's name as used in log lines ("Input", "Wifi", ...). channel_id 0 to 10.
const char* intercom_channel_get_name(IntercomChannelId channel_id);
