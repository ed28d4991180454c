// zorbel-host's agent: one process holds the host link (heartbeats, every channel) for as long as
// it runs, and other zorbel-host processes use the link through it over a unix stream socket in
// the state folder (mode 0600). AgentServer is the agent's side, AgentClient a LinkPort for a
// client: channels, sends, the device's announcements, statistics and frame observation behave
// as on a link of the client's own, except that a channel is shared by every client that opened
// it (each gets every frame of it) and closing the client leaves the link up.
//
// The wire: messages of a 32-bit little-endian length (of what follows), a kind byte and a body.
// A client sends requests one at a time and waits for each answer; the agent sends frames and
// the end of the link between answers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/link/link.h"
#include "host/link/link_port.h"

namespace hostlink {

enum class AgentMessage : uint8_t {
    Hello = 1,         // client: its link version text (the agent's link has made its handshake)
    Welcome = 2,       // agent: ok byte, the link state, the device's ready channels (11 bytes)
    Open = 3,          // client: channel
    Opened = 4,        // agent: ok byte
    Send = 5,          // client: channel, timeout (u32), bytes
    Sent = 6,          // agent: bytes taken (u32)
    WaitReady = 7,     // client: channel, timeout (u32)
    Ready = 8,         // agent: ok byte
    Stats = 9,         // client
    StatsReply = 10,   // agent: LinkStats
    Observe = 11,      // client
    Observing = 12,    // agent
    Frame = 13,        // agent: channel, bytes
    Observed = 14,     // agent: direction, channel, bytes
    LinkEnded = 15,    // agent: LinkError byte, message
};

// The agent's socket for an endpoint: next to a unix endpoint's socket, else in ./zorbel-state.
std::string agent_socket_path(const std::string& endpoint);

class AgentServer {
public:
    // Serves `link` (connected, every channel open through open_channels) on `path`.
    AgentServer(HostLink& link, std::string path);
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Opens every channel of the link with handlers that hand frames to the clients; then listens.
    // False with a message (another agent answers there, the socket cannot be made).
    bool start(std::string* error);
    // Tells every client that the link ended and closes; removes the socket.
    void stop();
    size_t clients();

private:
    struct Client;
    struct Worker;
    static void* serve_entry(void* argument);  // a client's thread: serve()
    void accept_loop();
    // Tells a connection that is not served why (a LinkEnded message) and closes it.
    void refuse(int fd, const std::string& reason);
    void serve(std::shared_ptr<Client> client);
    void deliver(uint8_t channel, const uint8_t* data, size_t size);
    void open_sl_info(Client& client);
    void observe(Direction direction, uint8_t channel, const uint8_t* data, size_t size);
    bool write(Client& client, AgentMessage kind, const std::vector<uint8_t>& body);

    HostLink& link_;
    std::string path_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<Worker> workers_;  // the acceptor's (and stop()'s once the acceptor has ended)
    bool out_of_descriptors_told_ = false;
    // The last link report of the WifiControl channel, handed to each client that opens it.
    std::vector<uint8_t> last_wifi_report_;
    // The device's chip-information report comes once per boot, usually before a client asks
    // for it: the agent keeps its frames and hands them to each client that opens SlInfo. The
    // lock orders that hand-over against frames still arriving, so none comes twice or early.
    std::mutex sl_info_mutex_;
    std::vector<std::vector<uint8_t>> sl_info_frames_;
};

class AgentClient : public LinkPort {
public:
    AgentClient();
    ~AgentClient() override;

    // Connects to the agent at `path` and says hello. False when no agent answers there (`*absent`
    // true) or it refused (message in error_message()).
    bool connect(const std::string& path, const std::string& version, bool* absent);

    LinkState state() const override;
    LinkError error() const override;
    std::string error_message() const override;
    bool wait_failed(uint32_t timeout_ms) override;
    bool open_channel(uint8_t channel, ReceiveHandler handler = nullptr) override;
    bool wait_device_ready(uint8_t channel, uint32_t timeout_ms) override;
    bool device_ready(uint8_t channel) const override;
    size_t send(uint8_t channel, const void* data, size_t size, uint32_t timeout_ms) override;
    bool receive(uint8_t channel, std::vector<uint8_t>* payload, uint32_t timeout_ms) override;
    void set_observer(FrameObserver observer) override;
    LinkStats stats() const override;
    void close() override;
    Platform& platform() override;

private:
    void reader();
    bool call(AgentMessage kind, const std::vector<uint8_t>& body, AgentMessage answer, std::vector<uint8_t>* reply,
              uint32_t timeout_ms = kForever);
    void end(LinkError error, const std::string& message);

    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    mutable std::mutex call_mutex_;  // one request at a time
    LinkState state_ = LinkState::Idle;
    LinkError error_ = LinkError::None;
    std::string message_;
    bool ready_[kChannelCount] = {};
    std::map<uint8_t, ReceiveHandler> handlers_;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> queues_;
    FrameObserver observer_;
    bool have_reply_ = false;
    AgentMessage reply_kind_ = AgentMessage::Hello;
    std::vector<uint8_t> reply_;
};

}  // namespace hostlink
