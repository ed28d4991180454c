// A client of the board-control endpoint that stays connected: it subscribes to every event,
// hands each one to a callback, and lets other threads send requests and wait for their replies.
// When the endpoint is not there (zorbel-coproc not running yet, or restarted) it tries again
// every half second.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

class BoardClient {
public:
    using json = nlohmann::json;
    // An event line from the endpoint, parsed; on the client's reader thread.
    using EventHandler = std::function<void(const json& event)>;
    // The connection came up (true) or went (false); on the reader thread.
    using ConnectionHandler = std::function<void(bool connected)>;

    // `spec` is "unix:PATH".
    BoardClient(const std::string& spec, EventHandler on_event, ConnectionHandler on_connection);
    ~BoardClient();
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;

    void start();
    void stop();

    bool connected() const;
    // Sends `request` (its "id" is replaced) and waits for the reply. Without a connection, or
    // when none comes in time, returns {"ok":false,"error":...}.
    json request(json request, uint32_t timeout_ms = 3000);

private:
    void run();
    bool connect_once();
    void serve();
    void handle_line(const std::string& line);

    std::string path_;
    EventHandler on_event_;
    ConnectionHandler on_connection_;
    std::thread reader_;
    int wake_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::condition_variable replied_;
    int fd_ = -1;
    bool stopping_ = false;
    uint64_t next_id_ = 1;
    std::map<uint64_t, json> replies_;   // arrived, not yet taken
    std::map<uint64_t, bool> waiting_;   // ids someone waits for
    uint64_t connection_ = 0;            // counts connections, so that a wait notices a new one
};
