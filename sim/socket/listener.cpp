// The listening sockets of the simulation's endpoints (listener.h).
#include "sim/socket/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "sim/socket/lock_file.h"

namespace {

// How long a listener that ran out of descriptors refuses connections before it tries again.
constexpr int kRetryMs = 250;
// How many descriptors must be free before a listener that met the shortage listens again.
constexpr int kSpareDescriptors = 8;
// The flag /proc/net/unix shows for a listening socket.
constexpr unsigned long kListeningFlag = 0x10000;

enum ListenerKind { ListenerKindUnix, ListenerKindTcp, ListenerKindCount };

uint64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

std::string errno_text(const std::string& what, int error) {
    return what + ": " + strerror(error);
}

bool out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Whether a socket listens on `path` (with `listening_only`), or any socket is bound there, from
// the kernel's table of unix sockets: a probe that connected or sent would look like a client to
// the program there.
bool unix_path_in_use(const std::string& path, bool listening_only = true) {
    FILE* table = fopen("/proc/net/unix", "re");
    if(!table) return false;
    char line[4352];
    bool listening = false;
    if(!fgets(line, sizeof(line), table)) line[0] = '\0';  // the column names
    while(!listening && fgets(line, sizeof(line), table)) {
        unsigned long flags = 0;
        int at = -1;
        if(sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %n", &flags, &at) < 1 || at < 0) continue;
        std::string name = line + at;
        while(!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        listening = (!listening_only || (flags & kListeningFlag)) && name == path;
    }
    fclose(table);
    return listening;
}

bool unix_address(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if(path.size() >= sizeof(address->sun_path)) return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process's descriptor shortage, as the listener that met it found it: until when the
// listeners refuse connections, and the error.
std::atomic<uint64_t> shortage_until{0};
std::atomic<int> shortage_errno{0};

// The open listeners, so that one that meets a shortage can wake the others' owners.
std::mutex registry_mutex;
std::vector<SocketListener*> registry;

}  // namespace

struct SocketListener {
    ListenerKind kind = ListenerKindUnix;
    SocketListenerOptions options;
    int fd = -1;
    std::string description;

    // Unix: the socket file, its lock, and which file this listener made.
    std::string path;
    LockFile lock;
    struct stat made {};
    bool made_file = false;

    sockaddr_in tcp_address{};  // with the bound port

    int last_errno = 0;           // of the last failure to make a socket
    uint64_t retry_at = 0;        // while refusing: when to try again
    bool refusing_told = false;   // the shortage was logged; the recovery is not yet
    std::string told_error;       // the last failure to listen again that was logged

    void log(const std::string& text) {
        std::string line = std::string(options.name) + ": " + text;
        if(options.log)
            options.log(line, options.log_context);
        else
            fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
    }

    // A listening unix socket bound at `at`, mode 0600 from the start.
    int bind_unix(const std::string& at, std::string* error) {
        sockaddr_un address;
        if(!unix_address(at, &address)) {
            *error = "unix socket path too long: " + at;
            return -1;
        }
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if(s < 0) {
            last_errno = errno;
            *error = errno_text("socket", errno);
            return -1;
        }
        // The umask is the process's: other threads that create files meanwhile get modes that
        // are at most tighter, never wider.
        mode_t previous = umask(0177);
        int bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        int bind_error = errno;
        umask(previous);
        if(bound != 0) {
            last_errno = bind_error;
            *error = errno_text("bind " + at, bind_error);
            close(s);
            return -1;
        }
        if(listen(s, options.backlog) != 0) {
            last_errno = errno;
            *error = errno_text("listen " + at, errno);
            close(s);
            unlink(at.c_str());
            return -1;
        }
        return s;
    }

    bool remember_file() {
        made_file = lstat(path.c_str(), &made) == 0;
        return made_file;
    }

    bool file_is_ours_or_gone() {
        struct stat now;
        if(lstat(path.c_str(), &now) != 0) return errno == ENOENT;
        return made_file && same_file(now, made);
    }

    int bind_tcp(std::string* error) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if(s < 0) {
            last_errno = errno;
            *error = errno_text("socket", errno);
            return -1;
        }
        int one = 1;
        if(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
            last_errno = errno;
            *error = errno_text("SO_REUSEADDR", errno);
            close(s);
            return -1;
        }
        char host[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &tcp_address.sin_addr, host, sizeof(host));
        std::string where = std::string(host) + ":" + std::to_string(ntohs(tcp_address.sin_port));
        if(bind(s, reinterpret_cast<sockaddr*>(&tcp_address), sizeof(tcp_address)) != 0) {
            last_errno = errno;
            *error = errno_text("bind " + where, errno);
            close(s);
            return -1;
        }
        if(listen(s, options.backlog) != 0) {
            last_errno = errno;
            *error = errno_text("listen " + where, errno);
            close(s);
            return -1;
        }
        socklen_t length = sizeof(tcp_address);
        if(getsockname(s, reinterpret_cast<sockaddr*>(&tcp_address), &length) != 0) {
            last_errno = errno;
            *error = errno_text("getsockname", errno);
            close(s);
            return -1;
        }
        return s;
    }

    // Stops listening for want of descriptors: a peer now sees a refused connection.
    void refuse(int error, uint64_t until) {
        close(fd);
        fd = -1;
        retry_at = until;
        if(refusing_told) return;
        refusing_told = true;
        log("out of file descriptors (" + std::string(strerror(error)) +
            "): connections are refused until some are free");
    }

    // This listener met the shortage: the others refuse too.
    void meet_shortage(int error) {
        uint64_t until = monotonic_ms() + kRetryMs;
        shortage_errno = error;
        shortage_until = until;
        refuse(error, until);
        std::lock_guard<std::mutex> guard(registry_mutex);
        for(SocketListener* other : registry)
            if(other != this && other->options.wake) other->options.wake(other->options.wake_context);
    }

    // Descriptors to spare: for the new socket, the connection it takes and what the process
    // does for that connection (a host's connection powers the co-processor on), so that the
    // listener does not listen again only to meet the shortage at the next connection.
    static bool descriptors_free() {
        int probes[kSpareDescriptors];
        int opened = 0;
        while(opened < kSpareDescriptors && (probes[opened] = eventfd(0, EFD_CLOEXEC)) >= 0) opened++;
        for(int i = 0; i < opened; i++) close(probes[i]);
        return opened == kSpareDescriptors;
    }

    void listen_again() {
        retry_at = monotonic_ms() + kRetryMs;
        if(!descriptors_free()) return;
        std::string error;
        if(kind == ListenerKindTcp) {
            fd = bind_tcp(&error);
        } else if(file_is_ours_or_gone()) {
            // The new socket appears at the path in one step: bound beside it, then renamed.
            std::string beside = path + ".new";
            unlink(beside.c_str());
            int s = bind_unix(beside, &error);
            if(s >= 0 && rename(beside.c_str(), path.c_str()) != 0) {
                last_errno = errno;
                error = errno_text("rename " + beside, errno);
                close(s);
                unlink(beside.c_str());
                s = -1;
            }
            fd = s;
            if(fd >= 0) remember_file();
        } else {
            last_errno = EEXIST;
            error = path + " is no longer this endpoint's socket";
        }
        if(fd < 0 && !out_of_descriptors(last_errno) && error != told_error) log("cannot listen again: " + error);
        told_error = fd < 0 ? error : std::string();
        if(fd >= 0) retry_at = 0;
    }
};

namespace {

void enter(SocketListener* l) {
    std::lock_guard<std::mutex> guard(registry_mutex);
    registry.push_back(l);
}

}  // namespace

SocketListener* socket_listener_open_unix(const std::string& target, const SocketListenerOptions& options,
                                          std::string* error, bool* in_use) {
    if(in_use) *in_use = false;
    auto* l = new SocketListener();
    l->kind = ListenerKindUnix;
    l->options = options;
    l->path = absolute_path(target);
    sockaddr_un address;
    std::vector<std::string> created;
    auto fail = [&](const std::string& message) {
        *error = message;
        lock_file_release(&l->lock, true);
        remove_created_folders(created);
        delete l;
        return nullptr;
    };
    if(!unix_address(l->path, &address)) return fail("unix socket path too long: " + l->path);
    std::string folder_error;
    if(!make_folders_of(l->path, &created, &folder_error)) return fail(folder_error);
    pid_t holder = 0;
    std::string lock_error;
    switch(lock_file_take(l->path + ".lock", &l->lock, &holder, &lock_error)) {
    case LockFileResultTaken: break;
    case LockFileResultHeld:
        if(in_use) *in_use = true;
        return fail(l->path + " is in use by another program" +
                    (holder ? " (process " + std::to_string(holder) + ")" : std::string()));
    default: return fail(lock_error);
    }
    struct stat st;
    if(lstat(l->path.c_str(), &st) == 0) {
        if(!S_ISSOCK(st.st_mode)) return fail(l->path + " exists and is not a socket");
        if(unix_path_in_use(l->path)) {
            if(in_use) *in_use = true;
            return fail(l->path + " is in use by another program");
        }
        if(unlink(l->path.c_str()) != 0) return fail(errno_text("cannot remove the stale socket " + l->path, errno));
    }
    std::string bind_error;
    l->fd = l->bind_unix(l->path, &bind_error);
    if(l->fd < 0) return fail(bind_error);
    if(!l->remember_file()) {
        int e = errno;
        close(l->fd);
        return fail(errno_text("the socket " + l->path + " vanished", e));
    }
    l->description = "unix:" + l->path;
    enter(l);
    return l;
}

SocketListener* socket_listener_open_tcp(const std::string& host, uint16_t port, const SocketListenerOptions& options,
                                         std::string* error) {
    auto* l = new SocketListener();
    l->kind = ListenerKindTcp;
    l->options = options;
    l->tcp_address.sin_family = AF_INET;
    l->tcp_address.sin_port = htons(port);
    if(inet_pton(AF_INET, host.c_str(), &l->tcp_address.sin_addr) != 1) {
        *error = "bad IPv4 address: " + host;
        delete l;
        return nullptr;
    }
    l->fd = l->bind_tcp(error);
    if(l->fd < 0) {
        delete l;
        return nullptr;
    }
    l->description = "tcp:" + host + ":" + std::to_string(ntohs(l->tcp_address.sin_port));
    enter(l);
    return l;
}

void socket_listener_close(SocketListener* l) {
    if(!l) return;
    {
        std::lock_guard<std::mutex> guard(registry_mutex);
        std::erase(registry, l);
    }
    if(l->fd >= 0) close(l->fd);
    if(l->kind == ListenerKindUnix) {
        if(l->made_file && l->file_is_ours_or_gone()) unlink(l->path.c_str());
        lock_file_release(&l->lock, true);
    }
    delete l;
}

int socket_listener_fd(SocketListener* l) {
    uint64_t until = shortage_until;
    if(l->fd >= 0 && until > monotonic_ms()) l->refuse(shortage_errno, until);
    return l->fd;
}

int socket_listener_retry_ms(SocketListener* l) {
    if(l->fd >= 0) return -1;
    uint64_t now = monotonic_ms();
    return now >= l->retry_at ? 0 : int(l->retry_at - now);
}

int socket_listener_accept(SocketListener* l) {
    if(l->fd < 0) {
        if(monotonic_ms() < l->retry_at) return -1;
        l->listen_again();
        if(l->fd < 0) return -1;
    }
    int fd = accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if(fd >= 0) {
        if(l->refusing_told) l->log("accepting connections again");
        l->refusing_told = false;
        return fd;
    }
    if(out_of_descriptors(errno)) l->meet_shortage(errno);
    return -1;
}

std::string socket_listener_describe(SocketListener* l) {
    return l->description;
}

// --- The datagram socket -----------------------------------------------------------------------

struct SocketDatagram {
    int fd = -1;
    std::string path;
    LockFile lock;
    struct stat made {};
};

SocketDatagram* socket_datagram_open_unix(const std::string& target, std::string* error, bool* in_use) {
    if(in_use) *in_use = false;
    auto* d = new SocketDatagram();
    d->path = absolute_path(target);
    sockaddr_un address;
    std::vector<std::string> created;
    auto fail = [&](const std::string& message) {
        *error = message;
        if(d->fd >= 0) close(d->fd);
        lock_file_release(&d->lock, true);
        remove_created_folders(created);
        delete d;
        return nullptr;
    };
    if(!unix_address(d->path, &address)) return fail("unix socket path too long: " + d->path);
    std::string folder_error;
    if(!make_folders_of(d->path, &created, &folder_error)) return fail(folder_error);
    pid_t holder = 0;
    std::string lock_error;
    switch(lock_file_take(d->path + ".lock", &d->lock, &holder, &lock_error)) {
    case LockFileResultTaken: break;
    case LockFileResultHeld:
        if(in_use) *in_use = true;
        return fail(d->path + " is in use by another program" +
                    (holder ? " (process " + std::to_string(holder) + ")" : std::string()));
    default: return fail(lock_error);
    }
    struct stat st;
    if(lstat(d->path.c_str(), &st) == 0) {
        if(!S_ISSOCK(st.st_mode)) return fail(d->path + " exists and is not a socket");
        if(unix_path_in_use(d->path, false)) {
            if(in_use) *in_use = true;
            return fail(d->path + " is in use by another program");
        }
        if(unlink(d->path.c_str()) != 0) return fail(errno_text("cannot remove the stale socket " + d->path, errno));
    }
    d->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if(d->fd < 0) return fail(errno_text("socket", errno));
    // As for a listener: mode 0600 from the first moment.
    mode_t previous = umask(0177);
    int bound = bind(d->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int bind_error = errno;
    umask(previous);
    if(bound != 0) return fail(errno_text("bind " + d->path, bind_error));
    if(lstat(d->path.c_str(), &d->made) != 0) return fail(errno_text("the socket " + d->path + " vanished", errno));
    return d;
}

int socket_datagram_fd(SocketDatagram* d) { return d->fd; }

const std::string& socket_datagram_path(SocketDatagram* d) { return d->path; }

void socket_datagram_close(SocketDatagram* d) {
    if(!d) return;
    close(d->fd);
    struct stat now;
    if(lstat(d->path.c_str(), &now) == 0 && same_file(now, d->made)) unlink(d->path.c_str());
    lock_file_release(&d->lock, true);
    delete d;
}
