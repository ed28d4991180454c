/*
 * Runs the host's end of the link on top of a Transport: a handshake, then framed traffic from a
 * reception task, a heartbeat task and any number of senders. The state goes from Idle through
 * Syncing to Up, and a failure or a close moves it to Failed for good. One lock guards the shared
 * state, and one condition announces its changes, so waiters recheck what they wait for after
 * waking. Frame writes take turns through a transmitter flag, which lets the lock stay free during
 * slow transport calls. Received frames pass from the reception task through the checks to the
 * observer, then to the meta handling or a channel.
 */
#include "host/link/link.h"

#include <stdio.h>
#include <string.h>

#include <deque>

namespace hostlink {

// Both members are used under the link's lock. A channel opened with a handler leaves its queue
// empty.
struct HostLink::Channel {
    ReceiveHandler handler;
    std::deque<std::vector<uint8_t>> queue;
};

namespace {

// Bytes as text for messages: printable ASCII as it is, anything else as \xNN.
std::string printable(const std::string& bytes) {
    std::string text;
    // The unsigned type matters for the escape below: a negative char would be widened to int and
    // print as more than two digits.
    for(unsigned char c : bytes) {
        // Quotes and backslashes are escaped too, because the result is placed between quotes in
        // messages. A newline becomes \x0A.
        if(c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += char(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

}  // namespace

const char* link_state_name(LinkState state) {
    switch(state) {
    case LinkState::Idle:
        return "idle";
    case LinkState::Syncing:
        return "synchronising";
    case LinkState::Up:
        return "up";
    case LinkState::Failed:
        return "failed";
    }
    return "?";
}

HostLink::HostLink(Platform& platform, std::unique_ptr<Transport> transport, LinkOptions options)
    : platform_(platform),
      transport_(std::move(transport)),
      options_(std::move(options)),
      lock_(platform.make_lock()),
      changed_(platform.make_condition()) {
    // All channels exist from here on and are not replaced, so a reference to one stays valid
    // while the lock is released in a wait.
    for(uint8_t i = 0; i < kChannelCount; i++) channels_.push_back(std::make_unique<Channel>());
}

HostLink::~HostLink() {
    // Closing has to come before the joins: it is what makes both tasks leave their loops and ends
    // a blocked read.
    close();
    if(reception_) reception_->join();
    if(heartbeat_) heartbeat_->join();
}

// ---------------------------------------------------------------------------------------------
// State

LinkState HostLink::state() const {
    Guard guard(*lock_);
    return state_;
}

LinkError HostLink::error() const {
    Guard guard(*lock_);
    return error_;
}

std::string HostLink::error_message() const {
    Guard guard(*lock_);
    return message_;
}

LinkStats HostLink::stats() const {
    Guard guard(*lock_);
    return stats_;
}

std::string HostLink::handshake_skipped() const {
    Guard guard(*lock_);
    return skipped_;
}

void HostLink::set_observer(FrameObserver observer) {
    Guard guard(*lock_);
    observer_ = std::move(observer);
}

bool HostLink::wait_failed(uint32_t timeout_ms) {
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    Guard guard(*lock_);
    // The condition also signals queue, transmitter and readiness changes, so a wake-up alone says
    // nothing about failure.
    while(state_ != LinkState::Failed) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0) return false;
        changed_->wait(*lock_, left);
    }
    return true;
}

void HostLink::fail(LinkError error, const std::string& message) {
    {
        Guard guard(*lock_);
        // The first failure wins. Closing the transport makes blocked calls in other tasks fail as
        // well, and their later reports must not replace the original cause. For that reason the
        // state is set before the transport is closed. Callers come here without holding the lock.
        if(state_ == LinkState::Failed) return;
        state_ = LinkState::Failed;
        error_ = error;
        message_ = message;
        changed_->notify_all();
    }
    // Ends blocked reads and writes in the other tasks.
    transport_->close();
}

void HostLink::close() { fail(LinkError::Closed, "the link was closed by this side"); }

// ---------------------------------------------------------------------------------------------
// Synchronisation

bool HostLink::connect() {
    {
        Guard guard(*lock_);
        // Since no path leads back to Idle, an object can connect once; a new attempt needs a new
        // HostLink.
        if(state_ != LinkState::Idle) return false;
        state_ = LinkState::Syncing;
    }
    // With an empty version the handshake loop would make no pass and report success without
    // having compared anything.
    if(options_.version.empty()) {
        fail(LinkError::Handshake, "handshake failed: this side has no version string");
        return false;
    }
    uint64_t deadline = platform_.now_ms() + options_.sync_timeout_ms;
    transport_->set_presence(true);
    if(!handshake(deadline)) return false;
    {
        Guard guard(*lock_);
        // Another thread may have closed the link after the last handshake byte; Failed must not
        // be overwritten with Up.
        if(state_ != LinkState::Syncing) return false;
        state_ = LinkState::Up;
        // Starts the silence limit now. Left at 0, it would make the reception task measure the
        // silence from the clock's origin.
        stats_.last_rx_ms = platform_.now_ms();
        changed_->notify_all();
    }
    // The tasks start after the state is Up, because both return as soon as they see another
    // state.
    reception_ = platform_.start_task("HostLinkRx", [this] { reception_task(); });
    if(options_.heartbeats) heartbeat_ = platform_.start_task("HostLinkBeat", [this] { heartbeat_task(); });
    return true;
}

// Each character of this side's version string goes out alone and must come back from the
// device before the next one; any other byte from the device is skipped. Unless this side speaks
// first, it waits for the device's first character before it sends its own: the device speaks
// only once it sees the host present and its port is ready, while a character sent before that
// may find the port not yet set up (a real host's flow control would hold it back, a socket's
// cannot).
bool HostLink::handshake(uint64_t deadline) {
    const std::string& version = options_.version;
    // Records the failure and returns false, so callers can return its result directly.
    auto mismatch = [&](const std::string& detail) {
        std::string message = "handshake failed: the device did not answer with the version string \"" +
                              printable(version) + "\" within " + std::to_string(options_.sync_timeout_ms) +
                              " ms (" + detail + ")";
        std::string skipped = handshake_skipped();
        if(!skipped.empty()) message += "; it sent \"" + printable(skipped) + "\" instead";
        fail(LinkError::Handshake, message);
        return false;
    };
    bool heard = false;  // a byte came from the device
    // Reads until `expected` arrives; false (with the failure recorded) otherwise.
    auto await = [&](uint8_t expected) {
        for(;;) {
            uint8_t received = 0;
            long n = transport_->read(&received, 1, time_left(platform_, deadline));
            if(n < 0) {
                // A device that closes before it has said anything did not take this connection.
                bool silent = !heard;
                // If the state is Failed already, the read ended because this side closed the
                // transport, and the recorded cause stands.
                if(state() != LinkState::Failed)
                    fail(LinkError::Died, silent ? "the device closed the connection before the handshake: "
                                                   "zorbel-coproc takes one host at a time and refuses "
                                                   "connections while it is out of file descriptors (its "
                                                   "standard error says so)"
                                                 : "the link ended during the handshake: " + transport_->error());
                return false;
            }
            // Zero bytes means the shared deadline ran out, as the read was given all the time
            // that was left.
            if(n == 0) return mismatch("possible version mismatch");
            heard = true;
            if(received == expected) return true;
            Guard guard(*lock_);
            // The limit keeps a chatty device from growing the error message; bytes after the
            // first 64 are passed over unrecorded.
            if(skipped_.size() < 64) skipped_ += char(received);
        }
    };
    for(size_t i = 0; i < version.size(); i++) {
        uint8_t byte = uint8_t(version[i]);
        // Only the first character can be reversed. For version "ab" without speaks_first, the
        // order is: wait for a, send a, send b, wait for b. With it, both are sent before they are
        // awaited.
        bool answer = i == 0 && !options_.speaks_first;
        if(answer && !await(byte)) return false;
        uint32_t left = time_left(platform_, deadline);
        if(left == 0) return mismatch("possible version mismatch");
        if(transport_->write(&byte, 1, left) != 1) {
            if(state() == LinkState::Failed) return false;
            return mismatch("the device does not take data");
        }
        if(!answer && !await(byte)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Transmission

bool HostLink::acquire_transmitter(uint64_t deadline) {
    Guard guard(*lock_);
    // A flag stands for the transmitter instead of the lock itself, so state queries and reception
    // go on while a frame is being written. A true result obliges the caller to call
    // release_transmitter().
    while(transmitting_ && state_ == LinkState::Up) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0) return false;
        changed_->wait(*lock_, left);
    }
    if(state_ != LinkState::Up) return false;
    transmitting_ = true;
    return true;
}

void HostLink::release_transmitter() {
    Guard guard(*lock_);
    transmitting_ = false;
    // Wakes everyone, since waiters for different things share the condition and a single wake-up
    // could reach one that cannot use it.
    changed_->notify_all();
}

bool HostLink::write_frame(uint8_t channel, const void* data, size_t size) {
    uint8_t image[kFrameSize];
    size_t taken = encode_frame(channel, data, size, image);
    size_t written = transport_->write(image, kFrameSize, options_.tx_timeout_ms);
    // A frame written in part leaves the device's view of the stream out of step with frame
    // boundaries, so a short write ends the link instead of being retried.
    if(written != kFrameSize) {
        // A close from another thread also cuts the write short; its cause is already recorded.
        if(state() == LinkState::Failed) return false;
        std::string reason = transport_->error();
        if(reason.empty()) {
            reason = "the device did not take a frame within " + std::to_string(options_.tx_timeout_ms) +
                     " ms (it is not reading any more)";
        }
        fail(LinkError::Died, reason);
        return false;
    }
    // The observer is copied under the lock and called without it, so it may query the link. The
    // transmitter is still held at that point, so an observer that sends would wait for its own
    // caller.
    FrameObserver observer;
    {
        Guard guard(*lock_);
        stats_.frames_tx++;
        if(channel < kChannelCount) {
            stats_.channels[channel].frames_tx++;
            stats_.channels[channel].bytes_tx += taken;
        } else {
            stats_.meta_tx++;
        }
        observer = observer_;
    }
    if(observer) observer(Direction::ToDevice, channel, image + kHeaderSize, taken);
    return true;
}

bool HostLink::send_raw_frame(const uint8_t image[kFrameSize], uint32_t timeout_ms) {
    // The timeout covers the wait for the transmitter; the write has its own limit. The image
    // bypasses the statistics and the observer.
    if(!acquire_transmitter(deadline_after(platform_, timeout_ms))) return false;
    size_t written = transport_->write(image, kFrameSize, options_.tx_timeout_ms);
    release_transmitter();
    return written == kFrameSize;
}

bool HostLink::send_meta(MetaType type, uint8_t channel) {
    // There is no deadline here: the wait ends when the transmitter becomes free or the link
    // leaves Up.
    if(!acquire_transmitter(UINT64_MAX)) return false;
    const uint8_t payload[kMetaSize] = {uint8_t(type), channel};
    bool ok = write_frame(kMetaChannel, payload, kMetaSize);
    release_transmitter();
    if(ok && type == MetaType::Heartbeat) {
        Guard guard(*lock_);
        stats_.heartbeats_tx++;
    }
    return ok;
}

bool HostLink::open_channel(uint8_t channel, ReceiveHandler handler) {
    {
        Guard guard(*lock_);
        if(state_ != LinkState::Up || channel >= kChannelCount || stats_.channels[channel].host_open) return false;
        stats_.channels[channel].host_open = true;
        // The handler is in place before the announcement goes out, so the device's first frame in
        // answer already finds it. The lock is released before send_meta(), which takes it again.
        channels_[channel]->handler = std::move(handler);
    }
    return send_meta(MetaType::ChannelReady, channel);
}

bool HostLink::device_ready(uint8_t channel) const {
    Guard guard(*lock_);
    return channel < kChannelCount && stats_.channels[channel].device_ready;
}

bool HostLink::wait_device_ready(uint8_t channel, uint32_t timeout_ms) {
    if(channel >= kChannelCount) return false;
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    Guard guard(*lock_);
    while(!stats_.channels[channel].device_ready && state_ != LinkState::Failed) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0) break;
        changed_->wait(*lock_, left);
    }
    // Readiness outlives a failure of the link, so true does not mean the link is up; send() finds
    // that out when it asks for the transmitter.
    return stats_.channels[channel].device_ready;
}

size_t HostLink::send(uint8_t channel, const void* data, size_t size, uint32_t timeout_ms) {
    if(channel >= kChannelCount || data == nullptr || size == 0) return 0;
    // Taken before the wait for the device, so the time spent waiting there counts against the
    // whole call.
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    if(!wait_device_ready(channel, timeout_ms)) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < size) {
        // The transmitter is taken anew for each chunk, which lets heartbeats and other senders in
        // between. The deadline limits this wait; a frame already started may run past it, up to
        // the transmit timeout.
        if(!acquire_transmitter(deadline)) break;
        // With a payload limit of 1,019 bytes, 2,500 bytes leave as 1,019, 1,019 and 462.
        size_t chunk = size - sent < kPayloadMax ? size - sent : kPayloadMax;
        bool ok = write_frame(channel, bytes + sent, chunk);
        release_transmitter();
        if(!ok) break;
        sent += chunk;
    }
    return sent;
}

// ---------------------------------------------------------------------------------------------
// Reception

bool HostLink::receive(uint8_t channel, std::vector<uint8_t>* payload, uint32_t timeout_ms) {
    if(channel >= kChannelCount) return false;
    uint64_t deadline = deadline_after(platform_, timeout_ms);
    Guard guard(*lock_);
    std::deque<std::vector<uint8_t>>& queue = channels_[channel]->queue;
    // Frames queued before a failure can still be fetched, because the state matters only once the
    // queue is empty.
    while(queue.empty() && state_ == LinkState::Up) {
        uint32_t left = time_left(platform_, deadline);
        if(left == 0) return false;
        changed_->wait(*lock_, left);
    }
    if(queue.empty()) return false;
    *payload = std::move(queue.front());
    queue.pop_front();
    // Wakes the reception task if deliver() is waiting for room in this queue.
    changed_->notify_all();
    return true;
}

void HostLink::reception_task() {
    uint8_t image[kFrameSize];
    // The transport may return part of a frame; this counts the bytes gathered so far across
    // reads.
    size_t have = 0;
    for(;;) {
        uint32_t left;
        {
            Guard guard(*lock_);
            if(state_ != LinkState::Up) return;
            // Silence is counted from the last complete valid frame, so a trickle of single bytes
            // does not extend it. With a limit of 12,000 ms and a frame 4,000 ms ago, the read
            // gets 8,000 ms.
            uint64_t silent_for = platform_.now_ms() - stats_.last_rx_ms;
            left = silent_for >= options_.silence_timeout_ms ? 0 : uint32_t(options_.silence_timeout_ms - silent_for);
        }
        if(left == 0) {
            fail(LinkError::Died, "no frame from the device for " + std::to_string(options_.silence_timeout_ms) +
                                      " ms (its link has stopped)");
            return;
        }
        long n = transport_->read(image + have, kFrameSize - have, left);
        if(n < 0) {
            fail(LinkError::Died, transport_->error());
            return;
        }
        // A read that timed out adds 0, and the next pass then works out the silence again.
        have += size_t(n);
        if(have == kFrameSize) {
            process_frame(image);
            have = 0;
        }
    }
}

void HostLink::process_frame(const uint8_t image[kFrameSize]) {
    FrameView view;
    DecodeResult result = decode_frame(image, &view);
    // The stream has no way to resynchronise here, so a corrupt frame ends the link instead of
    // being skipped.
    if(result != DecodeResult::Ok) {
        char text[160];
        if(result == DecodeResult::BadSize) {
            snprintf(text, sizeof(text), "corrupt frame from the device: channel %u, size %u (at most 1019)",
                     unsigned(view.channel), unsigned(view.size));
        } else {
            snprintf(text, sizeof(text), "corrupt frame from the device: channel %u, size %u, check 0x%04X, computed 0x%04X",
                     unsigned(view.channel), unsigned(view.size), unsigned(view.check),
                     unsigned(crc16(image, kHeaderSize + view.size)));
        }
        fail(LinkError::Died, text);
        return;
    }
    if(view.channel > kMetaChannel) {
        fail(LinkError::Died, "frame for unknown channel " + std::to_string(view.channel) + " from the device");
        return;
    }
    FrameObserver observer;
    {
        Guard guard(*lock_);
        stats_.frames_rx++;
        // Data frames count as signs of life just as heartbeats do.
        stats_.last_rx_ms = platform_.now_ms();
        observer = observer_;
    }
    // Runs before dispatch and without the lock, so the observer sees a frame before the channel's
    // handler does.
    if(observer) observer(Direction::FromDevice, view.channel, view.data, view.size);
    if(view.channel == kMetaChannel) {
        process_meta(view);
    } else {
        deliver(view.channel, view);
    }
}

bool HostLink::process_meta(const FrameView& view) {
    if(view.size != kMetaSize) {
        fail(LinkError::Died, "meta frame of " + std::to_string(view.size) + " bytes from the device (expected 2)");
        return false;
    }
    uint8_t type = view.data[0];
    uint8_t channel = view.data[1];
    {
        Guard guard(*lock_);
        stats_.meta_rx++;
        // The channel byte of a heartbeat is ignored.
        if(type == uint8_t(MetaType::Heartbeat)) {
            stats_.heartbeats_rx++;
            return true;
        }
        if(type == uint8_t(MetaType::ChannelReady) && channel < kChannelCount) {
            // A repeated announcement just sets the flag again. The notification wakes
            // wait_device_ready().
            stats_.channels[channel].device_ready = true;
            changed_->notify_all();
            return true;
        }
    }
    // Reached with the lock released, which fail() needs in order to take it itself.
    fail(LinkError::Died, type == uint8_t(MetaType::ChannelReady)
                              ? "channel ready for unknown channel " + std::to_string(channel) + " from the device"
                              : "meta frame of unknown type " + std::to_string(type) + " from the device");
    return false;
}

void HostLink::deliver(uint8_t channel, const FrameView& view) {
    ReceiveHandler handler;
    {
        Guard guard(*lock_);
        ChannelStats& stats = stats_.channels[channel];
        stats.frames_rx++;
        stats.bytes_rx += view.size;
        // A dropped frame has already been counted in the channel's received frames and bytes.
        if(!stats.host_open) {
            stats.dropped++;
            return;
        }
        Channel& target = *channels_[channel];
        if(!target.handler) {
            // A full queue holds reception, and through flow control the device, back.
            while(target.queue.size() >= options_.queue_frames && state_ == LinkState::Up)
                changed_->wait(*lock_, kForever);
            // The wait also ends when the link fails, and then the frame is discarded.
            if(state_ != LinkState::Up) return;
            // The queue needs its own copy, because the frame's bytes are valid during this call
            // only.
            target.queue.emplace_back(view.data, view.data + view.size);
            changed_->notify_all();
            return;
        }
        // Copied so that it can run without the lock and use the link, for example to send. It
        // runs in the reception task, so no further frame is read until it returns, and a handler
        // that waits for one would block its own source.
        handler = target.handler;
    }
    handler(view.data, view.size);
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

void HostLink::heartbeat_task() {
    // Due at once, so the first heartbeat goes out as soon as the task starts.
    uint64_t next = platform_.now_ms();
    for(;;) {
        {
            Guard guard(*lock_);
            for(;;) {
                if(state_ != LinkState::Up) return;
                uint64_t now = platform_.now_ms();
                if(now >= next) break;
                // Other changes to the link wake this early, hence the inner loop checks the state
                // and the time again.
                changed_->wait(*lock_, uint32_t(next - now));
            }
        }
        if(!send_meta(MetaType::Heartbeat, 0)) return;
        // Counted from the end of the send, so a delayed heartbeat shifts the later ones instead
        // of causing a burst.
        next = platform_.now_ms() + options_.heartbeat_period_ms;
    }
}

}  // namespace hostlink
