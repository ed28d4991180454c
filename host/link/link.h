// The host's half of the host link.
//
// connect() does what the device does at the other end: it asserts the host's presence, then
// sends its version string character by character and waits, within a time budget, for each of
// the device's characters (skipping any other byte); the first character it sends only once the
// device's first one has arrived (see LinkOptions::speaks_first). From then on both sides exchange 1,024-byte
// frames: a reception task checks and dispatches what the device sends, a heartbeat task sends a
// heartbeat meta frame every 5,000 ms, and senders on any thread send frames one at a time.
//
// Channels: open_channel() announces a channel to the device (a ChannelReady meta frame); the
// device's announcements are recorded as they arrive, and send() waits for the device's
// announcement of its channel as the device waits for the host's. A channel's frames go to its
// handler (in the reception task), or into its queue for receive(). A full queue holds the
// reception back, and with it the device (flow control).
//
// Any failure ends the link for good: the device absent (connect), a failed handshake, the stream
// ending, a corrupt frame or one that breaks the protocol, a frame the device does not take
// within the transmit guard, or the device's silence for longer than the silence limit (a device
// whose link has failed stops sending, heartbeats included).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/link/frame.h"
#include "host/link/link_port.h"
#include "host/link/link_types.h"
#include "host/link/platform.h"
#include "host/link/transport.h"

namespace hostlink {

class HostLink : public LinkPort {
public:
    HostLink(Platform& platform, std::unique_ptr<Transport> transport, LinkOptions options);
    // Closes the link and waits for its tasks.
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Presence and handshake; then starts reception and heartbeats. False on failure (see error()).
    bool connect();

    LinkState state() const override;
    LinkError error() const override;
    std::string error_message() const override;
    // Waits until the link has failed or the time ran out; true when it has failed.
    bool wait_failed(uint32_t timeout_ms) override;

    // Announces the channel to the device; frames of it go to `handler`, or to the queue without
    // one. Once per channel, after connect(). False when the link is not up or the channel is
    // already open.
    bool open_channel(uint8_t channel, ReceiveHandler handler = nullptr) override;
    // Whether the device has announced the channel, waiting for it up to `timeout_ms`.
    bool wait_device_ready(uint8_t channel, uint32_t timeout_ms) override;
    bool device_ready(uint8_t channel) const override;

    // Sends `size` bytes in frames of up to 1,019 bytes within one deadline for the whole call.
    // Waits for the device's announcement first. Returns the bytes sent (0 when the channel never
    // became ready or the link is down, a short count when the deadline passed).
    size_t send(uint8_t channel, const void* data, size_t size, uint32_t timeout_ms) override;
    // The next queued frame of an open channel without handler. False on time-out or when the
    // link has failed and the queue is empty.
    bool receive(uint8_t channel, std::vector<uint8_t>* payload, uint32_t timeout_ms) override;

    // Writes a prepared 1,024-byte image as it is, valid or not (diagnostics and tests).
    bool send_raw_frame(const uint8_t image[kFrameSize], uint32_t timeout_ms);

    void set_observer(FrameObserver observer) override;
    LinkStats stats() const override;
    // Bytes the device sent during the handshake that were not this side's characters.
    std::string handshake_skipped() const;

    // Ends the link (error Closed unless it had failed already). Idempotent.
    void close() override;

    Platform& platform() override { return platform_; }

private:
    struct Channel;

    bool handshake(uint64_t deadline);
    void fail(LinkError error, const std::string& message);
    void reception_task();
    void heartbeat_task();
    void process_frame(const uint8_t image[kFrameSize]);
    bool process_meta(const FrameView& view);
    void deliver(uint8_t channel, const FrameView& view);
    // One frame on the wire; the caller holds the transmitter.
    bool write_frame(uint8_t channel, const void* data, size_t size);
    bool acquire_transmitter(uint64_t deadline);
    void release_transmitter();
    bool send_meta(MetaType type, uint8_t channel);

    Platform& platform_;
    std::unique_ptr<Transport> transport_;
    LinkOptions options_;
    std::unique_ptr<Lock> lock_;
    std::unique_ptr<Condition> changed_;
    std::unique_ptr<Task> reception_;
    std::unique_ptr<Task> heartbeat_;

    // Guarded by lock_.
    LinkState state_ = LinkState::Idle;
    LinkError error_ = LinkError::None;
    std::string message_;
    bool transmitting_ = false;
    std::vector<std::unique_ptr<Channel>> channels_;
    LinkStats stats_;
    FrameObserver observer_;
    std::string skipped_;
};

}  // namespace hostlink
