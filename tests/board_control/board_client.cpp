/*
 * Talks to the board-control endpoint over a Unix stream socket, one JSON value to a line, and
 * opens such an endpoint for a test. Received bytes collect in buffer_, from which read_line cuts
 * whole lines. request_line returns the first line that is not an event and sets the events before
 * it aside in kept_, which next_event empties before it reads further. The fixture resets the
 * simulated chip before it opens the endpoint, and marks the power off before it closes it.
 */
#include "tests/board_control/board_client.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "sim/chip/chip.h"

namespace board_test {

namespace {

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

Client::Client(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Client::~Client() {
    if(fd_ >= 0) close(fd_);
}

void Client::send_raw(const std::string& bytes) {
    size_t done = 0;
    while(done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the endpoint has closed would raise
        // SIGPIPE and end the test program.
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if(n <= 0) return;
        done += size_t(n);
    }
}

// The buffer is searched before the time or the socket is looked at, so a line already received is
// returned even with a time-out of 0. Bytes after its newline stay for the next call.
bool Client::read_line(std::string* line, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    for(;;) {
        size_t end = buffer_.find('\n');
        if(end != std::string::npos) {
            *line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        long long left = deadline - now_ms();
        if(left <= 0 || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if(poll(&p, 1, int(left)) <= 0) continue;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        if(n <= 0) return false;
        buffer_.append(chunk, size_t(n));
    }
}

// The time-out starts anew for each line read, so events can lengthen the call. Text that is not
// JSON comes back as a discarded value, not as null.
json Client::request_line(const std::string& line, int timeout_ms) {
    send_raw(line + "\n");
    std::string reply;
    while(read_line(&reply, timeout_ms)) {
        json value = json::parse(reply, nullptr, false);
        if(value.is_object() && value.contains("event")) {
            kept_.push_back(value);
            continue;
        }
        return value;
    }
    return json();
}

json Client::request(const json& request_object, int timeout_ms) {
    return request_line(request_object.dump(), timeout_ms);
}

json Client::next_event(int timeout_ms) {
    if(!kept_.empty()) {
        json event = kept_.front();
        kept_.erase(kept_.begin());
        return event;
    }
    std::string line;
    if(!read_line(&line, timeout_ms)) return json();
    return json::parse(line, nullptr, false);
}

bool Client::closed_by_server(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if(poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    // MSG_PEEK leaves the byte for read_line. Data still unread gives false, even if the server
    // has closed behind it.
    return recv(fd_, &c, 1, MSG_PEEK) == 0;
}

std::string make_temp_folder() {
    char templ[] = "/tmp/zorbel-board-XXXXXX";
    char* made = mkdtemp(templ);
    return made ? std::string(made) : std::string("/tmp");
}

void remove_folder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void BoardFixture::SetUp() {
    chip_power_on_reset();
    folder_ = make_temp_folder();
    path_ = folder_ + "/state/board.sock";
    std::string error;
    board_ = board_control_open("unix:" + path_, &error);
    ASSERT_NE(board_, nullptr) << error;
}

void BoardFixture::TearDown() {
    if(board_) {
        board_control_set_powered(board_, false);
        board_control_close(board_);
    }
    remove_folder(folder_);
}

}  // namespace board_test
