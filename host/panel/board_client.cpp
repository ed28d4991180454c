/*
 * Keeps a Unix-socket connection to a line-based JSON endpoint alive from one reader thread. That
 * thread connects, subscribes and splits the stream into lines; events go to the callback, replies
 * into a map where request(), on the caller's thread, finds its own by id. mutex_ guards the
 * descriptor, the maps and the stop flag, and a pipe wakes the reader when stop() is called.
 */
#include "host/panel/board_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr int kRetryMs = 500;
// next_id_ starts at 1, so no request waits for id 0 and handle_line drops the subscription's
// reply.
constexpr uint64_t kSubscribeId = 0;

}  // namespace

BoardClient::BoardClient(const std::string& spec, EventHandler on_event, ConnectionHandler on_connection)
    : path_(spec.compare(0, 5, "unix:") == 0 ? spec.substr(5) : spec),
      on_event_(std::move(on_event)),
      on_connection_(std::move(on_connection)) {}

BoardClient::~BoardClient() {
    stop();
}

void BoardClient::start() {
    if(pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    reader_ = std::thread([this] { run(); });
}

// Must not be called from a callback: those run on the reader thread, which would then join
// itself. stopping_ is never reset, so a stopped client does not serve again.
void BoardClient::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if(stopping_ && !reader_.joinable()) return;
        stopping_ = true;
    }
    if(wake_[1] >= 0) {
        // Nobody reads this byte, so the pipe stays readable and ends whichever poll the reader
        // reaches next.
        ssize_t n = write(wake_[1], "x", 1);
        (void)n;
    }
    // The reader polls the pipe, so it is joined before the pipe is closed.
    if(reader_.joinable()) reader_.join();
    for(int& fd : wake_) {
        if(fd >= 0) close(fd);
        fd = -1;
    }
}

bool BoardClient::connected() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return fd_ >= 0;
}

BoardClient::json BoardClient::request(json request, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if(fd_ < 0) return json{{"ok", false}, {"error", "the board-control endpoint is not reachable"}};
    uint64_t id = next_id_++;
    // If the connection drops and comes back before this thread wakes, fd_ is valid again; the
    // changed count still ends the wait.
    uint64_t connection = connection_;
    request["id"] = id;
    std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    waiting_[id] = true;
    // Requests are short; the endpoint reads as fast as it can.
    size_t done = 0;
    while(done < line.size()) {
        // Sent with the mutex held, so lines of two callers cannot mix and run() cannot close the
        // descriptor meanwhile.
        ssize_t n = send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if(n <= 0) break;
        done += size_t(n);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    replied_.wait_until(lock, deadline, [&] { return replies_.count(id) || connection_ != connection || fd_ < 0; });
    // From here on handle_line discards a late reply, so it does not stay in replies_.
    waiting_.erase(id);
    auto it = replies_.find(id);
    if(it == replies_.end()) return json{{"ok", false}, {"error", "no reply from the board-control endpoint"}};
    json reply = it->second;
    replies_.erase(it);
    reply.erase("id");
    return reply;
}

bool BoardClient::connect_once() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero. The length test comes first, so the copy runs
    // only when the path fits.
    if(path_.size() >= sizeof(address.sun_path) ||
       (memcpy(address.sun_path, path_.c_str(), path_.size() + 1),
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)) {
        close(fd);
        return false;
    }
    std::string subscribe = "{\"cmd\":\"subscribe\",\"id\":" + std::to_string(kSubscribeId) + "}\n";
    if(send(fd, subscribe.data(), subscribe.size(), MSG_NOSIGNAL) != ssize_t(subscribe.size())) {
        close(fd);
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Set only after the subscription is sent, so requests follow it on the stream.
    fd_ = fd;
    connection_++;
    return true;
}

void BoardClient::handle_line(const std::string& line) {
    // Without exceptions, a malformed line gives a discarded value, which is no object and is
    // skipped below.
    json value = json::parse(line, nullptr, false);
    if(!value.is_object()) return;
    if(value.contains("event")) {
        // Called without the mutex. A handler that called request() would hold up the very thread
        // that reads its reply.
        if(on_event_) on_event_(value);
        return;
    }
    auto id = value.find("id");
    if(id == value.end() || !id->is_number_unsigned()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    uint64_t number = id->get<uint64_t>();
    if(!waiting_.count(number)) return;
    replies_[number] = value;
    replied_.notify_all();
}

void BoardClient::serve() {
    std::string buffer;
    int fd;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        fd = fd_;
    }
    for(;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if(poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if(fds[1].revents) return;
        if(!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[16384];
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return;
        buffer.append(chunk, size_t(n));
        size_t start = 0, end;
        // A chunk may end inside a line: after two lines and a half, two are handled and the half
        // stays for the next recv.
        while((end = buffer.find('\n', start)) != std::string::npos) {
            handle_line(buffer.substr(start, end - start));
            start = end + 1;
        }
        buffer.erase(0, start);
    }
}

void BoardClient::run() {
    for(;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if(stopping_) return;
        }
        if(connect_once()) {
            if(on_connection_) on_connection_(true);
            serve();
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // Closed and cleared under one lock, so request() never sends on a closed
                // descriptor; waiting callers then see fd_ < 0 and give up.
                close(fd_);
                fd_ = -1;
                replied_.notify_all();
            }
            if(on_connection_) on_connection_(false);
            continue;
        }
        pollfd wake{wake_[0], POLLIN, 0};
        // Waiting on the pipe instead of sleeping lets stop() cut the pause short.
        if(poll(&wake, 1, kRetryMs) > 0) return;
    }
}
