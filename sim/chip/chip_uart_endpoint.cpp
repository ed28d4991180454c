// UART endpoints: the socket and pseudo-terminal peers of the host-link port, and the console.
#include "sim/chip/chip_uart_endpoint.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/kernel/host_kernel.h"
#include "sim/socket/listener.h"
#include "sim/socket/lock_file.h"

namespace {

// Connects a simulated UART port to the world outside: a host on a Unix or TCP socket, a program
// on a pseudo-terminal, or an output file. An endpoint runs one I/O thread that polls its
// descriptors and moves bytes through two bounded queues; the chip's callbacks work on the other
// ends of those queues under a mutex. An eventfd wakes the thread when a queue needs attention,
// and a kick makes the chip look again. The console has no thread: it gathers transmitted
// characters and writes them out from the chip's callback or on an explicit flush.
constexpr size_t kBufferCapacity = 4096;
// While no slave is open, the pseudo-terminal is looked at this often.
constexpr int kPtyPollMs = 20;

// Decides how bytes are sent (send or write), whether TCP_NODELAY is set, and whether the peer's
// descriptor is closed on a disconnect.
enum class Kind { Unix, Tcp, Pty };

// Reads the flags first so that the others stay set; false when either fcntl call fails.
bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads errno at the moment of the call, so it has to come before any cleanup that could change
// errno.
std::string errno_text(const char* what) {
    return std::string(what) + ": " + strerror(errno);
}

// "[ADDR:]PORT" of a tcp: endpoint; loopback unless an address is named.
bool parse_tcp(const std::string& target, std::string* host, uint16_t* port, std::string* error) {
    *host = "127.0.0.1";
    std::string port_text = target;
    size_t colon = target.rfind(':');
    if(colon != std::string::npos) {
        *host = target.substr(0, colon);
        port_text = target.substr(colon + 1);
    }
    if(*host == "localhost") *host = "127.0.0.1";
    char* end = nullptr;
    errno = 0;
    long number = strtol(port_text.c_str(), &end, 10);
    // strtol alone would accept leading blanks and a sign, so the first character must be a digit:
    // "+80" and " 80" fail, as does "80x" because parsing stops before the end. Port 0 passes.
    if(port_text.empty() || *end != '\0' || errno != 0 || number < 0 || number > 65535 ||
       !isdigit(static_cast<unsigned char>(port_text[0]))) {
        *error = "bad TCP port: " + port_text;
        return false;
    }
    // Only dotted IPv4 addresses pass; "localhost" works because it was replaced above, and other
    // host names are not looked up.
    in_addr address;
    if(inet_pton(AF_INET, host->c_str(), &address) != 1) {
        *error = "bad IPv4 address: " + *host;
        return false;
    }
    *port = uint16_t(number);
    return true;
}

}  // namespace

// Two threads meet here: the chip's callbacks take `mutex` while the chip lock is held, and the
// I/O thread takes it on its own. The I/O thread therefore drops `mutex` before it kicks the chip
// or sets its presence; taking the locks in the opposite order could deadlock.
struct ChipUartEndpoint final : public ChipUartPeer {
    Kind kind = Kind::Unix;
    std::string description;
    SocketListener* listener = nullptr;  // unix and tcp
    // Needs no lock: it is set up before the I/O thread starts, belongs to that thread while it
    // runs, and is closed by close_all after the join.
    int peer_fd = -1;  // the connected peer, or the pseudo-terminal's master
    // An eventfd that interrupts poll; several writes before a read add up to one wake-up.
    int wake_fd = -1;
    ChipUartEndpointCallbacks callbacks{};
    std::thread io;

    // Shared with the chip's callbacks (taken under the chip lock: never call the chip with it held).
    std::mutex mutex;
    std::deque<uint8_t> in;   // from the peer, not yet taken by the chip
    std::deque<uint8_t> out;  // from the chip, not yet written to the peer
    bool connected = false;
    // Set by tx_ready when it refuses; write_peer clears it and kicks the chip, which would
    // otherwise not know to ask again.
    bool chip_held = false;   // the chip's transmitter waits for room in `out`
    bool stopping = false;

    // Owner's side.
    std::mutex attach_mutex;
    // Port the endpoint is attached to, or -1. Guarded by attach_mutex, not `mutex`, as is
    // `paced`.
    int port = -1;
    // Remembered while detached and applied by the next attach.
    bool paced = true;

    void wake() {
        uint64_t one = 1;
        ssize_t n = write(wake_fd, &one, sizeof(one));
        (void)n;
    }

    // With no peer the answer is true, so the transmitter runs on and on_tx drops the bytes. With
    // one, 4095 queued bytes still allow a character; the push makes 4096, and the next call
    // refuses and sets chip_held.
    bool tx_ready() override {
        std::lock_guard<std::mutex> guard(mutex);
        bool ready = !connected || out.size() < kBufferCapacity;
        if(!ready) chip_held = true;
        return ready;
    }

    void on_tx(uint8_t byte, uint64_t) override {
        std::lock_guard<std::mutex> guard(mutex);
        if(!connected) return;  // nobody on the line
        out.push_back(byte);
        // Only the step from empty to one byte needs a wake: the thread's current poll may not be
        // asking for POLLOUT. While bytes remain, each new round of run asks for it anyway.
        if(out.size() == 1) wake();
    }

    bool rx_pull(uint8_t* byte) override {
        std::lock_guard<std::mutex> guard(mutex);
        if(in.empty()) return false;
        *byte = in.front();
        in.pop_front();
        // Reading from the socket resumes once there is room again.
        if(in.size() == kBufferCapacity / 2) wake();
        return true;
    }

    // Returns a copy, so attach_mutex is already released when the callers go on to call the chip.
    int attached_port() {
        std::lock_guard<std::mutex> guard(attach_mutex);
        return port;
    }

    void kick_chip() {
        int p = attached_port();
        if(p >= 0) chip_uart_peer_kick(ChipUartId(p));
    }

    void set_presence(bool present) {
        int p = attached_port();
        if(p >= 0) chip_uart_peer_set_present(ChipUartId(p), present);
    }

    // The owner hears of the peer first, while the peer is not yet on the line: nothing is read
    // from it and its RTS is not asserted until the owner has done what a new host means to it
    // (a power cycle), so no byte of the host meets the co-processor that is being reset.
    void on_connected() {
        // Runs on the I/O thread with no lock held. Closing the endpoint from this callback would
        // make the thread join itself.
        if(callbacks.connected) callbacks.connected(callbacks.context);
        {
            std::lock_guard<std::mutex> guard(mutex);
            connected = true;
            in.clear();
            out.clear();
        }
        set_presence(true);
        kick_chip();
    }

    void on_disconnected() {
        // A pseudo-terminal's master stays open across disconnects, so the same slave path serves
        // the next program that opens it.
        if(kind != Kind::Pty && peer_fd >= 0) {
            close(peer_fd);
            peer_fd = -1;
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            connected = false;
            in.clear();
            out.clear();
            chip_held = false;
        }
        set_presence(false);
        // A transmitter held by a full `out` has to ask again: tx_ready now answers true because
        // nobody is connected.
        kick_chip();
        if(callbacks.disconnected) callbacks.disconnected(callbacks.context);
    }

    // A peer that has hung up keeps its place until its end of stream has been read.
    bool peer_has_gone() {
        // POLLRDHUP also catches a peer that has only shut down its sending side; the zero timeout
        // makes this a check without waiting.
        pollfd p{peer_fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
    }

    void accept_peer() {
        // The new descriptor is accepted before the old one is closed, so the two numbers differ.
        // The comparison with polled_peer in run depends on that to notice a replaced peer.
        int fd = socket_listener_accept(listener);
        if(fd < 0) return;
        // A host that comes right after the previous one left is not turned away for it.
        if(peer_fd >= 0 && peer_has_gone()) on_disconnected();
        if(peer_fd >= 0) {
            // One host at a time.
            close(fd);
            return;
        }
        if(kind == Kind::Tcp) {
            int one = 1;
            // Sends small writes at once rather than holding them back to be merged (Nagle's
            // algorithm).
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
        peer_fd = fd;
        on_connected();
    }

    // Reads what fits; false when the peer has gone.
    bool read_peer() {
        size_t room;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Still valid after the lock is dropped: only this thread adds to `in`, and the chip
            // only takes from it, so the insert below cannot exceed the capacity.
            room = kBufferCapacity - in.size();
        }
        if(room == 0) return true;
        uint8_t buffer[kBufferCapacity];
        // Virtual time stands still from the read until the chip has been told.
        hk_external_hold();
        ssize_t n = read(peer_fd, buffer, room);
        if(n > 0) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                in.insert(in.end(), buffer, buffer + n);
            }
            kick_chip();
        }
        hk_external_release();
        if(n > 0) return true;
        // Nothing to read just now, or an interrupted call, is not a disconnect. A return of 0,
        // the end of the stream, falls through to false.
        if(n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }

    bool write_peer() {
        uint8_t buffer[kBufferCapacity];
        size_t n;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // The copy fits because `out` stays within kBufferCapacity, which requires the chip to
            // get a true tx_ready before each on_tx.
            n = out.size();
            for(size_t i = 0; i < n; i++) buffer[i] = out[i];
        }
        if(n == 0) return true;
        // Done without the lock, so the chip can append meanwhile. New bytes go to the back, so
        // the first `written` bytes are still the ones that were sent.
        ssize_t written = send_or_write(buffer, n);
        if(written < 0) return errno == EAGAIN || errno == EINTR;
        bool release = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            out.erase(out.begin(), out.begin() + written);
            // A partial write is enough to release the chip: with 4096 queued and 1000 written,
            // 3096 remain and the transmitter is kicked.
            if(chip_held && out.size() < kBufferCapacity) {
                chip_held = false;
                release = true;
            }
        }
        if(release) kick_chip();
        return true;
    }

    ssize_t send_or_write(const uint8_t* data, size_t size) {
        if(kind == Kind::Pty) return write(peer_fd, data, size);
        // MSG_NOSIGNAL turns a write to a closed socket into an EPIPE error, which write_peer
        // reports as a lost peer; without it SIGPIPE could end the process.
        return send(peer_fd, data, size, MSG_NOSIGNAL);
    }

    // A pseudo-terminal's master reports a hang-up while no slave is open.
    bool pty_slave_open() {
        pollfd p{peer_fd, POLLIN, 0};
        // A failed poll counts as no slave, so run simply tries again after kPtyPollMs.
        if(poll(&p, 1, 0) < 0) return false;
        return !(p.revents & POLLHUP);
    }

    // Each round takes a snapshot of the queues, builds a fresh poll set from it, waits, and then
    // serves what is ready. Rebuilding is what makes a wake useful: new output or new room only
    // shows up as POLLOUT or POLLIN in the next set.
    void run() {
        for(;;) {
            std::vector<pollfd> fds;
            fds.push_back({wake_fd, POLLIN, 0});
            bool want_in, want_out, is_connected;
            {
                std::lock_guard<std::mutex> guard(mutex);
                // Leaves without on_disconnected, so closing the endpoint does not call the
                // owner's disconnected callback.
                if(stopping) return;
                want_in = in.size() < kBufferCapacity;
                want_out = !out.empty();
                is_connected = connected;
            }
            int listen_index = -1;
            int peer_index = -1;
            // Waits without limit unless the listener's retry time or the pseudo-terminal check
            // sets one; wake() ends the wait early.
            int timeout = -1;
            if(listener) {
                // While the listener refuses connections for want of descriptors it has no
                // socket (poll skips -1) and says when to try again.
                listen_index = int(fds.size());
                fds.push_back({socket_listener_fd(listener), POLLIN, 0});
                timeout = socket_listener_retry_ms(listener);
            }
            if(kind == Kind::Pty && !is_connected) {
                if(pty_slave_open()) {
                    on_connected();
                    // is_connected still holds the old value, so the set has to be built again to
                    // include the peer.
                    continue;
                }
                timeout = kPtyPollMs;
            } else if(peer_fd >= 0 && is_connected) {
                peer_index = int(fds.size());
                short events = short((want_in ? POLLIN : 0) | (want_out ? POLLOUT : 0));
                fds.push_back({peer_fd, events, 0});
            }
            int n = poll(fds.data(), fds.size(), timeout);
            // After EINTR the revents are still zero from their initialisation, so the round finds
            // nothing ready and starts again.
            if(n < 0 && errno != EINTR) return;
            if(fds[0].revents & POLLIN) {
                uint64_t value;
                // Resets the eventfd's counter; left unread, it would make every later poll return
                // at once.
                ssize_t r = read(wake_fd, &value, sizeof(value));
                (void)r;
            }
            int polled_peer = peer_fd;
            if(listen_index >= 0 && ((fds[listen_index].revents & POLLIN) || socket_listener_retry_ms(listener) == 0))
                accept_peer();
            // What was polled belongs to a peer that has just been replaced: look again.
            if(peer_index < 0 || peer_fd != polled_peer) continue;
            short revents = fds[peer_index].revents;
            bool alive = true;
            if(revents & POLLIN) alive = read_peer();
            if(alive && (revents & POLLOUT)) alive = write_peer();
            if(alive && (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) alive = false;
            if(!alive) on_disconnected();
        }
    }

    SocketListenerOptions listener_options() {
        SocketListenerOptions options;
        options.backlog = 1;
        options.name = "host link";
        // The listener keeps a raw pointer to this object, so it has to be closed before the
        // object is deleted, as close_all does.
        options.wake = [](void* context) { static_cast<ChipUartEndpoint*>(context)->wake(); };
        options.wake_context = this;
        return options;
    }

    bool open_unix(const std::string& target, std::string* error, bool* in_use) {
        kind = Kind::Unix;
        listener = socket_listener_open_unix(target, listener_options(), error, in_use);
        if(!listener) return false;
        description = socket_listener_describe(listener);
        return true;
    }

    bool open_tcp(const std::string& target, std::string* error) {
        kind = Kind::Tcp;
        std::string host;
        uint16_t port = 0;
        if(!parse_tcp(target, &host, &port, error)) return false;
        listener = socket_listener_open_tcp(host, port, listener_options(), error);
        if(!listener) return false;
        description = socket_listener_describe(listener);
        return true;
    }

    bool open_pty(std::string* error) {
        kind = Kind::Pty;
        // O_NOCTTY keeps the terminal from becoming the simulator's controlling terminal. On a
        // failure here or below, peer_fd may stay open; close_all in chip_uart_endpoint_open
        // closes it.
        peer_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if(peer_fd < 0 || grantpt(peer_fd) != 0 || unlockpt(peer_fd) != 0) {
            *error = errno_text("pseudo-terminal");
            return false;
        }
        char name[256];
        // Fills a local buffer, where ptsname would use a static one shared between threads.
        if(ptsname_r(peer_fd, name, sizeof(name)) != 0) {
            *error = errno_text("ptsname");
            return false;
        }
        // Raw bytes both ways: no echo, no line discipline.
        termios settings;
        if(tcgetattr(peer_fd, &settings) == 0) {
            cfmakeraw(&settings);
            tcsetattr(peer_fd, TCSANOW, &settings);
        }
        // Opening and closing the slave once puts the master into its hang-up state, from which
        // the next open of the slave can be told.
        int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if(slave >= 0) close(slave);
        // The I/O thread serves all descriptors in turn, so a blocking read or write on the master
        // would stall the rest.
        set_nonblocking(peer_fd);
        description = name;
        return true;
    }

    // Only for use when the I/O thread is not running: after the join, or when opening failed
    // before the thread was started.
    void close_all() {
        socket_listener_close(listener);
        listener = nullptr;
        if(peer_fd >= 0) close(peer_fd);
        if(wake_fd >= 0) close(wake_fd);
        peer_fd = wake_fd = -1;
    }
};

// Checks the spec without opening anything. A bare "unix:" or "tcp:" fails the size tests and ends
// up as an unknown endpoint.
bool chip_uart_endpoint_check(const char* spec, std::string* error) {
    std::string text = spec ? spec : CHIP_UART_ENDPOINT_DEFAULT;
    if(text.compare(0, 5, "unix:") == 0 && text.size() > 5) {
        std::string path = absolute_path(text.substr(5));
        // sun_path has 108 bytes on Linux, so a path of up to 107 characters passes and leaves
        // room for the terminating zero. The absolute path is measured, which can be longer than
        // the one given.
        if(path.size() >= sizeof(sockaddr_un::sun_path)) {
            *error = "unix socket path too long: " + path;
            return false;
        }
        return true;
    }
    if(text.compare(0, 4, "tcp:") == 0 && text.size() > 4) {
        std::string host;
        uint16_t port;
        return parse_tcp(text.substr(4), &host, &port, error);
    }
    if(text == "pty") return true;
    *error = "unknown endpoint '" + text + "' (use unix:PATH, tcp:ADDRESS:PORT or pty)";
    return false;
}

ChipUartEndpoint* chip_uart_endpoint_open(const char* spec, std::string* error, const ChipUartEndpointCallbacks* callbacks,
                                          bool* in_use) {
    std::string local_error;
    if(!error) error = &local_error;
    // Set before the first return, so the caller gets a defined value on every path.
    if(in_use) *in_use = false;
    std::string text = spec ? spec : CHIP_UART_ENDPOINT_DEFAULT;
    if(!chip_uart_endpoint_check(text.c_str(), error)) return nullptr;
    ChipUartEndpoint* endpoint = new ChipUartEndpoint();
    if(callbacks) endpoint->callbacks = *callbacks;
    // Created before the listener, whose options carry a callback that writes to it.
    endpoint->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ok = endpoint->wake_fd >= 0;
    if(!ok) *error = errno_text("eventfd");
    if(ok) {
        if(text.compare(0, 5, "unix:") == 0) {
            ok = endpoint->open_unix(text.substr(5), error, in_use);
        } else if(text.compare(0, 4, "tcp:") == 0) {
            ok = endpoint->open_tcp(text.substr(4), error);
        } else {
            ok = endpoint->open_pty(error);
        }
    }
    if(!ok) {
        endpoint->close_all();
        delete endpoint;
        return nullptr;
    }
    // Started last, when the descriptors and callbacks are in place, because run reads them
    // without a lock.
    endpoint->io = std::thread([endpoint] {
        hk_host_thread_release_core();  // socket I/O is not the CPU's: it may run on any core
        endpoint->run();
    });
    return endpoint;
}

// The order matters: detach from the chip, set `stopping`, wake the thread so that it sees the
// flag, join it, and only then close the descriptors it was using. Null is ignored.
void chip_uart_endpoint_close(ChipUartEndpoint* endpoint) {
    if(!endpoint) return;
    chip_uart_endpoint_detach(endpoint);
    {
        std::lock_guard<std::mutex> guard(endpoint->mutex);
        endpoint->stopping = true;
    }
    endpoint->wake();
    if(endpoint->io.joinable()) endpoint->io.join();
    endpoint->close_all();
    delete endpoint;
}

void chip_uart_endpoint_attach(ChipUartEndpoint* endpoint, ChipUartId port) {
    chip_uart_endpoint_detach(endpoint);
    bool paced;
    {
        std::lock_guard<std::mutex> guard(endpoint->attach_mutex);
        endpoint->port = port;
        paced = endpoint->paced;
    }
    chip_uart_set_paced(port, paced);
    chip_uart_attach_peer(port, endpoint);
    // A peer may have connected before the attach, when set_presence had no port. The port is
    // stored before `connected` is read here, and on_connected sets `connected` before it reads
    // the port, so at least one side asserts the presence.
    if(chip_uart_endpoint_is_connected(endpoint)) chip_uart_peer_set_present(port, true);
}

void chip_uart_endpoint_detach(ChipUartEndpoint* endpoint) {
    int port;
    {
        std::lock_guard<std::mutex> guard(endpoint->attach_mutex);
        port = endpoint->port;
        endpoint->port = -1;
    }
    if(port < 0) return;
    // The port may have been given another peer since; that one is left connected.
    if(chip_uart_get_peer(ChipUartId(port)) == endpoint) chip_uart_attach_peer(ChipUartId(port), nullptr);
    chip_uart_peer_set_present(ChipUartId(port), false);
}

void chip_uart_endpoint_set_paced(ChipUartEndpoint* endpoint, bool paced) {
    int port;
    {
        std::lock_guard<std::mutex> guard(endpoint->attach_mutex);
        endpoint->paced = paced;
        port = endpoint->port;
    }
    if(port >= 0) chip_uart_set_paced(ChipUartId(port), paced);
}

bool chip_uart_endpoint_is_connected(ChipUartEndpoint* endpoint) {
    std::lock_guard<std::mutex> guard(endpoint->mutex);
    return endpoint->connected;
}

std::string chip_uart_endpoint_describe(ChipUartEndpoint* endpoint) {
    return endpoint->description;
}

// ---------------------------------------------------------------------------------------------

struct ChipUartConsole final : public ChipUartPeer {
    int fd = -1;
    bool owns_fd = false;
    int port = -1;
    std::mutex mutex;
    // Characters not yet written, guarded by `mutex`.
    std::vector<uint8_t> pending;

    bool tx_ready() override { return true; }

    void on_tx(uint8_t byte, uint64_t) override {
        std::lock_guard<std::mutex> guard(mutex);
        pending.push_back(byte);
        // Writes at the end of a line or at 256 bytes. Of 300 characters without a newline, 256 go
        // out and 44 wait for more output, a flush or the close.
        if(byte == '\n' || pending.size() >= 256) flush_locked();
    }

    // The console is output only and has no characters for the chip.
    bool rx_pull(uint8_t*) override { return false; }

    // The caller holds `mutex`. The loop carries on after partial writes and interrupted calls,
    // and `pending` is empty afterwards even when writing failed.
    void flush_locked() {
        size_t done = 0;
        while(done < pending.size()) {
            ssize_t n = write(fd, pending.data() + done, pending.size() - done);
            if(n > 0) {
                done += size_t(n);
            } else if(n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // the output is gone: drop what cannot be written
            }
        }
        pending.clear();
    }
};

ChipUartConsole* chip_uart_console_open(const char* path, std::string* error) {
    ChipUartConsole* console = new ChipUartConsole();
    // No path or "-" means standard output; owns_fd stays false there, so closing the console
    // leaves it open.
    if(!path || strcmp(path, "-") == 0) {
        console->fd = STDOUT_FILENO;
        return console;
    }
    console->fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if(console->fd < 0) {
        if(error) *error = errno_text(path);
        delete console;
        return nullptr;
    }
    console->owns_fd = true;
    return console;
}

void chip_uart_console_attach(ChipUartConsole* console, ChipUartId port, bool paced) {
    // Leaves the previous port first, unless another peer has taken its place there.
    if(console->port >= 0 && chip_uart_get_peer(ChipUartId(console->port)) == console)
        chip_uart_attach_peer(ChipUartId(console->port), nullptr);
    console->port = port;
    chip_uart_set_paced(port, paced);
    chip_uart_attach_peer(port, console);
}

void chip_uart_console_flush(ChipUartConsole* console) {
    std::lock_guard<std::mutex> guard(console->mutex);
    console->flush_locked();
}

void chip_uart_console_close(ChipUartConsole* console) {
    if(!console) return;
    if(console->port >= 0 && chip_uart_get_peer(ChipUartId(console->port)) == console)
        chip_uart_attach_peer(ChipUartId(console->port), nullptr);
    // Comes after the disconnect, so the flush picks up the last unfinished line, and before the
    // descriptor is closed.
    chip_uart_console_flush(console);
    if(console->owns_fd) close(console->fd);
    delete console;
}
