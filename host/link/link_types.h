// The host link's shared types: its state and errors, statistics, frame observers and handlers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "host/link/frame.h"

namespace hostlink {

enum class LinkState { Idle, Syncing, Up, Failed };

enum class LinkError {
    None,
    NoDevice,   // nothing answers at the endpoint
    Handshake,  // the device did not answer with this side's version string in time
    Died,       // the link was up and ended
    Closed,     // this side closed it
};

const char* link_state_name(LinkState state);

struct LinkOptions {
    std::string version;                 // the handshake text
    uint32_t sync_timeout_ms = 5000;     // budget of presence and handshake
    uint32_t heartbeat_period_ms = 5000;
    uint32_t tx_timeout_ms = 1000;       // one frame must leave within this time
    uint32_t silence_timeout_ms = 12000; // no frame from the device for this long ends the link
    size_t queue_frames = 64;            // per channel without a handler
    bool heartbeats = true;
    // Send the first handshake character at once, as the device does, instead of answering the
    // device's first character (for a link between two instances of this library).
    bool speaks_first = false;
};

struct ChannelStats {
    bool host_open = false;     // this side announced it
    bool device_ready = false;  // the device announced it
    uint64_t frames_rx = 0;
    uint64_t frames_tx = 0;
    uint64_t bytes_rx = 0;
    uint64_t bytes_tx = 0;
    uint64_t dropped = 0;  // frames for a channel this side has not opened
};

struct LinkStats {
    ChannelStats channels[kChannelCount];
    uint64_t heartbeats_rx = 0;
    uint64_t heartbeats_tx = 0;
    uint64_t meta_rx = 0;  // all meta frames received, heartbeats included
    uint64_t meta_tx = 0;
    uint64_t frames_rx = 0;
    uint64_t frames_tx = 0;
    uint64_t last_rx_ms = 0;  // platform time of the last received frame (0: none yet)
};

enum class Direction { ToDevice, FromDevice };

// Every frame that crosses the link, valid ones only, in the thread that moved it.
using FrameObserver = std::function<void(Direction direction, uint8_t channel, const uint8_t* data, size_t size)>;
// A channel's frames; `data` is valid during the call only.
using ReceiveHandler = std::function<void(const uint8_t* data, size_t size)>;

}  // namespace hostlink
