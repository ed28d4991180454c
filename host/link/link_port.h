// What a user of the host link needs of it: channels, sending and receiving, the link's state
// and statistics. Two implementations: the link itself (HostLink, which owns the connection to
// the device) and an agent's client (host/link/agent.h), which reaches the device through a
// running zorbel-host agent that holds the link.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/link/link_types.h"
#include "host/link/platform.h"

namespace hostlink {

class LinkPort {
public:
    virtual ~LinkPort() = default;

    virtual LinkState state() const = 0;
    virtual LinkError error() const = 0;
    virtual std::string error_message() const = 0;
    // Waits until the link has failed or the time ran out; true when it has failed.
    virtual bool wait_failed(uint32_t timeout_ms) = 0;

    // Frames of the channel go to `handler` (in a reception task), or to the queue without one.
    // Once per channel. False when the link is not up or the channel is already open.
    virtual bool open_channel(uint8_t channel, ReceiveHandler handler = nullptr) = 0;
    virtual bool wait_device_ready(uint8_t channel, uint32_t timeout_ms) = 0;
    virtual bool device_ready(uint8_t channel) const = 0;
    // Sends within one deadline; returns the bytes sent (see HostLink::send).
    virtual size_t send(uint8_t channel, const void* data, size_t size, uint32_t timeout_ms) = 0;
    virtual bool receive(uint8_t channel, std::vector<uint8_t>* payload, uint32_t timeout_ms) = 0;

    // A request channel's protocol has no request ids, so on a link that several commands share
    // (through an agent) only one of them may have requests out on it at a time. claim() makes
    // this side that one: it waits up to `timeout_ms` while another holds the channel, and the
    // claim lasts until release() or close(). When it returns true, every frame of the channel
    // that arrived before the claim began has been handed to the handler (or dropped from the
    // queue), so a caller that clears what it has kept from before sees only frames of its own
    // claim. Through an agent a send() on such a channel claims it too. A link of one's own
    // belongs to one command: there both always succeed at once.
    virtual bool claim(uint8_t, uint32_t) { return true; }
    virtual void release(uint8_t) {}

    // Every frame that crosses the link from now on.
    virtual void set_observer(FrameObserver observer) = 0;
    virtual LinkStats stats() const = 0;
    // Ends this side's use of the link. Idempotent.
    virtual void close() = 0;
    // The clock, locks and tasks the link runs on.
    virtual Platform& platform() = 0;
};

}  // namespace hostlink
