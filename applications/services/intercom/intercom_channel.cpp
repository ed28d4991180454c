// Channels: opening, readiness, sending in frame-sized chunks and the receive callbacks.
#include "applications/services/intercom/intercom_i.h"

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

#define TAG_CHANNEL "IntercomChannel"
#define TAG_META "IntercomMeta"

// Indexed by IntercomChannelId, so the entries must keep the enum's order. A new channel needs its
// name at the matching position: an entry left out at the end would be null, not a build error.
static const char* const intercom_channel_names[IntercomChannelIdMax] = {
    "Input",
    "Wifi",
    "WifiData",
    "StatusLights",
    "Cli",
    "Ble",
    "CryptoBackup",
    "TlsCrypto",
    "Matter",
    "SlInfo",
    "Debug",
};

const char* intercom_channel_get_name(IntercomChannelId channel_id) {
    vesk_assert((uint32_t)channel_id < IntercomChannelIdMax);
    return intercom_channel_names[channel_id];
}

void intercom_channel_init(IntercomChannel* channel, Intercom* owner) {
    vesk_check(channel);
    vesk_check(owner);
    channel->owner = owner;
    channel->flags = vesk_event_flag_alloc();
}

// Derives the number from the element's position in the owner's array, so it works only for
// channels inside that array, never for a copy. &channels[4] minus channels gives 4,
// IntercomChannelIdCli.
IntercomChannelId intercom_channel_get_id(const IntercomChannel* channel) {
    vesk_check(channel);
    vesk_check(channel->owner);
    ptrdiff_t index = channel - channel->owner->channels;
    vesk_check(index >= 0 && index < IntercomChannelIdMax);
    return (IntercomChannelId)index;
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context) {
    vesk_check(channel);
    // The receive thread reads the pair while it dispatches; it must never see half of it.
    VESK_CRITICAL_ENTER();
    channel->rx_callback = callback;
    channel->rx_callback_context = context;
    VESK_CRITICAL_EXIT();
}

void intercom_channel_mark_as_ready(IntercomChannel* channel) {
    vesk_check(channel);
    uint32_t flags = vesk_event_flag_set(channel->flags, IntercomChannelFlagReady);
    // The returned value must be exactly the ready bit, so an error code stops here, and so would
    // a second bit kept in the same event flag. A repeated announcement passes, because setting
    // the bit again changes nothing.
    vesk_check(flags == IntercomChannelFlagReady);
}

void intercom_channel_call_callback(IntercomChannel* channel, const IntercomFrame* frame) {
    vesk_check(channel);
    vesk_check(frame);
    // Only the copying happens inside the critical section. The callback runs after it, on a
    // matching function and context, however long it takes.
    VESK_CRITICAL_ENTER();
    IntercomRxCallback callback = channel->rx_callback;
    void* context = channel->rx_callback_context;
    VESK_CRITICAL_EXIT();
    // A send-only channel ends up here when the other side sends on it: the frame is dropped with
    // a warning and the link carries on.
    if(callback == NULL) {
        VESK_LOG_W(TAG_CHANNEL, "Receive callback is NOT set, but other side is sending data");
        return;
    }
    callback(frame->data, frame->data_size, context);
}

bool intercom_channel_wait_until_ready(IntercomChannel* channel, uint32_t timeout_ticks) {
    vesk_check(channel);
    // NoClear leaves the bit set, so one announcement satisfies every later send and all waiting
    // threads.
    uint32_t flags =
        vesk_event_flag_wait(channel->flags, IntercomChannelFlagReady, VeskFlagWaitAny | VeskFlagNoClear, timeout_ticks);
    // These two results mean "not ready yet"; the check below stops on any other error.
    if(flags == VeskFlagErrorTimeout || flags == VeskFlagErrorResource) {
        return false;
    }
    vesk_check((flags & VeskFlagError) == 0);
    return (flags & IntercomChannelFlagReady) != 0;
}

IntercomChannel* intercom_channel_open(
    Intercom* instance,
    IntercomChannelId channel_id,
    IntercomRxCallback callback,
    void* context) {
    vesk_check(instance);
    vesk_check((uint32_t)channel_id < IntercomChannelIdMax);
    IntercomChannel* channel = &instance->channels[channel_id];
    vesk_check(!channel->is_open);
    channel->is_open = true;
    // The callback has to be in place before the announcement goes out, since the other side may
    // answer it with data at once, and a frame that finds no callback is dropped.
    intercom_channel_set_callback(channel, callback, context);
    intercom_meta_activate_channel(instance, channel_id);
    VESK_LOG_D(TAG_META, "THIS side ready: %s", intercom_channel_get_name(channel_id));
    return channel;
}

// Ticks left until `deadline`, 0 once it has passed.
static uint32_t intercom_ticks_left(uint32_t deadline) {
    // The signed difference survives a wrap of the tick counter: deadline 5 at tick 0xFFFFFFFE
    // leaves 7, while deadline 100 at tick 103 gives -3 and so 0.
    int32_t left = (int32_t)(deadline - vesk_get_tick());
    return left > 0 ? (uint32_t)left : 0;
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout_ms) {
    vesk_check(channel);
    vesk_check(data);
    vesk_check(data_size > 0);
    bool forever = timeout_ms == VeskWaitForever;
    uint32_t timeout = forever ? VeskWaitForever : vesk_ms_to_ticks(timeout_ms);
    // Meaningless when waiting forever; the loop below doesn't read it then.
    uint32_t deadline = vesk_get_tick() + timeout;

    if(!intercom_channel_wait_until_ready(channel, timeout)) {
        return 0;
    }
    Intercom* instance = channel->owner;
    uint8_t channel_id = (uint8_t)intercom_channel_get_id(channel);
    const uint8_t* bytes = (const uint8_t*)data;
    size_t sent = 0;
    // 2,500 bytes go out as chunks of 1,019, 1,019 and 462. Each chunk gets only the time that the
    // ready wait and the earlier chunks have left.
    while(sent < data_size) {
        size_t chunk = data_size - sent;
        if(chunk > INTERCOM_FRAME_DATA_SIZE) {
            chunk = INTERCOM_FRAME_DATA_SIZE;
        }
        uint32_t left = forever ? VeskWaitForever : intercom_ticks_left(deadline);
        size_t taken = intercom_tx_internal(instance, channel_id, bytes + sent, chunk, left);
        if(taken == 0) {
            break;
        }
        sent += taken;
    }
    return sent;
}
