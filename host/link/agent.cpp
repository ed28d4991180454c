/*
 * Shares one device link among several local processes over a Unix socket. AgentServer opens the
 * link's channels, gives each connection a thread that answers its requests in turn, and copies
 * incoming frames to the clients that opened the channel; on some channels a client must hold a
 * claim before it sends. AgentClient turns its method calls into request and reply messages, while
 * its reader thread sorts replies from frames and notices. Locks are taken in the order
 * per-channel state, delivery_mutex_, mutex_, and a client's write_mutex last, because a socket
 * write can block for seconds.
 */
#include "host/link/agent.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "host/link/matter.h"

namespace hostlink {

namespace {

// Upper bound on the length field, which counts the kind byte and the body: 1,048,576 bytes. It is
// checked before a buffer is sized from it.
constexpr size_t kMessageMax = 1 << 20;
// A client that does not take a message within this time is dropped (it would hold the link).
constexpr int kClientWriteTimeoutMs = 2000;
// Clients served at once (each has a thread of its own); a connection beyond them is told so and
// closed.
constexpr size_t kMaxClients = 64;
// A connection must say hello within this time, so that idle connections cannot hold the places.
constexpr int kHelloTimeoutMs = 2000;
// The chip-information report's frames kept for later clients: the report has about thirty
// properties, and a device that sent more would not make the agent grow without bound.
constexpr size_t kSlInfoFramesKept = 128;
// After a claim-holder that went away: how long the device gets to end the shell session the
// holder left, and how long the channel must be silent (at most how long to wait for that) before
// the next holder's claim begins.
constexpr auto kSessionEndWait = std::chrono::milliseconds(1000);
constexpr auto kQuietTime = std::chrono::milliseconds(200);
constexpr auto kQuietWaitMax = std::chrono::milliseconds(2000);
// A waiting claim looks this often whether its client is still there; a wait longer than
// kBusyNoticeAfter is told to the client.
constexpr auto kClaimWaitSlice = std::chrono::milliseconds(100);
constexpr auto kBusyNoticeAfter = std::chrono::milliseconds(500);
// The shell's messages (status bytes of a message without data).
constexpr uint8_t kCliSpawn = 0x00;
constexpr uint8_t kCliDisconnect = 0x40;

// Serves two purposes: deliver() keeps the latest frame of exactly these types, and open_matter()
// replays them in this order. A type added here is therefore both kept and replayed.
const uint8_t kMatterReplayOrder[] = {matter::FrameSwitchState, matter::FrameFabricCountUpdate,
                                      matter::FrameCommissionStatus, matter::FrameBackendReady};

bool is_matter_state(uint8_t type) {
    for(uint8_t t : kMatterReplayOrder)
        if(t == type) return true;
    return false;
}

// Low byte first, whatever the machine's byte order: 0x00000105 becomes 05 01 00 00. get_u32 reads
// the same layout back.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for(int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// kForever becomes a deadline 24 hours away, so that waits built on it still have a finite time
// point to compare with.
std::chrono::steady_clock::time_point deadline_in(uint32_t timeout_ms) {
    uint64_t ms = timeout_ms == kForever ? 24ull * 3600 * 1000 : timeout_ms;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// A deadline that has passed gives 0 instead of wrapping to a huge unsigned value. Parts of a
// millisecond are cut off, so 0.9 ms left also reads as 0.
uint32_t ms_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : uint32_t(left);
}

// Whether the peer of a connected socket has closed or shut down its side.
bool peer_gone(int fd) {
    // A poll with time-out 0 only looks: it neither blocks nor consumes request bytes that may be
    // waiting. POLLHUP and POLLERR are reported without being asked for.
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// The time-out covers the whole buffer, not each piece. After false, part of the message may
// already be in the stream, so the connection cannot carry another message and callers give it up.
bool write_all(int fd, const uint8_t* data, size_t size, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process. MSG_DONTWAIT makes a full socket buffer return EAGAIN, so
        // that the deadline below governs the wait.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if(n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if(n < 0 && errno != EAGAIN && errno != EINTR) return false;
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if(left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // The result is not needed: after a time-out, a signal or an error the loop tries to send
        // again and then checks the deadline.
        poll(&p, 1, left);
    }
    return true;
}

// Blocks without a time limit, since a client may stay idle between requests. Another thread ends
// the wait by calling shutdown() on the socket, which makes recv return 0.
bool read_all(int fd, uint8_t* data, size_t size) {
    while(size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if(n == 0) return false;
        if(n < 0) {
            if(errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Layout: four length bytes, the kind byte, the body. The length counts the kind, so a body of one
// byte gives length 2 and six bytes on the wire. Callers that share a descriptor between threads
// must hold a lock around this, or messages would interleave.
bool send_message(int fd, AgentMessage kind, const std::vector<uint8_t>& body, int timeout_ms) {
    std::vector<uint8_t> message;
    message.reserve(5 + body.size());
    put_u32(message, uint32_t(body.size() + 1));
    message.push_back(uint8_t(kind));
    message.insert(message.end(), body.begin(), body.end());
    return write_all(fd, message.data(), message.size(), timeout_ms);
}

// Reads `size` bytes before `deadline`; false when the peer closes, fails or is too slow.
bool read_all_before(int fd, uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    while(size > 0) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if(left <= 0 || poll(&p, 1, left) <= 0) return false;
        // Readiness from poll is only a hint, so this must not block: on EAGAIN the loop goes back
        // to poll with whatever time is left before the deadline.
        ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if(n == 0) return false;
        if(n < 0) {
            if(errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The first message of a connection, whole within kHelloTimeoutMs.
bool read_hello(int fd, AgentMessage* kind, std::vector<uint8_t>* body) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloTimeoutMs);
    uint8_t header[5];
    if(!read_all_before(fd, header, 5, deadline)) return false;
    uint32_t length = get_u32(header);
    // A length of 0 has no kind byte and would make length - 1 wrap to a huge size in the resize
    // below; the upper bound limits what a peer can make this process allocate.
    if(length < 1 || length > kMessageMax) return false;
    *kind = AgentMessage(header[4]);
    body->resize(length - 1);
    return body->empty() || read_all_before(fd, body->data(), body->size(), deadline);
}

// Same format as read_hello but without a deadline. False means that the stream has ended or can
// no longer be split into messages, so the caller must stop reading from it.
bool read_message(int fd, AgentMessage* kind, std::vector<uint8_t>* body) {
    uint8_t header[5];
    if(!read_all(fd, header, 4)) return false;
    uint32_t length = get_u32(header);
    if(length < 1 || length > kMessageMax) return false;
    if(!read_all(fd, header + 4, 1)) return false;
    *kind = AgentMessage(header[4]);
    body->resize(length - 1);
    return body->empty() || read_all(fd, body->data(), body->size());
}

// Returns a descriptor that the caller owns, or -1. AgentServer::start takes -1 to mean that no
// agent answers at the path, and AgentClient::connect reports it as absent.
int connect_unix(const std::string& path) {
    sockaddr_un address{};
    // The path must be shorter than sun_path, so that the zeroed structure still ends it with a
    // zero byte.
    if(path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    if(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Channels on which one client at a time may send. For the others take_claim succeeds at once and
// records no holder, so their clients' sends are not kept apart.
bool agent_channel_claimed(uint8_t channel) {
    switch(channel) {
    case ChannelWifiControl:
    case ChannelCli:
    case ChannelBle:
    case ChannelCryptoBackup:
    case ChannelTlsCrypto:
    case ChannelMatter:
        return true;
    default:
        return false;
    }
}

// Puts the agent's socket beside the link's: "unix:/tmp/a/link.sock" gives "/tmp/a/agent.sock",
// and "unix:link.sock" gives "./agent.sock". Any other endpoint uses one fixed path relative to
// the working directory, so server and client must be started from the same one.
std::string agent_socket_path(const std::string& endpoint) {
    if(endpoint.rfind("unix:", 0) == 0) {
        std::string path = endpoint.substr(5);
        size_t slash = path.rfind('/');
        return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/agent.sock";
    }
    return "./zorbel-state/agent.sock";
}

// ---- the agent's side ---------------------------------------------------------------------------

struct AgentServer::Client {
    // Stays open while any thread may still use it. serve() closes it when the client goes, or
    // stop() does after joining the threads; the stopping_ check under mutex_ decides which.
    int fd = -1;
    // Held for a whole message: the client's own thread and the link's callbacks write to the same
    // socket.
    std::mutex write_mutex;
    // Set when a write fails or the client is finished with. Later writes are then skipped, and a
    // claim wait gives up.
    std::atomic<bool> dead{false};
    // Written by the client's own thread, read by the link's reception task.
    std::atomic<bool> channels[kChannelCount] = {};
    std::atomic<bool> observing{false};
    std::atomic<bool> finished{false};  // its thread has returned and may be joined
    bool left = false;                  // it said Leave
    // Process id the kernel reports for the peer; stays 0 when it cannot be had. Used in the text
    // of Busy messages.
    pid_t pid = 0;
    std::string label;                  // what it said it is
};

// A client's thread, joined by the acceptor once it has finished. A POSIX thread with a small
// stack: many clients fit in a 32-bit process, and a thread that cannot start is a return value.
struct AgentServer::Worker {
    // Keeps the client object alive after serve() has taken it out of clients_, so that
    // accept_loop can still read its finished flag.
    std::shared_ptr<Client> client;
    pthread_t thread;
};

namespace {

// 1 MiB each, so the stacks of 64 clients take 64 MiB of address space.
constexpr size_t kClientStack = size_t(1) << 20;

}  // namespace

// Takes over the heap-allocated pair that accept_loop made for it. The pair is deleted before
// serve() runs, which may take as long as the client stays.
void* AgentServer::serve_entry(void* argument) {
    auto* start = static_cast<std::pair<AgentServer*, std::shared_ptr<Client>>*>(argument);
    AgentServer* server = start->first;
    std::shared_ptr<Client> client = std::move(start->second);
    delete start;
    server->serve(std::move(client));
    return nullptr;
}

AgentServer::AgentServer(HostLink& link, std::string path) : link_(link), path_(std::move(path)) {}

AgentServer::~AgentServer() { stop(); }

// Looks for a live agent first, before touching the link or the socket file, so that a second
// agent leaves the first one undisturbed. The socket is opened last, when frames can already be
// delivered.
bool AgentServer::start(std::string* error) {
    int probe = connect_unix(path_);
    if(probe >= 0) {
        ::close(probe);
        *error = "another agent answers at " + path_;
        return false;
    }
    // Every channel is opened here once. A client's Open request later only sets a flag that
    // deliver() looks at.
    for(uint8_t c = 0; c < kChannelCount; c++) {
        if(!link_.open_channel(c, [this, c](const uint8_t* data, size_t size) { deliver(c, data, size); })) {
            *error = "the link is down";
            return false;
        }
    }
    link_.set_observer([this](Direction d, uint8_t channel, const uint8_t* data, size_t size) {
        observe(d, channel, data, size);
    });
    sockaddr_un address{};
    if(path_.size() >= sizeof(address.sun_path)) {
        *error = "the socket path is too long: " + path_;
        return false;
    }
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path_.c_str(), path_.size());
    struct stat st;
    // A socket file nobody answered on is left over from an earlier run and would make bind fail.
    // Anything that is not a socket is kept, and bind then reports the error.
    if(lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
    // With this mask the new socket file gets at most mode 0600 from the moment it exists, leaving
    // no gap before the chmod. The mask belongs to the whole process, so it is put back right
    // after bind.
    mode_t old = umask(0177);
    int r = bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    umask(old);
    if(r != 0 || listen(listen_fd_, 16) != 0) {
        *error = "cannot listen on " + path_ + ": " + strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    chmod(path_.c_str(), 0600);
    // Lets stop() wake the poll in accept_loop. Nobody reads the counter, so once written it stays
    // readable and also cuts short the pause taken when descriptors run out.
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

// The order matters: wake the claim waiters, join the acceptor so that workers_ and clients_ stop
// growing, tell the clients, shut their sockets down to end blocked reads, join their threads, and
// only then close descriptors. A second call returns at once.
void AgentServer::stop() {
    if(stopping_.exchange(true)) return;
    {
        // Taking the lock after stopping_ is set closes a gap: a waiter has either not yet tested
        // its condition and will see the flag, or is already asleep and gets the notification.
        std::lock_guard<std::mutex> guard(claims_mutex_);
        claims_changed_.notify_all();
    }
    if(wake_fd_ >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd_, &one, sizeof(one));
        (void)n;
    }
    if(acceptor_.joinable()) acceptor_.join();
    // The first byte is the reason and the rest is text. A link that failed passes on its own
    // error; a plain stop says Closed, which the client's reader reports as Died.
    std::vector<uint8_t> body{uint8_t(link_.state() == LinkState::Failed ? link_.error() : LinkError::Closed)};
    std::string message = link_.state() == LinkState::Failed ? link_.error_message() : "the agent stopped";
    body.insert(body.end(), message.begin(), message.end());
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        clients = clients_;
    }
    for(auto& c : clients) {
        write(*c, AgentMessage::LinkEnded, body);
        shutdown(c->fd, SHUT_RDWR);
    }
    for(Worker& w : workers_) pthread_join(w.thread, nullptr);
    workers_.clear();
    // The threads have been joined, so nothing can still be reading from these numbers. serve()
    // leaves its descriptor open once stopping_ is set, which keeps each from being closed twice.
    for(auto& c : clients) ::close(c->fd);
    clients_.clear();
    // Only an agent that listened itself removes the file. One whose start() found another agent
    // at the path has no listening descriptor and leaves that agent's socket alone.
    if(listen_fd_ >= 0) {
        ::close(listen_fd_);
        unlink(path_.c_str());
    }
    listen_fd_ = -1;
    if(wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
}

// Dead clients can stay in the list for a while, until their threads have given back their claims,
// so they are left out of the count.
size_t AgentServer::clients() {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    for(auto& c : clients_) n += c->dead ? 0 : 1;
    return n;
}

namespace {

// A few descriptors can still be had (probed with eventfds, closed again at once).
bool descriptors_to_spare() {
    constexpr int kSpare = 8;
    int probes[kSpare];
    int opened = 0;
    while(opened < kSpare && (probes[opened] = eventfd(0, EFD_CLOEXEC)) >= 0) opened++;
    for(int i = 0; i < opened; i++) ::close(probes[i]);
    return opened == kSpare;
}

}  // namespace

void AgentServer::accept_loop() {
    while(!stopping_) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if(poll(p, 2, -1) < 0) continue;
        // Checked before the listening socket, so that a steady flow of connections cannot delay
        // stopping.
        if(p[1].revents) break;
        if(!(p[0].revents & POLLIN)) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) {
            // Out of descriptors the connection stays queued and the socket readable: wait a
            // moment instead of spinning on it.
            if(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if(!out_of_descriptors_told_) fprintf(stderr, "zorbel-host agent: out of file descriptors; new commands wait\n");
                out_of_descriptors_told_ = true;
                // Waits on the wake descriptor rather than sleeping, so that stop() does not have
                // to sit out the 100 ms.
                pollfd w{wake_fd_, POLLIN, 0};
                poll(&w, 1, 100);
            }
            continue;
        }
        // The shortage is over only when descriptors are to spare again: right after clients
        // leave, their threads may still hold theirs while queued connections are taken, and
        // meeting the limit once more then is the same shortage, not a new one to report.
        if(out_of_descriptors_told_ && descriptors_to_spare()) out_of_descriptors_told_ = false;
        // Finished threads are joined before the places are counted. workers_ needs no lock: this
        // thread alone uses it until stop() has joined the acceptor.
        std::erase_if(workers_, [](Worker& w) {
            if(!w.client->finished) return false;
            pthread_join(w.thread, nullptr);
            return true;
        });
        // Counts threads that have not finished, including those still settling a channel for a
        // client that has gone. With 64 of them, the next connection is refused.
        if(workers_.size() >= kMaxClients) {
            refuse(fd, "the agent serves at most " + std::to_string(kMaxClients) + " commands at once");
            continue;
        }
        auto client = std::make_shared<Client>();
        client->fd = fd;
        ucred peer{};
        socklen_t peer_size = sizeof(peer);
        if(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0) client->pid = peer.pid;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Listed before its thread starts, because serve() looks itself up in clients_ at the
            // end to close the descriptor.
            clients_.push_back(client);
        }
        // On the heap because this loop moves on before the new thread reads it. Ownership passes
        // to serve_entry if the thread starts, otherwise the pair is deleted below.
        auto* start = new std::pair<AgentServer*, std::shared_ptr<Client>>(this, client);
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kClientStack);
        pthread_t thread;
        int started = pthread_create(&thread, &attributes, &AgentServer::serve_entry, start);
        pthread_attr_destroy(&attributes);
        if(started == 0) {
            workers_.push_back({client, thread});
        } else {
            delete start;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // Taken off the list before refuse() closes the descriptor, so that stop() does
                // not find it there and close the same number again.
                std::erase(clients_, client);
            }
            refuse(fd, "the agent cannot start a thread for another command");
        }
    }
}

// Sends LinkEnded where the client expects Welcome; AgentClient::connect recognises this and shows
// the reason. The time-out is a short 100 ms because the acceptor itself waits here. Closes the
// descriptor.
void AgentServer::refuse(int fd, const std::string& reason) {
    std::vector<uint8_t> body{uint8_t(LinkError::NoDevice)};
    body.insert(body.end(), reason.begin(), reason.end());
    send_message(fd, AgentMessage::LinkEnded, body, 100);
    ::close(fd);
}

// Called from several threads. A failed write may leave half a message in the stream, so the
// client is marked dead and its socket shut down, which wakes its thread from read_message to
// clean up. The descriptor is not closed here, as that thread still uses it.
bool AgentServer::write(Client& client, AgentMessage kind, const std::vector<uint8_t>& body) {
    if(client.dead) return false;
    std::lock_guard<std::mutex> guard(client.write_mutex);
    if(!send_message(client.fd, kind, body, kClientWriteTimeoutMs)) {
        client.dead = true;
        shutdown(client.fd, SHUT_RDWR);
        return false;
    }
    return true;
}

// Runs for each frame from the device: stores what later clients will need, then passes the frame
// to every client that has the channel open. A slow client holds this up for at most
// kClientWriteTimeoutMs before it is dropped.
void AgentServer::deliver(uint8_t channel, const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> sl_info;
    if(channel == ChannelSlInfo) {
        // Held until the function returns, as open_sl_info holds it for the whole replay. A frame
        // is thus either stored before the replay or sent live after it, neither missed nor
        // doubled. Once the store is full, frames are still passed on but not kept.
        sl_info = std::unique_lock<std::mutex>(sl_info_mutex_);
        if(sl_info_frames_.size() < kSlInfoFramesKept) sl_info_frames_.emplace_back(data, data + size);
    }
    if(channel == ChannelWifiControl && size >= 1 && data[0] == 4) {
        std::lock_guard<std::mutex> guard(mutex_);
        last_wifi_report_.assign(data, data + size);
    }
    std::unique_lock<std::mutex> matter_state;
    if(channel == ChannelMatter) {
        // Held to the end for the same reason as above, here against open_matter. Only the newest
        // frame of each state type is kept. The listener below runs under this lock and must not
        // call anything that takes it.
        matter_state = std::unique_lock<std::mutex>(matter_mutex_);
        if(size == matter::kFrameSize && is_matter_state(data[0])) last_matter_state_[data[0]].assign(data, data + size);
    }
    if(channel == ChannelMatter && matter_listener_) matter_listener_(data, size);
    if(channel == ChannelCli) track_cli(data, size, true);
    std::vector<uint8_t> body{channel};
    body.insert(body.end(), data, data + size);
    // Keeps frames and the Claimed message of take_claim in a definite order on each client's
    // socket, and guards the arrival time that settle() reads.
    std::lock_guard<std::mutex> delivery(delivery_mutex_[channel]);
    last_frame_[channel] = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The list is copied so that mutex_ is not held during the writes. The shared pointers
        // keep a client that leaves meanwhile alive until the loop is done.
        clients = clients_;
    }
    for(auto& c : clients)
        if(c->channels[channel]) write(*c, AgentMessage::Frame, body);
}

// Follows whether a shell session is open from the one-byte messages passing either way. A spawn
// byte counts only when a client sends it, a disconnect byte from either side; anything longer is
// ordinary shell traffic.
void AgentServer::track_cli(const uint8_t* data, size_t size, bool from_device) {
    if(size != 1 || (data[0] != kCliSpawn && data[0] != kCliDisconnect)) return;
    if(from_device && data[0] == kCliSpawn) return;
    std::lock_guard<std::mutex> guard(cli_mutex_);
    cli_session_ = data[0] == kCliSpawn;
    cli_changed_.notify_all();
}

std::string AgentServer::holder_text(uint8_t channel) {
    // Under claims_mutex_.
    const ChannelClaim& claim = claims_[channel];
    std::string text = "the " + channel_name(channel) + " channel ";
    if(!claim.holder)
        return text + "is wanted by " + std::to_string(claim.waiting.size()) + " other command" +
               (claim.waiting.size() == 1 ? "" : "s") + " before this one";
    // Whole seconds, cut off: a holder labelled "flash" with pid 412 that claimed 3.9 s ago reads
    // "(flash, pid 412, for 3 s)". Without a label that part is left out.
    auto held = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - claim.since).count();
    text += "is in use by another command (";
    if(!claim.holder->label.empty()) text += claim.holder->label + ", ";
    text += "pid " + std::to_string(claim.holder->pid) + ", for " + std::to_string(held) + " s)";
    return text;
}

// Gets the channel for the client or waits in line until the deadline. A holder that asks again
// succeeds at once, so each Send can call this. The claim outlasts the request and ends with
// Release or with the connection.
bool AgentServer::take_claim(Client& client, uint8_t channel, std::chrono::steady_clock::time_point deadline) {
    if(!agent_channel_claimed(channel)) return true;
    std::unique_lock<std::mutex> lock(claims_mutex_);
    ChannelClaim& claim = claims_[channel];
    if(claim.holder == &client) return true;
    // A free channel with others in line is also waited for; otherwise a newcomer could overtake
    // them. A free channel with no line is granted even when the deadline has already passed.
    if(claim.holder || !claim.waiting.empty()) {
        claim.waiting.push_back(&client);
        // A wait that lasts, or ends without the claim, is told (Busy), with who holds it then.
        bool told = false;
        auto tell = [&] {
            std::vector<uint8_t> busy{channel};
            std::string text = holder_text(channel);
            busy.insert(busy.end(), text.begin(), text.end());
            told = true;
            // The write can block on a slow client, which must not hold up every other claim. The
            // state may change meanwhile, so the loop tests it afresh afterwards.
            lock.unlock();
            write(client, AgentMessage::Busy, busy);
            lock.lock();
        };
        auto tell_at = std::chrono::steady_clock::now() + kBusyNoticeAfter;
        // In slices: a client that goes away while it waits gives up its place.
        bool turn = false;
        // With a time-out of 0 the body does not run: the client is told Busy once below and gets
        // no claim.
        while(!stopping_ && !client.dead && !peer_gone(client.fd) && std::chrono::steady_clock::now() < deadline) {
            if(!told && std::chrono::steady_clock::now() >= tell_at) tell();
            auto until = std::min(deadline, std::chrono::steady_clock::now() + kClaimWaitSlice);
            // Also returns true when the agent stops, so turn alone does not prove that the
            // channel was won; stopping_ is tested again below.
            turn = claims_changed_.wait_until(lock, until, [&] {
                return stopping_ || (!claim.holder && claim.waiting.front() == &client);
            });
            if(turn) break;
        }
        if(!turn && !told && !stopping_ && !client.dead) tell();
        std::erase(claim.waiting, &client);
        if(!turn || stopping_) {
            // This client may have been first in line. Without the wake-up, the next one would
            // notice its turn only at the end of its time slice.
            claims_changed_.notify_all();
            return false;
        }
    }
    claim.holder = &client;
    claim.since = std::chrono::steady_clock::now();
    lock.unlock();
    // Frames delivered so far are already in the socket before Claimed, and later ones follow it.
    // The client empties its queue on Claimed, so this order separates another holder's answers
    // from its own.
    std::lock_guard<std::mutex> delivery(delivery_mutex_[channel]);
    return write(client, AgentMessage::Claimed, {channel});
}

// Does nothing unless this client holds the channel, so serve() can call it for every channel.
// Abrupt means that the client went without Leave and may have left the device in the middle of an
// exchange.
void AgentServer::release_claim(Client& client, uint8_t channel, bool abrupt) {
    {
        std::lock_guard<std::mutex> guard(claims_mutex_);
        if(claims_[channel].holder != &client) return;
    }
    // The holder stays recorded while the channel settles, so nobody can claim it yet.
    // claims_mutex_ is not held, as settling can take seconds and other channels must go on.
    if(abrupt && !stopping_) settle(channel);
    std::lock_guard<std::mutex> guard(claims_mutex_);
    claims_[channel].holder = nullptr;
    claims_changed_.notify_all();
}

// Brings a channel to rest after its holder vanished: ends an open shell session, then waits until
// no frame has come for kQuietTime. Gives up waiting for silence after kQuietWaitMax, or at once
// if the agent stops or the link has failed.
void AgentServer::settle(uint8_t channel) {
    if(channel == ChannelCli) {
        std::unique_lock<std::mutex> lock(cli_mutex_);
        if(cli_session_) {
            // The device's answer reaches track_cli through deliver(), which needs this lock. It
            // is released for the send so that the reception side is not blocked.
            lock.unlock();
            const uint8_t disconnect = kCliDisconnect;
            link_.send(ChannelCli, &disconnect, 1, 1000);
            lock.lock();
            cli_changed_.wait_for(lock, kSessionEndWait, [&] { return !cli_session_; });
            // Cleared even when no answer came in time, so that the old session is not blamed on
            // the next holder.
            cli_session_ = false;
        }
    }
    auto give_up = std::chrono::steady_clock::now() + kQuietWaitMax;
    for(;;) {
        std::chrono::steady_clock::time_point last;
        {
            std::lock_guard<std::mutex> delivery(delivery_mutex_[channel]);
            last = last_frame_[channel];
        }
        auto now = std::chrono::steady_clock::now();
        if(now - last >= kQuietTime || now >= give_up || stopping_ || link_.state() == LinkState::Failed) return;
        // Sleeps just until the silence could be complete: with the last frame 50 ms ago, 150 ms,
        // or less if the overall limit comes first. A frame arriving meanwhile moves the end on,
        // so the loop checks again.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kQuietTime - (now - last), give_up - now));
    }
}

// deliver() waits on the same lock for this channel, so the client sees Opened, then the stored
// frames in order, then live ones.
void AgentServer::open_sl_info(Client& client) {
    std::lock_guard<std::mutex> sl_info(sl_info_mutex_);
    client.channels[ChannelSlInfo] = true;
    write(client, AgentMessage::Opened, {1});
    for(const auto& frame : sl_info_frames_) {
        std::vector<uint8_t> body{ChannelSlInfo};
        body.insert(body.end(), frame.begin(), frame.end());
        if(!write(client, AgentMessage::Frame, body)) break;
    }
}

void AgentServer::open_matter(Client& client) {
    std::lock_guard<std::mutex> matter_state(matter_mutex_);
    client.channels[ChannelMatter] = true;
    write(client, AgentMessage::Opened, {1});
    // In the order of the device's start-up report, which ends with ready.
    for(uint8_t type : kMatterReplayOrder) {
        // A state the device has not reported yet is skipped; it will arrive live once it is sent.
        auto found = last_matter_state_.find(type);
        if(found == last_matter_state_.end()) continue;
        std::vector<uint8_t> body{ChannelMatter};
        body.insert(body.end(), found->second.begin(), found->second.end());
        if(!write(client, AgentMessage::Frame, body)) break;
    }
}

// The body starts with a direction byte, 0 for frames to the device and 1 for frames from it, then
// the channel; AgentClient::reader decodes the same layout.
void AgentServer::observe(Direction direction, uint8_t channel, const uint8_t* data, size_t size) {
    std::vector<uint8_t> body{uint8_t(direction == Direction::ToDevice ? 0 : 1), channel};
    body.insert(body.end(), data, data + size);
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        clients = clients_;
    }
    for(auto& c : clients)
        if(c->observing) write(*c, AgentMessage::Observed, body);
}

// One client's thread: handles requests strictly one after another, so a Send or WaitReady that
// waits holds up only this client's later requests. However the loop ends, the code after it
// returns the claims and takes the client off the list.
void AgentServer::serve(std::shared_ptr<Client> client) {
    AgentMessage kind;
    std::vector<uint8_t> body;
    bool hello = read_hello(client->fd, &kind, &body) && kind == AgentMessage::Hello;
    // The Hello already read is handled as the first pass; further messages are read in the step
    // expression. A connection that starts with anything else skips the loop and is closed.
    for(bool next = hello; next && !stopping_ && !client->dead && !client->left;
        next = !client->left && read_message(client->fd, &kind, &body)) {
        switch(kind) {
        case AgentMessage::Hello: {
            // The body is the version, optionally followed by a zero byte and a label: "1.2", 0,
            // "shell" sets the label to "shell". The version is not compared here.
            auto zero = std::find(body.begin(), body.end(), uint8_t(0));
            if(zero != body.end()) client->label.assign(zero + 1, body.end());
            // A 1, the link state and one readiness byte per channel. AgentClient::connect insists
            // on exactly 2 + kChannelCount bytes, so both sides must change together.
            std::vector<uint8_t> reply{1};
            reply.push_back(uint8_t(link_.state()));
            for(uint8_t c = 0; c < kChannelCount; c++) reply.push_back(link_.device_ready(c) ? 1 : 0);
            write(*client, AgentMessage::Welcome, reply);
            break;
        }
        case AgentMessage::Open: {
            // Opening a channel twice on one connection is refused, which also prevents a second
            // replay.
            bool ok = body.size() == 1 && body[0] < kChannelCount && !client->channels[body[0]];
            if(ok && body[0] == ChannelSlInfo) {
                open_sl_info(*client);
                break;
            }
            if(ok && body[0] == ChannelMatter) {
                open_matter(*client);
                break;
            }
            std::vector<uint8_t> report;
            if(ok) {
                // The flag is set and the report copied under the lock deliver() stores it with. A
                // report stored earlier is copied here, and one stored later finds the flag set,
                // so none falls between.
                std::lock_guard<std::mutex> guard(mutex_);
                client->channels[body[0]] = true;
                if(body[0] == ChannelWifiControl) report = last_wifi_report_;
            }
            write(*client, AgentMessage::Opened, {uint8_t(ok ? 1 : 0)});
            // A new follower of the Wi-Fi channel learns the last link report at once.
            if(!report.empty()) {
                std::vector<uint8_t> frame{ChannelWifiControl};
                frame.insert(frame.end(), report.begin(), report.end());
                write(*client, AgentMessage::Frame, frame);
            }
            break;
        }
        case AgentMessage::Send: {
            size_t sent = 0;
            if(body.size() >= 5 && body[0] < kChannelCount) {
                uint32_t timeout = get_u32(body.data() + 1);
                // One deadline covers both the wait for the claim and the link: with a time-out of
                // 1,000 ms and 300 ms spent waiting, the link gets about 700 ms.
                auto deadline = deadline_in(timeout);
                if(take_claim(*client, body[0], deadline)) {
                    // Noted before sending, because the device's answer can arrive before
                    // link_.send returns and must find the session state already set.
                    if(body[0] == ChannelCli) track_cli(body.data() + 5, body.size() - 5, false);
                    sent = link_.send(body[0], body.data() + 5, body.size() - 5, timeout == kForever ? kForever : ms_until(deadline));
                }
            }
            // A count of 0 stands for a malformed request, a claim not obtained and a link that
            // took nothing alike.
            std::vector<uint8_t> reply;
            put_u32(reply, uint32_t(sent));
            write(*client, AgentMessage::Sent, reply);
            break;
        }
        case AgentMessage::Claim: {
            bool ok = body.size() == 5 && body[0] < kChannelCount &&
                      take_claim(*client, body[0], deadline_in(get_u32(body.data() + 1)));
            write(*client, AgentMessage::ClaimReply, {uint8_t(ok ? 1 : 0)});
            break;
        }
        case AgentMessage::Release:
            // An orderly release passes the channel on without settling, so the client should have
            // finished its exchange first. Released is sent even when the channel was not held.
            if(body.size() == 1 && body[0] < kChannelCount) release_claim(*client, body[0], false);
            write(*client, AgentMessage::Released, {});
            break;
        case AgentMessage::Leave:
            // Gets no reply. It ends the loop before another read and makes the releases below
            // orderly ones.
            client->left = true;
            break;
        case AgentMessage::WaitReady: {
            bool ok = body.size() == 5 && body[0] < kChannelCount && link_.wait_device_ready(body[0], get_u32(body.data() + 1));
            write(*client, AgentMessage::Ready, {uint8_t(ok ? 1 : 0)});
            break;
        }
        case AgentMessage::Stats: {
            LinkStats stats = link_.stats();
            // The structure is copied as raw bytes, so agent and client must be built with the
            // same LinkStats layout; the client can check only the size.
            std::vector<uint8_t> reply(sizeof(stats));
            memcpy(reply.data(), &stats, sizeof(stats));
            write(*client, AgentMessage::StatsReply, reply);
            break;
        }
        case AgentMessage::Observe:
            client->observing = true;
            write(*client, AgentMessage::Observing, {});
            break;
        default:
            // Not a request: the client is not one of ours.
            client->dead = true;
            break;
        }
    }
    client->dead = true;
    // Can take several seconds for a client that was cut off, since each channel it held is
    // settled. The client keeps its place among kMaxClients meanwhile.
    for(uint8_t c = 0; c < kChannelCount; c++) release_claim(*client, c, !client->left);
    std::lock_guard<std::mutex> guard(mutex_);
    for(auto it = clients_.begin(); it != clients_.end(); ++it) {
        // When the agent is stopping, stop() has its own copy of the list and closes the
        // descriptors after joining, so the entry is left to it.
        if(it->get() == client.get() && !stopping_) {
            shutdown(client->fd, SHUT_RDWR);
            ::close(client->fd);
            clients_.erase(it);
            break;
        }
    }
    // Set last, as accept_loop joins the thread once it sees this and should not have to wait
    // long.
    client->finished = true;
}

// ---- a client's side ----------------------------------------------------------------------------

AgentClient::AgentClient() = default;

// The descriptor is closed after the reader has been joined, so its number cannot be reused while
// the reader may still call recv on it. Must not run on the reader's own thread, which cannot join
// itself.
AgentClient::~AgentClient() {
    close();
    if(reader_.joinable()) reader_.join();
    if(fd_ >= 0) ::close(fd_);
}

// Sets absent only when nobody accepts the connection, so a caller can tell a missing agent from
// one that refused or gave no valid answer. In those cases the state is Failed and carries a
// message.
bool AgentClient::connect(const std::string& path, const std::string& version, bool* absent) {
    *absent = false;
    fd_ = connect_unix(path);
    if(fd_ < 0) {
        *absent = true;
        return false;
    }
    std::vector<uint8_t> hello(version.begin(), version.end());
    if(!label_.empty()) {
        hello.push_back(0);
        hello.insert(hello.end(), label_.begin(), label_.end());
    }
    std::vector<uint8_t> welcome;
    AgentMessage kind;
    bool answered = send_message(fd_, AgentMessage::Hello, hello, 2000) && read_message(fd_, &kind, &welcome);
    if(answered && kind == AgentMessage::LinkEnded && !welcome.empty()) {
        end(LinkError::NoDevice, "the agent at " + path + " refused: " + std::string(welcome.begin() + 1, welcome.end()));
        return false;
    }
    if(!answered || kind != AgentMessage::Welcome || welcome.size() != 2 + kChannelCount || welcome[0] != 1) {
        end(LinkError::NoDevice, "the agent at " + path + " does not answer");
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = LinkState(welcome[1]);
        for(uint8_t c = 0; c < kChannelCount; c++) ready_[c] = welcome[2 + c] != 0;
    }
    // Started after Welcome has been read above, so that two threads do not read from the same
    // socket at once.
    reader_ = std::thread([this] { reader(); });
    return true;
}

void AgentClient::end(LinkError error, const std::string& message) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The first reason is kept. After the agent's LinkEnded the socket closes too, and the
    // reader's "the agent went away" must not replace the real cause.
    if(state_ == LinkState::Failed) return;
    state_ = LinkState::Failed;
    error_ = error;
    message_ = message;
    changed_.notify_all();
}

// The one thread that reads the socket after connect(). Frames, observations and notices are
// handled here; any other kind is taken as the reply to the request under way in call(). Handlers
// run on this thread, so they must not make a request: its reply could not be read while they
// wait.
void AgentClient::reader() {
    AgentMessage kind;
    std::vector<uint8_t> body;
    while(read_message(fd_, &kind, &body)) {
        if(kind == AgentMessage::Frame && !body.empty() && body[0] < kChannelCount) {
            // Copied under the lock and called outside it, so that a handler can use methods that
            // take mutex_, such as state(). Without a handler the frame is queued for receive().
            ReceiveHandler handler;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                auto it = handlers_.find(body[0]);
                if(it != handlers_.end()) handler = it->second;
                if(!handler) {
                    queues_[body[0]].emplace_back(body.begin() + 1, body.end());
                    changed_.notify_all();
                }
            }
            if(handler) handler(body.data() + 1, body.size() - 1);
        } else if(kind == AgentMessage::Observed && body.size() >= 2) {
            FrameObserver observer;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                observer = observer_;
            }
            if(observer)
                observer(body[0] == 0 ? Direction::ToDevice : Direction::FromDevice, body[1], body.data() + 2,
                         body.size() - 2);
        } else if(kind == AgentMessage::Claimed && body.size() == 1 && body[0] < kChannelCount) {
            // Queued frames came before the claim: they answer someone else's requests.
            std::lock_guard<std::mutex> guard(mutex_);
            queues_[body[0]].clear();
        } else if(kind == AgentMessage::Busy && !body.empty() && body[0] < kChannelCount) {
            std::string text(body.begin() + 1, body.end());
            {
                // Busy does not complete the request. The text is kept so that told_busy_end can
                // name the holder if the wait ends without the channel.
                std::lock_guard<std::mutex> guard(mutex_);
                busy_[body[0]] = text;
            }
            if(notice_) notice_(text + "; waiting for it");
        } else if(kind == AgentMessage::LinkEnded && !body.empty()) {
            LinkError error = LinkError(body[0]);
            // Closed is what this side's own close() reports, so the agent's stopping is turned
            // into Died to keep the two apart.
            end(error == LinkError::Closed ? LinkError::Died : error,
                "through the agent: " + std::string(body.begin() + 1, body.end()));
        } else {
            std::lock_guard<std::mutex> guard(mutex_);
            // One slot is enough, because call_mutex_ allows one request at a time.
            have_reply_ = true;
            reply_kind_ = kind;
            reply_ = body;
            changed_.notify_all();
        }
    }
    end(LinkError::Died, "the agent went away");
    std::lock_guard<std::mutex> guard(mutex_);
    changed_.notify_all();
}

// Sends one request and waits for its reply. False covers a failed link, a time-out and a reply of
// another kind; the reply buffer is then left as it was.
bool AgentClient::call(AgentMessage kind, const std::vector<uint8_t>& body, AgentMessage answer,
                       std::vector<uint8_t>* reply, uint32_t timeout_ms) {
    std::lock_guard<std::mutex> calling(call_mutex_);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if(state_ == LinkState::Failed) return false;
        have_reply_ = false;
    }
    if(!send_message(fd_, kind, body, 5000)) {
        end(LinkError::Died, "the agent went away");
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits 5 s longer than the agent was asked to, so that the agent's own time-out answers
    // first: a request for 1,000 ms waits up to 6,000 ms here. kForever is bounded to 24 hours.
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(timeout_ms == kForever ? 24ull * 3600 * 1000 : uint64_t(timeout_ms) + 5000);
    changed_.wait_until(lock, until, [&] { return have_reply_ || state_ == LinkState::Failed; });
    if(!have_reply_ || reply_kind_ != answer) return false;
    if(reply) *reply = reply_;
    have_reply_ = false;
    return true;
}

LinkState AgentClient::state() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

LinkError AgentClient::error() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return error_;
}

std::string AgentClient::error_message() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return message_;
}

// Also returns true after close(), which sets the same state.
bool AgentClient::wait_failed(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_ == LinkState::Failed; });
    return state_ == LinkState::Failed;
}

bool AgentClient::open_channel(uint8_t channel, ReceiveHandler handler) {
    if(channel >= kChannelCount) return false;
    {
        // The handler is in place before the request goes out, since the agent may send stored
        // frames right behind Opened and the reader would otherwise queue them.
        std::lock_guard<std::mutex> guard(mutex_);
        if(handlers_.count(channel)) return false;
        handlers_[channel] = handler;
    }
    std::vector<uint8_t> reply;
    return call(AgentMessage::Open, {channel}, AgentMessage::Opened, &reply) && reply.size() == 1 && reply[0] == 1;
}

bool AgentClient::wait_device_ready(uint8_t channel, uint32_t timeout_ms) {
    if(channel >= kChannelCount) return false;
    // Readiness, once learned, is remembered and answered without asking the agent.
    if(device_ready(channel)) return true;
    std::vector<uint8_t> body{channel};
    for(int i = 0; i < 4; i++) body.push_back(uint8_t(timeout_ms >> (8 * i)));
    std::vector<uint8_t> reply;
    bool ok = call(AgentMessage::WaitReady, body, AgentMessage::Ready, &reply, timeout_ms) && reply.size() == 1 &&
              reply[0] == 1;
    if(ok) {
        std::lock_guard<std::mutex> guard(mutex_);
        ready_[channel] = true;
    }
    return ok;
}

bool AgentClient::device_ready(uint8_t channel) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return channel < kChannelCount && ready_[channel];
}

// Forgets the text of an earlier request, so that told_busy_end speaks only about the one starting
// now. Must come before call(), as Busy can arrive at any time during it.
void AgentClient::expect_busy(uint8_t channel) {
    std::lock_guard<std::mutex> guard(mutex_);
    busy_[channel].clear();
}

void AgentClient::told_busy_end(uint8_t channel, bool claimed) {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Taken out and cleared in one step, and the notice is given after the lock is released.
        text.swap(busy_[channel]);
    }
    if(!claimed && !text.empty() && notice_) notice_("gave up waiting: " + text);
}

// The body is the channel, the time-out low byte first, then the payload. Returns how many bytes
// the agent's link took, and 0 for every kind of failure.
size_t AgentClient::send(uint8_t channel, const void* data, size_t size, uint32_t timeout_ms) {
    if(channel >= kChannelCount) return 0;
    std::vector<uint8_t> body{channel};
    for(int i = 0; i < 4; i++) body.push_back(uint8_t(timeout_ms >> (8 * i)));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + size);
    std::vector<uint8_t> reply;
    expect_busy(channel);
    size_t sent = 0;
    if(call(AgentMessage::Send, body, AgentMessage::Sent, &reply, timeout_ms) && reply.size() == 4) sent = get_u32(reply.data());
    told_busy_end(channel, sent > 0);
    return sent;
}

bool AgentClient::claim(uint8_t channel, uint32_t timeout_ms) {
    if(channel >= kChannelCount) return false;
    std::vector<uint8_t> body{channel};
    for(int i = 0; i < 4; i++) body.push_back(uint8_t(timeout_ms >> (8 * i)));
    std::vector<uint8_t> reply;
    expect_busy(channel);
    bool ok = call(AgentMessage::Claim, body, AgentMessage::ClaimReply, &reply, timeout_ms) && reply.size() == 1 &&
              reply[0] == 1;
    told_busy_end(channel, ok);
    return ok;
}

void AgentClient::release(uint8_t channel) {
    if(channel < kChannelCount) call(AgentMessage::Release, {channel}, AgentMessage::Released, nullptr);
}

bool AgentClient::receive(uint8_t channel, std::vector<uint8_t>* payload, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Frames already queued are still handed out after the link has failed; false comes only when
    // the queue is empty.
    auto ready = [&] { return !queues_[channel].empty() || state_ == LinkState::Failed; };
    if(timeout_ms == kForever)
        changed_.wait(lock, ready);
    else
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    auto& queue = queues_[channel];
    if(queue.empty()) return false;
    *payload = std::move(queue.front());
    queue.pop_front();
    return true;
}

void AgentClient::set_observer(FrameObserver observer) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Stored before Observe is sent, so that the first observation finds it.
        observer_ = std::move(observer);
    }
    call(AgentMessage::Observe, {}, AgentMessage::Observing, nullptr);
}

LinkStats AgentClient::stats() const {
    std::vector<uint8_t> reply;
    LinkStats stats;
    // The cast is needed because a request changes the reply slot and takes locks, although to the
    // caller this is only a query.
    if(const_cast<AgentClient*>(this)->call(AgentMessage::Stats, {}, AgentMessage::StatsReply, &reply) &&
       reply.size() == sizeof(stats))
        memcpy(&stats, reply.data(), sizeof(stats));
    return stats;
}

void AgentClient::close() {
    // Said when no request is under way (one that waits would hold this back): a client that
    // goes without it is taken for one that was killed in the middle of something.
    if(fd_ >= 0 && state() != LinkState::Failed) {
        std::unique_lock<std::mutex> calling(call_mutex_, std::try_to_lock);
        if(calling.owns_lock()) send_message(fd_, AgentMessage::Leave, {}, 100);
    }
    // Shut down rather than closed: this ends the reader's recv while the number stays reserved
    // until the destructor has joined that thread.
    if(fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    std::lock_guard<std::mutex> guard(mutex_);
    // An earlier failure keeps its own reason. The wake-up below releases callers waiting in
    // call(), receive() or wait_failed().
    if(state_ != LinkState::Failed) {
        state_ = LinkState::Failed;
        error_ = LinkError::Closed;
        message_ = "closed";
    }
    changed_.notify_all();
}

Platform& AgentClient::platform() { return system_platform(); }

}  // namespace hostlink
