// The listening sockets of the simulation's endpoints (the host link's unix: and tcp: forms, the
// board-control endpoint), and the LAN's datagram socket.
//
// A unix listener makes the socket's missing folders (mode 0700), takes the lock file PATH.lock
// (lock_file.h) so that no other program uses the path meanwhile, replaces a stale socket file,
// binds under a umask that gives the socket mode 0600 from its first moment, and listens. A socket
// file is stale when its lock is free and no socket listens on it (the kernel's table of unix
// sockets says so; nothing connects to find out, so a live program there is never disturbed).
// Closing removes the socket file only while it is still the one this listener made, and then
// its lock file.
//
// Out of file descriptors, accept(2) fails while the connection stays queued, so the listening
// socket would stay readable and its owner would spin. The listener then closes its socket, so
// that a peer sees a refused connection (a unix socket's file stays where it is), logs it once,
// and makes a new socket at the same place a moment later, when descriptors are free again. The
// shortage is the process's: the other listeners of the process are woken (their owners' `wake`)
// and refuse connections as well, so that a peer of theirs is refused too instead of being taken
// into a queue that cannot be served.
//
// One thread uses a listener after it has been opened (its owner's I/O thread); the owner closes it
// once that thread has stopped.
#pragma once

#include <stdint.h>

#include <string>

typedef struct SocketListener SocketListener;

struct SocketListenerOptions {
    int backlog = 16;
    const char* name = "endpoint";  // the owner, in the log lines: "board control", "host link"
    // Where the listener's own messages go (out of descriptors and back); null: standard error,
    // after the program's name.
    void (*log)(const std::string& line, void* context) = nullptr;
    void* log_context = nullptr;
    // Wakes the owner's I/O thread, so that it asks socket_listener_fd() again; any thread.
    void (*wake)(void* context) = nullptr;
    void* wake_context = nullptr;
};

// Listens on the unix socket `path` (made absolute). Null with a message in `*error`; then
// `*in_use` (may be null) tells whether another program uses the path.
SocketListener* socket_listener_open_unix(const std::string& path, const SocketListenerOptions& options,
                                          std::string* error, bool* in_use = nullptr);
// Listens on the IPv4 address `host` ("127.0.0.1", ...) and `port` (0 picks a free one).
SocketListener* socket_listener_open_tcp(const std::string& host, uint16_t port, const SocketListenerOptions& options,
                                         std::string* error);
void socket_listener_close(SocketListener* listener);

// The socket to poll for POLLIN; -1 while the listener refuses connections for want of
// descriptors.
int socket_listener_fd(SocketListener* listener);
// Milliseconds until a listener that refuses connections tries to listen again; -1 while it
// listens. The owner polls with a time-out no longer than this and then calls
// socket_listener_accept, which makes the new socket.
int socket_listener_retry_ms(SocketListener* listener);
// A connection that waits (non-blocking, close-on-exec), or -1.
int socket_listener_accept(SocketListener* listener);

// "unix:/absolute/path" or "tcp:ADDRESS:PORT" with the port bound.
std::string socket_listener_describe(SocketListener* listener);

// A unix datagram socket (the LAN's), bound with a listener's care: missing folders made 0700,
// the lock file PATH.lock taken, a stale socket file replaced (its lock is free and no socket is
// bound at it), mode 0600 from its first moment. Closing removes the socket file only while it is
// still the one this socket made, and then its lock file. Null with a message in `*error`; then
// `*in_use` (may be null) tells whether another program uses the path.
typedef struct SocketDatagram SocketDatagram;
SocketDatagram* socket_datagram_open_unix(const std::string& path, std::string* error, bool* in_use = nullptr);
int socket_datagram_fd(SocketDatagram* socket);
// The socket's path, made absolute.
const std::string& socket_datagram_path(SocketDatagram* socket);
void socket_datagram_close(SocketDatagram* socket);
