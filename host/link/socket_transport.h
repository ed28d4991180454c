// Transports over file descriptors: a stream socket (unix:PATH, tcp:HOST:PORT) or a
// pseudo-terminal's slave device (pty:PATH). Connecting, or opening the device, is the host's
// presence; the socket's back-pressure is the flow control.
#pragma once

#include <memory>
#include <string>

#include "host/link/transport.h"

namespace hostlink {

// The default endpoint of zorbel-coproc.
constexpr const char* kDefaultEndpoint = "unix:./zorbel-state/host-link.sock";

enum class OpenError { None, BadEndpoint, NoDevice };

// Opens `endpoint`. On failure returns null, sets `error` to a readable reason and `kind` to
// BadEndpoint (the text is not an endpoint) or NoDevice (nothing answers there).
std::unique_ptr<Transport> open_endpoint(const std::string& endpoint, std::string* error, OpenError* kind);

// Whether `endpoint` is of a form open_endpoint takes (unix:PATH, tcp:HOST:PORT, pty:PATH);
// false with the reason in `error`. Nothing is opened.
bool check_endpoint(const std::string& endpoint, std::string* error);

// A transport over an already connected descriptor (a socket pair in tests). Takes ownership.
std::unique_ptr<Transport> fd_transport(int fd, const std::string& description);

}  // namespace hostlink
