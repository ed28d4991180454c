// The host's end of the device's remote shell: one session on the command-line channel.
//
// Every message is a status byte, (type << 6) | length, and `length` (0 to 63) data bytes:
// Spawn (0x00) starts a session, Disconnect (0x40) ends it from either side, Data (0x80 + n)
// carries terminal input to the device and its output back. The client runs on any platform of
// the host link library, so tests can drive it in the simulation's time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/link/link_port.h"
#include "host/link/platform.h"

namespace hostcli {

enum class MessageType : uint8_t { Spawn = 0, Disconnect = 1, Data = 2 };

constexpr size_t kDataMax = 63;
// The device's prompt after every command.
constexpr const char* kPrompt = "\r\n917>: ";

inline uint8_t status_byte(MessageType type, size_t length) {
    return uint8_t((uint8_t(type) << 6) | (length & 0x3F));
}

class CliClient {
public:
    // Output as it arrives, in the link's reception task (instead of collecting it).
    using OutputHandler = std::function<void(const uint8_t* data, size_t size)>;

    explicit CliClient(hostlink::LinkPort& link);
    CliClient(const CliClient&) = delete;
    CliClient& operator=(const CliClient&) = delete;

    void set_output_handler(OutputHandler handler);
    // Claims the channel (LinkPort::claim), opens it and waits for the device's announcement of
    // it, all within the time. Once.
    bool open(uint32_t timeout_ms);
    // Whether open() failed because another command kept the channel all that time.
    bool kept_by_another() const { return kept_by_another_; }
    // Starts a session (the device answers with the welcome text and the prompt).
    bool spawn(uint32_t timeout_ms);
    // Terminal input, in Data messages of at most 63 bytes.
    bool send_input(const void* data, size_t size, uint32_t timeout_ms);
    bool send_input(const std::string& text, uint32_t timeout_ms) { return send_input(text.data(), text.size(), timeout_ms); }
    bool disconnect(uint32_t timeout_ms);
    // Sends a prepared message as it is (tests of the device's protocol checks).
    bool send_raw(const std::vector<uint8_t>& message, uint32_t timeout_ms);

    // Takes the output collected so far.
    std::string take_output();
    // Waits until the collected output contains `text` (true), the device disconnected or the
    // time ran out (false). The output stays collected.
    bool wait_for_output(const std::string& text, uint32_t timeout_ms);
    // Waits for the device's Disconnect.
    bool wait_disconnected(uint32_t timeout_ms);
    // Whether the device has sent Disconnect since the last spawn().
    bool disconnected();
    // Every message the device sent, as received.
    std::vector<std::vector<uint8_t>> messages();

private:
    void receive(const uint8_t* data, size_t size);
    bool send_message(MessageType type, const uint8_t* data, size_t length, uint32_t timeout_ms);

    hostlink::LinkPort& link_;
    std::unique_ptr<hostlink::Lock> lock_;
    std::unique_ptr<hostlink::Condition> changed_;
    OutputHandler handler_;
    std::string output_;
    bool disconnected_ = false;
    bool kept_by_another_ = false;
    std::vector<std::vector<uint8_t>> messages_;
};

}  // namespace hostcli
