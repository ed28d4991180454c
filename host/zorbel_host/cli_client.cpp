/*
 * Runs the host side of one shell session over a shared link. The owner's calls turn input into
 * status-byte messages and send them on the CLI channel, while receive() runs in the link's
 * reception task, records what arrives and wakes the waiting calls. One lock guards what both
 * sides touch: the handler, the collected output, the message log and the disconnect flag. open()
 * comes first, since it registers receive() and waits for the device; then spawn() starts a
 * session that input and output belong to.
 */
#include "host/zorbel_host/cli_client.h"

#include <string.h>

namespace hostcli {

CliClient::CliClient(hostlink::LinkPort& link)
    : link_(link), lock_(link.platform().make_lock()), changed_(link.platform().make_condition()) {}

void CliClient::set_output_handler(OutputHandler handler) {
    hostlink::Guard guard(*lock_);
    handler_ = std::move(handler);
}

bool CliClient::open(uint32_t timeout_ms) {
    // The device runs one session: the channel is this side's from the start (on a link that
    // several commands share), so no other session's output reaches this one.
    uint64_t deadline = hostlink::deadline_after(link_.platform(), timeout_ms);
    // A claim that fails while the link is still alive is put down to another command; a dead link
    // is not.
    if(!link_.claim(hostlink::ChannelCli, timeout_ms)) {
        kept_by_another_ = link_.state() != hostlink::LinkState::Failed;
        return false;
    }
    if(!link_.open_channel(hostlink::ChannelCli, [this](const uint8_t* data, size_t size) { receive(data, size); }))
        return false;
    // This wait gets what the claim left over: of 5000 ms with 3000 spent on the claim, about 2000
    // remain.
    return link_.wait_device_ready(hostlink::ChannelCli, hostlink::time_left(link_.platform(), deadline));
}

void CliClient::receive(const uint8_t* data, size_t size) {
    // The handler is copied under the lock and called after its release, so it may call this
    // client, even take_output(), without taking the lock twice.
    OutputHandler handler;
    {
        hostlink::Guard guard(*lock_);
        messages_.emplace_back(data, data + size);
        // Three data bytes come with status 0x83, so 1 + 3 = 4 bytes must have arrived. A mismatch
        // stays in the message log but changes no other state and wakes nobody.
        if(size == 0 || size != 1 + size_t(data[0] & 0x3F)) return;  // not a message of this protocol
        MessageType type = MessageType(data[0] >> 6);
        if(type == MessageType::Disconnect) {
            disconnected_ = true;
        } else if(type == MessageType::Data) {
            if(handler_) {
                handler = handler_;
            } else {
                output_.append(reinterpret_cast<const char*>(data + 1), size - 1);
            }
        }
        changed_->notify_all();
    }
    if(handler) handler(data + 1, size - 1);
}

bool CliClient::send_message(MessageType type, const uint8_t* data, size_t length, uint32_t timeout_ms) {
    uint8_t message[1 + kDataMax];
    // The length must be at most kDataMax: the status byte keeps just six bits of it, and the
    // buffer has no room for more.
    message[0] = status_byte(type, length);
    if(length) memcpy(message + 1, data, length);
    return link_.send(hostlink::ChannelCli, message, 1 + length, timeout_ms) == 1 + length;
}

bool CliClient::spawn(uint32_t timeout_ms) {
    {
        hostlink::Guard guard(*lock_);
        // Cleared before Spawn goes out; clearing it afterwards could erase a Disconnect that the
        // new session had already received.
        disconnected_ = false;
    }
    return send_message(MessageType::Spawn, nullptr, 0, timeout_ms);
}

bool CliClient::send_input(const void* data, size_t size, uint32_t timeout_ms) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t deadline = hostlink::deadline_after(link_.platform(), timeout_ms);
    for(size_t sent = 0; sent < size;) {
        // 150 bytes go out as 63, 63 and 24 under one deadline. When a chunk fails, the earlier
        // ones have already been sent.
        size_t length = size - sent < kDataMax ? size - sent : kDataMax;
        if(!send_message(MessageType::Data, bytes + sent, length, hostlink::time_left(link_.platform(), deadline)))
            return false;
        sent += length;
    }
    return true;
}

bool CliClient::disconnect(uint32_t timeout_ms) {
    return send_message(MessageType::Disconnect, nullptr, 0, timeout_ms);
}

bool CliClient::send_raw(const std::vector<uint8_t>& message, uint32_t timeout_ms) {
    return link_.send(hostlink::ChannelCli, message.data(), message.size(), timeout_ms) == message.size();
}

std::string CliClient::take_output() {
    hostlink::Guard guard(*lock_);
    std::string output;
    output.swap(output_);
    return output;
}

bool CliClient::wait_for_output(const std::string& text, uint32_t timeout_ms) {
    uint64_t deadline = hostlink::deadline_after(link_.platform(), timeout_ms);
    hostlink::Guard guard(*lock_);
    while(output_.find(text) == std::string::npos) {
        // The text is searched for first, so output that came before a Disconnect still counts as
        // found.
        if(disconnected_ || link_.state() == hostlink::LinkState::Failed) return false;
        uint32_t left = hostlink::time_left(link_.platform(), deadline);
        if(left == 0) return false;
        // changed_ is notified for messages, not for a link failure, so slices of at most 50 ms
        // bring the loop back to check the link state.
        changed_->wait(*lock_, left < 50 ? left : 50);
    }
    return true;
}

bool CliClient::wait_disconnected(uint32_t timeout_ms) {
    uint64_t deadline = hostlink::deadline_after(link_.platform(), timeout_ms);
    hostlink::Guard guard(*lock_);
    while(!disconnected_) {
        if(link_.state() == hostlink::LinkState::Failed) return false;
        uint32_t left = hostlink::time_left(link_.platform(), deadline);
        if(left == 0) return false;
        changed_->wait(*lock_, left < 50 ? left : 50);
    }
    return true;
}

bool CliClient::disconnected() {
    hostlink::Guard guard(*lock_);
    return disconnected_;
}

std::vector<std::vector<uint8_t>> CliClient::messages() {
    hostlink::Guard guard(*lock_);
    return messages_;
}

}  // namespace hostcli
