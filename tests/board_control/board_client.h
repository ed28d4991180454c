// A client of the board-control endpoint for tests, and a fixture that opens the endpoint on a
// fresh socket path.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/board/board_control.h"

namespace board_test {

using json = nlohmann::json;

class Client {
public:
    explicit Client(const std::string& path);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends raw bytes as they are.
    void send_raw(const std::string& bytes);
    // Sends one request and returns its reply (events that come first are kept for events()).
    json request(const json& request_object, int timeout_ms = 5000);
    json request_line(const std::string& line, int timeout_ms = 5000);
    // The next event (kept or arriving within the time-out); a null json when none came.
    json next_event(int timeout_ms = 5000);
    // Waits for an event for which `match` holds, dropping the others; null json on time-out.
    template <typename Match>
    json wait_event(Match match, int timeout_ms = 5000);
    // Whether the server has closed the connection (within the time-out).
    bool closed_by_server(int timeout_ms);

private:
    bool read_line(std::string* line, int timeout_ms);

    int fd_ = -1;
    std::string buffer_;
    std::vector<json> kept_;
};

template <typename Match>
json Client::wait_event(Match match, int timeout_ms) {
    for(;;) {
        json event = next_event(timeout_ms);
        if(event.is_null() || match(event)) return event;
    }
}

// A fresh folder for sockets, removed with its contents afterwards.
std::string make_temp_folder();
void remove_folder(const std::string& path);

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string folder_;
    std::string path_;
    BoardControl* board_ = nullptr;
};

}  // namespace board_test
