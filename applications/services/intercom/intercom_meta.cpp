// Meta frames: the link's own traffic on channel IntercomChannelIdMax (channel announcements and
// heartbeats).
#include "applications/services/intercom/intercom_i.h"

#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "IntercomMeta"

void intercom_meta_send_frame(Intercom* instance, const IntercomMetaFrame* meta_frame) {
    vesk_check(instance);
    vesk_check(meta_frame);
    // With no time limit the call waits until the transmit buffer is free, so anything but the
    // full two bytes counts as a broken assumption and halts.
    size_t taken =
        intercom_tx_internal(instance, IntercomChannelIdMax, meta_frame, sizeof(IntercomMetaFrame), VeskWaitForever);
    vesk_check(taken == sizeof(IntercomMetaFrame));
}

void intercom_meta_activate_channel(Intercom* instance, IntercomChannelId channel_id) {
    vesk_check((uint32_t)channel_id < IntercomChannelIdMax);
    IntercomMetaFrame meta_frame = {};
    meta_frame.type = IntercomMetaFrameTypeChannelReady;
    meta_frame.channel_ready.channel_id = (uint8_t)channel_id;
    intercom_meta_send_frame(instance, &meta_frame);
}

void intercom_meta_send_heartbeat(Intercom* instance) {
    // Zeroing the whole struct is what makes the reserved byte 0.
    IntercomMetaFrame meta_frame = {};
    meta_frame.type = IntercomMetaFrameTypeHeartbeat;
    intercom_meta_send_frame(instance, &meta_frame);
}

bool intercom_meta_process_frame(Intercom* instance, const IntercomFrame* frame) {
    vesk_check(instance);
    vesk_check(frame);
    uint16_t size = frame->data_size;
    // The size must match exactly before the copy below, since payload bytes past data_size are
    // meaningless.
    if(size != sizeof(IntercomMetaFrame)) {
        VESK_LOG_E(TAG, "Meta frame of size %hu received, expected 2", size);
        return false;
    }
    IntercomMetaFrame meta_frame;
    memcpy(&meta_frame, frame->data, sizeof(meta_frame));
    switch(meta_frame.type) {
    case IntercomMetaFrameTypeChannelReady: {
        uint8_t channel_id = meta_frame.channel_ready.channel_id;
        // The number comes from the other side and becomes an array index, so it is checked first.
        // 11, the meta channel itself, is refused too.
        if(channel_id >= IntercomChannelIdMax) {
            VESK_LOG_E(TAG, "Channel ready received for unknown channel %hhu", channel_id);
            return false;
        }
        // Done whether or not this side has opened the channel. The bit stays set, so a channel
        // opened later can send without waiting, and senders already blocked in intercom_tx wake
        // up.
        intercom_channel_mark_as_ready(&instance->channels[channel_id]);
        VESK_LOG_D(TAG, "OTHER side ready: %s", intercom_channel_get_name((IntercomChannelId)channel_id));
        return true;
    }
    // A heartbeat needs no action here, and its second byte is not examined.
    case IntercomMetaFrameTypeHeartbeat:
        return true;
    default:
        VESK_LOG_E(TAG, "Meta frame of unknown type %hhu received", meta_frame.type);
        return false;
    }
}
