/*
 * Opens an endpoint given as text and wraps the resulting descriptor in a FdTransport, which does
 * timed reads and writes. open_endpoint() picks a helper by prefix; each helper returns a
 * transport or fills in the error and its kind. The descriptor is non-blocking, so read() and
 * write() try the system call first and go to wait_for() when it cannot proceed. close() and
 * fail() both set closed_, which ends those loops, and the first reason recorded is the one
 * error() returns.
 */
#include "host/link/socket_transport.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace hostlink {

namespace {

// The steady clock does not jump when the system time is set, so deadlines hold.
uint64_t monotonic_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int poll_timeout(uint64_t deadline) {
    if(deadline == UINT64_MAX) return -1;
    uint64_t now = monotonic_ms();
    // Capped at a minute, which also keeps the value within int: with 150000 ms left this gives
    // 60000, and wait_for() lets its caller come round again for the rest.
    return now >= deadline ? 0 : int(deadline - now > 60000 ? 60000 : deadline - now);
}

// The other side's end of the stream shows as one of these, depending on who noticed first.
std::string describe_errno(int error) {
    switch(error) {
    case EPIPE:
    case ECONNRESET:
        return "the device closed the connection";
    case EIO:  // a pseudo-terminal whose other side has gone
        return "the device closed the terminal";
    default:
        return strerror(error);
    }
}

// A descriptor with a wake-up pipe, so that close() ends waits in other threads.
class FdTransport : public Transport {
public:
    FdTransport(int fd, std::string description, bool is_socket)
        : fd_(fd), description_(std::move(description)), is_socket_(is_socket) {
        if(pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        int flags = fcntl(fd_, F_GETFL);
        // A blocking call could not be ended by the deadline or the pipe; non-blocking ones fail
        // with EAGAIN and leave the waiting to poll().
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        for(int w : wake_)
            if(w >= 0) fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK);
    }
    ~FdTransport() override {
        // close() leaves the descriptors open; they go here, so no other thread may still be in a
        // call.
        close();
        ::close(fd_);
        for(int w : wake_)
            if(w >= 0) ::close(w);
    }

    void set_presence(bool) override {}

    size_t write(const uint8_t* data, size_t size, uint32_t timeout_ms) override {
        uint64_t deadline = timeout_ms == 0xFFFFFFFFu ? UINT64_MAX : monotonic_ms() + timeout_ms;
        size_t written = 0;
        while(written < size && !closed_) {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that
            // would end the process; send() works on sockets alone, so a terminal gets write().
            ssize_t n = is_socket_ ? ::send(fd_, data + written, size - written, MSG_NOSIGNAL)
                                   : ::write(fd_, data + written, size - written);
            if(n > 0) {
                written += size_t(n);
                continue;
            }
            if(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                fail(describe_errno(errno));
                break;
            }
            if(!wait_for(POLLOUT, deadline)) break;
        }
        return written;
    }

    // Gives the count of bytes read, 0 when time ran out, or -1 once closed or failed. `size` must
    // not be zero, as a result of 0 from the system is taken for the end of the stream.
    long read(uint8_t* data, size_t size, uint32_t timeout_ms) override {
        uint64_t deadline = timeout_ms == 0xFFFFFFFFu ? UINT64_MAX : monotonic_ms() + timeout_ms;
        for(;;) {
            if(closed_) return -1;
            ssize_t n = ::read(fd_, data, size);
            if(n > 0) return long(n);
            if(n == 0) {
                fail("the device closed the connection");
                return -1;
            }
            if(errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                fail(describe_errno(errno));
                return -1;
            }
            // wait_for() is false for a time-out and for a close alike; closed_ tells them apart.
            if(!wait_for(POLLIN, deadline)) return closed_ ? -1 : 0;
        }
    }

    void close() override {
        if(closed_.exchange(true)) return;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if(error_.empty()) error_ = "closed by this side";
        }
        if(wake_[1] >= 0) {
            char byte = 1;
            // The byte is not read back, so the pipe stays readable and ends each poll of it, in
            // however many threads.
            ssize_t ignored = ::write(wake_[1], &byte, 1);
            (void)ignored;
        }
    }

    std::string error() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return error_;
    }
    std::string describe() const override { return description_; }

private:
    void fail(const std::string& reason) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if(error_.empty()) error_ = reason;
        }
        // Set after the reason, so that a thread that sees the flag set by a failure finds error_
        // filled.
        closed_ = true;
    }

    // False when the deadline passed or the transport was closed.
    bool wait_for(short events, uint64_t deadline) {
        for(;;) {
            if(closed_) return false;
            pollfd fds[2] = {{fd_, events, 0}, {wake_[0], POLLIN, 0}};
            int timeout = poll_timeout(deadline);
            int r = poll(fds, wake_[0] >= 0 ? 2 : 1, timeout);
            if(r < 0 && errno == EINTR) continue;
            // On a poll time-out this is true while time remains, since the poll may have ended at
            // its one-minute cap; the caller then retries its call and waits again. At the
            // deadline it is false.
            if(r <= 0) return r < 0 ? false : (deadline == UINT64_MAX || monotonic_ms() < deadline);
            if(fds[1].revents) return false;
            return true;  // ready, or an error/hang-up that the next call reports
        }
    }

    int fd_;
    int wake_[2] = {-1, -1};
    std::string description_;
    bool is_socket_;
    // Atomic because the loops read it without the mutex, which guards error_.
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::string error_;
};

std::unique_ptr<Transport> open_unix(const std::string& endpoint, const std::string& path, std::string* error,
                                     OpenError* kind) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a NUL, which the zeroed address supplies: where it has 108 bytes, a
    // path may have 107.
    if(path.empty() || path.size() >= sizeof(address.sun_path)) {
        *error = "the socket path of " + endpoint + " is empty or too long";
        *kind = OpenError::BadEndpoint;
        return nullptr;
    }
    memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // A socket file that refuses: its program has gone, or refuses connections for a moment.
        if(errno == ECONNREFUSED)
            *error = "no device at " + endpoint +
                     " (the connection was refused: zorbel-coproc is not running, or it refuses connections "
                     "for a moment and says why on its standard error)";
        else
            *error = "no device at " + endpoint + " (" + strerror(errno) + "); is zorbel-coproc running?";
        *kind = OpenError::NoDevice;
        // Closed last, since ::close() could change the errno the messages are built from.
        if(fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::make_unique<FdTransport>(fd, endpoint, true);
}

std::unique_ptr<Transport> open_tcp(const std::string& endpoint, const std::string& rest, std::string* error,
                                    OpenError* kind) {
    // The last colon splits host from port, so an IPv6 host keeps its own: tcp:[::1]:7000 gives
    // [::1] and 7000, and the brackets come off below, as getaddrinfo() does not take them.
    size_t colon = rest.rfind(':');
    if(colon == std::string::npos || colon == 0 || colon + 1 >= rest.size()) {
        *error = "expected tcp:HOST:PORT, got " + endpoint;
        *kind = OpenError::BadEndpoint;
        return nullptr;
    }
    std::string host = rest.substr(0, colon);
    std::string port = rest.substr(colon + 1);
    if(host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int r = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if(r != 0) {
        *error = "cannot resolve " + endpoint + ": " + gai_strerror(r);
        *kind = OpenError::BadEndpoint;
        return nullptr;
    }
    int fd = -1;
    int last_errno = 0;
    // A name can have several addresses; the first that connects is kept, and fd is -1 if none
    // does.
    for(addrinfo* a = found; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if(fd < 0) continue;
        if(connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        last_errno = errno;
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if(fd < 0) {
        *error = "no device at " + endpoint + " (" + strerror(last_errno) + "); is zorbel-coproc running?";
        *kind = OpenError::NoDevice;
        return nullptr;
    }
    int one = 1;
    // Turns off Nagle's algorithm, which could hold back a small write until earlier data is
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return std::make_unique<FdTransport>(fd, endpoint, true);
}

std::unique_ptr<Transport> open_pty(const std::string& endpoint, const std::string& path, std::string* error,
                                    OpenError* kind) {
    if(path.empty()) {
        *error = "expected pty:PATH (the terminal path zorbel-coproc printed), got " + endpoint;
        *kind = OpenError::BadEndpoint;
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if(fd < 0) {
        *error = "no device at " + endpoint + " (" + strerror(errno) + "); is zorbel-coproc running?";
        *kind = OpenError::NoDevice;
        return nullptr;
    }
    termios settings;
    if(tcgetattr(fd, &settings) == 0) {
        // Raw mode stops echo, line buffering and newline translation, which would alter or delay
        // binary data.
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return std::make_unique<FdTransport>(fd, endpoint, false);
}

}  // namespace

bool check_endpoint(const std::string& endpoint, std::string* error) {
    // rfind() from position 0 can match at the start alone, which makes this a prefix test.
    auto starts = [&](const char* prefix) { return endpoint.rfind(prefix, 0) == 0; };
    if(starts("unix:")) {
        std::string path = endpoint.substr(5);
        if(!path.empty() && path.size() < sizeof(sockaddr_un::sun_path)) return true;
        *error = "the socket path of " + endpoint + " is empty or too long";
        return false;
    }
    if(starts("tcp:")) {
        std::string rest = endpoint.substr(4);
        size_t colon = rest.rfind(':');
        std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
        char* end = nullptr;
        long number = port.empty() ? 0 : strtol(port.c_str(), &end, 10);
        // strtol() alone would take a leading space or sign, so the first character must be a
        // digit; *end rejects trailing text such as 80x. `end` is read after the empty-port test,
        // as it stays null for an empty port.
        if(colon != std::string::npos && colon > 0 && !port.empty() && isdigit(static_cast<unsigned char>(port[0])) &&
           *end == '\0' && number > 0 && number <= 65535)
            return true;
        *error = "expected tcp:HOST:PORT (a port from 1 to 65535), got " + endpoint;
        return false;
    }
    if(starts("pty:")) {
        if(endpoint.size() > 4) return true;
        *error = "expected pty:PATH (the terminal path zorbel-coproc printed), got " + endpoint;
        return false;
    }
    *error = "unknown endpoint '" + endpoint + "' (expected unix:PATH, tcp:HOST:PORT or pty:PATH)";
    return false;
}

std::unique_ptr<Transport> open_endpoint(const std::string& endpoint, std::string* error, OpenError* kind) {
    *kind = OpenError::None;
    auto starts = [&](const char* prefix) { return endpoint.rfind(prefix, 0) == 0; };
    if(starts("unix:")) return open_unix(endpoint, endpoint.substr(5), error, kind);
    if(starts("tcp:")) return open_tcp(endpoint, endpoint.substr(4), error, kind);
    if(starts("pty:")) return open_pty(endpoint, endpoint.substr(4), error, kind);
    *error = "unknown endpoint '" + endpoint + "' (expected unix:PATH, tcp:HOST:PORT or pty:PATH)";
    *kind = OpenError::BadEndpoint;
    return nullptr;
}

std::unique_ptr<Transport> fd_transport(int fd, const std::string& description) {
    int type = 0;
    socklen_t length = sizeof(type);
    // getsockopt() fails on a descriptor that is not a socket, and write() is then used in place
    // of send().
    bool is_socket = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
    return std::make_unique<FdTransport>(fd, description, is_socket);
}

}  // namespace hostlink
