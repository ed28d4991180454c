// zorbel-host's agent: one process holds the host link (heartbeats, every channel) for as long as
// it runs, and other zorbel-host processes use the link through it over a unix stream socket in
// the state folder (mode 0600). AgentServer is the agent's side, AgentClient a LinkPort for a
// client: channels, sends, the device's announcements, statistics and frame observation behave
// as on a link of the client's own, except that a channel is shared by every client that opened
// it (each gets every frame of it) and closing the client leaves the link up.
//
// The request channels (Wifi, Cli, Ble, CryptoBackup, TlsCrypto, Matter) carry no request ids,
// so one client at a time has requests out on each: its claim. A client claims a channel with
// Claim or with its first Send on it, and holds it until it releases it or goes; another client's
// claim or Send waits meanwhile (within its own time limit, told why with a Busy message) and then
// goes, in the order they came. Frames still reach every client that opened the channel; the
// Claimed message tells a client where its claim began, after every frame that came before. A
// client that goes without saying Leave (killed) leaves its channel settled for the next: its
// shell session ended and the channel quiet.
//
// The wire: messages of a 32-bit little-endian length (of what follows), a kind byte and a body.
// A client sends requests one at a time and waits for each answer; the agent sends frames, the
// claim messages and the end of the link between answers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
    Hello = 1,         // client: its link version text, optionally a zero byte and what it is ("wifi scan")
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
    Claim = 16,        // client: channel, timeout (u32)
    ClaimReply = 17,   // agent: ok byte
    Claimed = 18,      // agent: channel; the client's claim begins here
    Busy = 19,         // agent: channel, who holds it; the claim waits
    Release = 20,      // client: channel
    Released = 21,     // agent
    Leave = 22,        // client: done (no answer; the agent ends the connection)
};

// Whether the channel's requests are claimed: the channels whose device answers requests.
bool agent_channel_claimed(uint8_t channel);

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
    // Also hands every frame of the Matter channel to `listener`, on the link's reception thread
    // (which must not wait for the link there). Before start().
    void set_matter_listener(ReceiveHandler listener) { matter_listener_ = std::move(listener); }

private:
    struct Client;
    struct Worker;
    static void* serve_entry(void* argument);  // a client's thread: serve()
    void accept_loop();
    // Tells a connection that is not served why (a LinkEnded message) and closes it.
    void refuse(int fd, const std::string& reason);
    void serve(std::shared_ptr<Client> client);
    void deliver(uint8_t channel, const uint8_t* data, size_t size);
    void open_matter(Client& client);
    void open_sl_info(Client& client);
    void observe(Direction direction, uint8_t channel, const uint8_t* data, size_t size);
    bool write(Client& client, AgentMessage kind, const std::vector<uint8_t>& body);
    // Makes `client` the holder of the channel's claim, waiting until `deadline` for the one before
    // it; the Claimed message tells the client where it began. True at once for an unclaimed
    // channel or the holder itself.
    bool take_claim(Client& client, uint8_t channel, std::chrono::steady_clock::time_point deadline);
    // Ends the client's claim; `abrupt` (the client went without Leave): the channel is settled
    // first (settle()).
    void release_claim(Client& client, uint8_t channel, bool abrupt);
    // After a holder that went away: ends a shell session it left open, then waits until the
    // channel is quiet, so that its leftovers do not reach the next holder as answers.
    void settle(uint8_t channel);
    std::string holder_text(uint8_t channel);
    void track_cli(const uint8_t* data, size_t size, bool from_device);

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
    // The Matter channel's last frame of each kind that tells a state (switch state, fabric
    // count, commissioning status, ready), by type: the device sends them only on a change. The
    // lock orders a new client's replay against frames still arriving.
    std::mutex matter_mutex_;
    std::map<uint8_t, std::vector<uint8_t>> last_matter_state_;
    ReceiveHandler matter_listener_;
    // The device's chip-information report comes once per boot, usually before a client asks
    // for it: the agent keeps its frames and hands them to each client that opens SlInfo. The
    // lock orders that hand-over against frames still arriving, so none comes twice or early.
    std::mutex sl_info_mutex_;
    std::vector<std::vector<uint8_t>> sl_info_frames_;
    // The claims. The waiting clients of a channel take it in the order they came.
    struct ChannelClaim {
        Client* holder = nullptr;
        std::deque<Client*> waiting;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex claims_mutex_;
    std::condition_variable claims_changed_;
    ChannelClaim claims_[kChannelCount];
    // Held while a channel's frame goes to the clients and while a claim's beginning is told, so
    // that a client meets every frame that came before its claim ahead of the Claimed message.
    std::mutex delivery_mutex_[kChannelCount];
    // When each channel last carried a frame from the device (under delivery_mutex_).
    std::chrono::steady_clock::time_point last_frame_[kChannelCount];
    // Whether the device's shell runs a session that a client started (Spawn) and neither side
    // has ended (Disconnect).
    std::mutex cli_mutex_;
    std::condition_variable cli_changed_;
    bool cli_session_ = false;
};

class AgentClient : public LinkPort {
public:
    AgentClient();
    ~AgentClient() override;

    // What this client is, for the agent to tell other clients that wait for a channel it holds
    // ("zorbel-host wifi connect"). Before connect().
    void set_label(std::string label) { label_ = std::move(label); }
    // Tells what the agent says about a wait for a channel (another command holds it) and its end;
    // on the client's reception thread, or the thread that waited. Before connect().
    void set_notice_handler(std::function<void(const std::string& text)> handler) { notice_ = std::move(handler); }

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
    bool claim(uint8_t channel, uint32_t timeout_ms) override;
    void release(uint8_t channel) override;
    void set_observer(FrameObserver observer) override;
    LinkStats stats() const override;
    void close() override;
    Platform& platform() override;

private:
    void reader();
    bool call(AgentMessage kind, const std::vector<uint8_t>& body, AgentMessage answer, std::vector<uint8_t>* reply,
              uint32_t timeout_ms = kForever);
    void end(LinkError error, const std::string& message);
    // Before a request that may wait for a claim, and after it: a wait that did not end in the
    // claim is told.
    void expect_busy(uint8_t channel);
    void told_busy_end(uint8_t channel, bool claimed);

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
    std::string label_;
    std::function<void(const std::string&)> notice_;
    // What the agent said of the holder while this client waited for the channel (empty: no wait).
    std::string busy_[kChannelCount];
};

}  // namespace hostlink
