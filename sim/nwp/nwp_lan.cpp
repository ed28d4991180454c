// The LAN behind the access points and the air between them and the station: the radio's two
// queues, paced at the radio's rate over one shared medium, and the LAN's attachments.
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "sim/nwp/nwp_internal.h"
#include "sim/nwp/nwp_lan.h"
#include "sim/socket/listener.h"

namespace {

using nwp::state;
using nwp::state_mutex;
using nwp::Station;

// The limit for each direction; a frame that finds its queue full is dropped and counted.
constexpr size_t kQueueFrames = 32;
// An Ethernet frame without its check sequence: 14 bytes of header and up to 1500 of payload. The
// header alone is the minimum below.
constexpr size_t kMaxFrame = 1514;
constexpr size_t kMinFrame = 14;
constexpr size_t kMaxPeers = 16;
// The radio: 54 Mbit/s with 60 us of preamble, contention and acknowledgement per frame.
constexpr uint64_t kRadioMbitPerS = 54;
constexpr uint64_t kFrameOverheadUs = 60;

// How long a frame occupies the medium, in CPU cycles. Bits divided by Mbit/s are microseconds,
// rounded up: 1514 bytes are 12112 bits, so 225 us, and 285 us with the overhead.
uint64_t airtime_cycles(size_t bytes) {
    uint64_t us = kFrameOverheadUs + (uint64_t(bytes) * 8 + kRadioMbitPerS - 1) / kRadioMbitPerS;
    return us * (HK_CPU_HZ / 1000000u);
}

// A frame in flight; done_at is the cycle count at which its transmission ends. Within a queue
// these times never decrease, so the front is the first to finish.
struct AirFrame {
    std::vector<uint8_t> bytes;
    uint64_t done_at;
};

enum class Kind { None, Unix, Tap };

// The attachment and the air, guarded by `mutex`. Where both locks are needed state_mutex comes
// first, as in lan_station_send; code holding this one must not take state_mutex.
struct Lan {
    std::mutex mutex;
    Kind kind = Kind::None;
    int fd = -1;
    std::string path;  // unix socket path / tap name
    SocketDatagram* socket = nullptr;  // unix: the socket and its file
    std::string description;
    // The senders seen on the socket, which receive the LAN's frames in turn. They are learnt in
    // unix_ready and removed when sending shows that they are gone.
    std::vector<sockaddr_un> peers;
    std::function<void(const uint8_t*, size_t)> observer;
    // The air.
    std::deque<AirFrame> to_lan;
    std::deque<AirFrame> to_station;
    // Shared by both directions: a frame to the station waits for one to the LAN and the other way
    // round.
    uint64_t medium_free_at = 0;
    // 0 stands for no alarm set; alarm_at has a meaning only while this is not 0.
    uint32_t alarm = 0;
    uint64_t alarm_at = 0;
    uint32_t poll = 0;
    NwpLanStats stats;
};

Lan lan;

// The lowest bit of the first octet marks multicast and broadcast.
bool is_group(const uint8_t* mac) { return mac[0] & 1; }

void air_tick(void*);

// With lan.mutex held: the alarm fires at the earliest end of a frame on the air.
void schedule_locked() {
    // Looking at the two fronts is enough, since each queue is ordered by done_at.
    uint64_t next = UINT64_MAX;
    if(!lan.to_lan.empty()) next = std::min(next, lan.to_lan.front().done_at);
    if(!lan.to_station.empty()) next = std::min(next, lan.to_station.front().done_at);
    if(next == UINT64_MAX) return;
    // An alarm that fires no later than needed is kept; air_tick sets the next one itself.
    if(lan.alarm != 0 && lan.alarm_at <= next) return;
    if(lan.alarm != 0) hk_alarm_cancel(lan.alarm);
    lan.alarm = hk_alarm_at(next, air_tick, nullptr);
    lan.alarm_at = next;
}

// With lan.mutex held: a frame onto the air in one direction.
bool put_on_air_locked(std::deque<AirFrame>& queue, const uint8_t* frame, size_t size, uint64_t now) {
    // Refused before the medium is reserved, so a dropped frame costs no airtime.
    if(queue.size() >= kQueueFrames) return false;
    // Transmission starts when the medium is free. Two frames of 1514 bytes offered at time 0 end
    // at 285 us and 570 us, whatever their directions.
    uint64_t start = std::max(now, lan.medium_free_at);
    uint64_t done = start + airtime_cycles(size);
    lan.medium_free_at = done;
    queue.push_back(AirFrame{std::vector<uint8_t>(frame, frame + size), done});
    schedule_locked();
    return true;
}

// With lan.mutex held: a frame out of every attachment but the one it came from.
void send_to_attachments_locked(const uint8_t* frame, size_t size, const sockaddr_un* from_peer) {
    if(lan.kind == Kind::Tap) {
        if(!from_peer && write(lan.fd, frame, size) < 0 && errno != EAGAIN) {
            // The device was deleted or is down: the frame is lost, as on a cable without a peer.
        }
        return;
    }
    if(lan.kind != Kind::Unix) return;
    // The index moves on only when the peer stays: an erase shifts the next peer into the same
    // place.
    for(size_t i = 0; i < lan.peers.size();) {
        const sockaddr_un& peer = lan.peers[i];
        if(from_peer && strcmp(peer.sun_path, from_peer->sun_path) == 0) {
            i++;
            continue;
        }
        // Does not wait for a slow peer. An error other than those below loses this frame for this
        // peer but keeps the peer.
        ssize_t n = sendto(lan.fd, frame, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
        if(n < 0 && (errno == ECONNREFUSED || errno == ENOENT || errno == ENOTSOCK)) {
            lan.peers.erase(lan.peers.begin() + long(i));  // the peer has gone
            continue;
        }
        i++;
    }
}

// Tells whether the station would receive the frame: it must be associated, and the frame
// addressed to it or to a group. It takes state_mutex, so callers must not hold lan.mutex.
bool station_takes(const uint8_t* frame, uint8_t own[6]) {
    std::lock_guard<std::mutex> guard(state_mutex);
    if(!state.started || state.station != Station::Associated) return false;
    nwp::mac_get(own);
    return is_group(frame) || memcmp(frame, own, 6) == 0;
}

// A frame on the LAN (from an attachment or an in-process peer).
void lan_input(const uint8_t* frame, size_t size, const sockaddr_un* from_peer) {
    // Frames outside 14 to 1514 bytes are dropped without being counted.
    if(size < kMinFrame || size > kMaxFrame) return;
    uint8_t own[6];
    bool for_station = station_takes(frame, own);
    // Without a running kernel there is no clock or alarm, so nothing can go on the air;
    // forwarding between peers still works.
    uint64_t now = hk_is_initialised() ? hk_cycles() : 0;
    std::lock_guard<std::mutex> guard(lan.mutex);
    // Peers reach each other directly, as on a wire, with no airtime spent.
    if(from_peer) send_to_attachments_locked(frame, size, from_peer);
    if(!for_station || !hk_is_initialised()) return;
    if(!put_on_air_locked(lan.to_station, frame, size, now)) lan.stats.dropped_rx++;
}

void air_tick(void*) {
    uint64_t now = hk_cycles();
    std::vector<std::vector<uint8_t>> out, in;
    std::function<void(const uint8_t*, size_t)> observer;
    {
        std::lock_guard<std::mutex> guard(lan.mutex);
        // This alarm has fired, so its number is forgotten first; otherwise schedule_locked would
        // take it for one still pending.
        lan.alarm = 0;
        while(!lan.to_lan.empty() && lan.to_lan.front().done_at <= now) {
            out.push_back(std::move(lan.to_lan.front().bytes));
            lan.to_lan.pop_front();
        }
        while(!lan.to_station.empty() && lan.to_station.front().done_at <= now) {
            in.push_back(std::move(lan.to_station.front().bytes));
            lan.to_station.pop_front();
        }
        for(const std::vector<uint8_t>& f : out) send_to_attachments_locked(f.data(), f.size(), nullptr);
        lan.stats.to_lan += out.size();
        observer = lan.observer;
        schedule_locked();
    }
    for(const std::vector<uint8_t>& f : out) {
        if(observer) observer(f.data(), f.size());
        // The access point hands group frames (and frames to the station itself) back to the
        // station, as it forwards them to every station of its network.
        uint8_t own[6];
        // The copy occupies the medium a second time: a 60-byte broadcast takes 69 us up and 69 us
        // back.
        if(station_takes(f.data(), own)) {
            std::lock_guard<std::mutex> guard(lan.mutex);
            if(put_on_air_locked(lan.to_station, f.data(), f.size(), now))
                lan.stats.reflected++;
            else
                lan.stats.dropped_rx++;
        }
    }
    if(in.empty()) return;
    size_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        // Checked again on arrival, since the station may have left the network while the frame
        // was in flight; such frames are discarded.
        if(state.started && state.station == Station::Associated) {
            for(std::vector<uint8_t>& f : in) {
                nwp::Event event;
                event.kind = nwp::Event::Frame;
                event.data = std::move(f);
                nwp::queue_event_locked(std::move(event));
                taken++;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(lan.mutex);
        lan.stats.from_lan += taken;
    }
    // Both locks are released by now, as raising the interrupt requires, and one interrupt serves
    // the whole batch.
    if(taken) nwp::raise(nwp::IrqReasonEvents);
}

// Receives frames from the socket's peers, at most 64 per call so that a busy LAN cannot keep the
// caller here. A peer becomes known by its first datagram, and an empty one is enough.
void unix_ready(int fd, short, void*) {
    for(int i = 0; i < 64; i++) {
        // One byte more than the largest frame: a longer datagram is cut to 1515 bytes and so
        // recognised and dropped by lan_input, instead of passing as a valid frame.
        uint8_t frame[kMaxFrame + 1];
        sockaddr_un from{};
        socklen_t from_len = sizeof(from);
        ssize_t n = recvfrom(fd, frame, sizeof(frame), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
        if(n < 0) return;
        // A sender without a path in the file system cannot be answered. Its frames can still
        // reach the station but are not forwarded to the peers.
        bool named = from_len > offsetof(sockaddr_un, sun_path) && from.sun_path[0] != '\0';
        if(named) {
            std::lock_guard<std::mutex> guard(lan.mutex);
            bool known = false;
            for(const sockaddr_un& p : lan.peers) known = known || strcmp(p.sun_path, from.sun_path) == 0;
            // With 16 peers known, a further sender is not added: its frames are accepted, but it
            // receives none.
            if(!known && lan.peers.size() < kMaxPeers) lan.peers.push_back(from);
        }
        if(n > 0) lan_input(frame, size_t(n), named ? &from : nullptr);
    }
}

void tap_ready(int fd, short, void*) {
    for(int i = 0; i < 64; i++) {
        // The spare bytes let an overlong frame show its excess, so that lan_input refuses it.
        uint8_t frame[kMaxFrame + 64];
        ssize_t n = read(fd, frame, sizeof(frame));
        if(n <= 0) return;
        // The TAP is the LAN's only other end: nothing to forward to.
        lan_input(frame, size_t(n), nullptr);
    }
}

// Called with lan.mutex held, like open_tap; the fields of `lan` are set only after the open has
// succeeded.
bool open_unix(const std::string& path, std::string* error, bool* in_use) {
    if(path.empty()) {
        *error = "the LAN socket needs a path";
        return false;
    }
    SocketDatagram* socket = socket_datagram_open_unix(path, error, in_use);
    if(!socket) {
        *error = "LAN socket: " + *error;
        return false;
    }
    int fd = socket_datagram_fd(socket);
    int size = 1 << 20;
    // Asks for 1 MiB each way to absorb bursts; the result is not checked, since a smaller buffer
    // works too.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    lan.description = "unix:" + socket_datagram_path(socket);
    lan.kind = Kind::Unix;
    lan.socket = socket;
    lan.fd = fd;
    lan.path = socket_datagram_path(socket);
    return true;
}

bool open_tap(const std::string& name, std::string* error) {
    // IFNAMSIZ includes the terminating zero, which the zeroed request supplies after the memcpy.
    if(name.empty() || name.size() >= IFNAMSIZ) {
        *error = "a TAP device name has 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
        return false;
    }
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if(fd < 0) {
        *error = std::string("cannot open /dev/net/tun: ") + strerror(errno);
        return false;
    }
    ifreq request{};
    // Ethernet frames without the packet information header, so that reads and writes carry the
    // bare frame.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    memcpy(request.ifr_name, name.c_str(), name.size());
    if(ioctl(fd, TUNSETIFF, &request) != 0) {
        // Kept aside because close may change errno.
        int e = errno;
        close(fd);
        *error = "cannot attach the TAP device " + name + ": " + strerror(e);
        if(e == EPERM || e == EACCES)
            *error += " (create it first, for example: ip tuntap add dev " + name +
                      " mode tap user $USER, or run with the right to create network devices)";
        return false;
    }
    // Bring the device up when allowed; an administrator may also do it.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if(s >= 0) {
        ifreq flags{};
        memcpy(flags.ifr_name, name.c_str(), name.size());
        if(ioctl(s, SIOCGIFFLAGS, &flags) == 0 && !(flags.ifr_flags & IFF_UP)) {
            flags.ifr_flags = short(flags.ifr_flags | IFF_UP);
            ioctl(s, SIOCSIFFLAGS, &flags);
        }
        close(s);
    }
    lan.kind = Kind::Tap;
    lan.fd = fd;
    lan.path = name;
    lan.description = "tap:" + name;
    return true;
}

}  // namespace

namespace nwp {

// Queues a frame for the LAN; it reaches the attachments when air_tick finds its airtime over.
// SL_STATUS_OK therefore means accepted, not delivered.
sl_status_t lan_station_send(const uint8_t* frame, size_t size) {
    uint64_t now = hk_cycles();
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        if(state.station != Station::Associated) {
            std::lock_guard<std::mutex> lan_guard(lan.mutex);
            lan.stats.dropped_tx++;
            return SL_STATUS_NOT_JOINED;
        }
    }
    std::lock_guard<std::mutex> guard(lan.mutex);
    if(!put_on_air_locked(lan.to_lan, frame, size, now)) {
        lan.stats.dropped_tx++;
        return SL_STATUS_FULL;
    }
    return SL_STATUS_OK;
}

// Registers the open attachment with this boot's kernel; without one there is nothing to poll and
// `poll` stays 0.
void lan_start() {
    std::lock_guard<std::mutex> guard(lan.mutex);
    if(lan.kind == Kind::Unix) lan.poll = hk_poll_add(lan.fd, POLLIN, unix_ready, nullptr);
    if(lan.kind == Kind::Tap) lan.poll = hk_poll_add(lan.fd, POLLIN, tap_ready, nullptr);
}

// Clears what belongs to one boot. The attachment, its known peers, the observer and the
// statistics carry over to the next.
void lan_reset() {
    std::lock_guard<std::mutex> guard(lan.mutex);
    // The previous boot's kernel is gone, and with it its alarms and polls.
    lan.to_lan.clear();
    lan.to_station.clear();
    lan.medium_free_at = 0;
    lan.alarm = 0;
    lan.alarm_at = 0;
    lan.poll = 0;
}

}  // namespace nwp

bool nwp_lan_open(const std::string& spec, std::string* error, bool* in_use) {
    if(in_use) *in_use = false;
    // Any former attachment goes first, so a failed open leaves no LAN at all. This must precede
    // the guard, as nwp_lan_close locks the same non-recursive mutex.
    nwp_lan_close();
    std::lock_guard<std::mutex> guard(lan.mutex);
    // A search backwards from position 0 matches only a prefix: "unix:/tmp/l" passes "/tmp/l" on.
    if(spec.rfind("unix:", 0) == 0) return open_unix(spec.substr(5), error, in_use);
    if(spec.rfind("tap:", 0) == 0) return open_tap(spec.substr(4), error);
    *error = "a LAN is unix:PATH or tap:NAME, not '" + spec + "'";
    return false;
}

void nwp_lan_close(void) {
    std::lock_guard<std::mutex> guard(lan.mutex);
    // The poll is removed before its descriptor is closed, so that the kernel does not watch a
    // closed or reused number.
    if(lan.poll && hk_is_initialised()) hk_poll_remove(lan.poll);
    lan.poll = 0;
    // A Unix socket owns its descriptor and closes it itself; only the TAP descriptor is closed
    // directly.
    if(lan.socket)
        socket_datagram_close(lan.socket);
    else if(lan.fd >= 0)
        close(lan.fd);
    lan.socket = nullptr;
    lan.fd = -1;
    lan.kind = Kind::None;
    lan.peers.clear();
    lan.description.clear();
}

std::string nwp_lan_describe(void) {
    std::lock_guard<std::mutex> guard(lan.mutex);
    return lan.description;
}

// The observer sees the station's frames once their airtime is over. It is called from air_tick
// without a lock, on a copy, so a replaced observer may still get the rest of a batch.
void nwp_lan_set_observer(std::function<void(const uint8_t* frame, size_t size)> observer) {
    std::lock_guard<std::mutex> guard(lan.mutex);
    lan.observer = std::move(observer);
}

// Acts as a peer inside the process: the frame goes to the station if it takes it, and not to the
// attachments.
void nwp_lan_inject(const uint8_t* frame, size_t size) { lan_input(frame, size, nullptr); }

NwpLanStats nwp_lan_stats(void) {
    std::lock_guard<std::mutex> guard(lan.mutex);
    return lan.stats;
}
