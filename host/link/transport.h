// The byte stream between the host and the device's host-link UART.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace hostlink {

class Transport {
public:
    virtual ~Transport() = default;

    // Asserts (or withdraws) the host's presence, its RTS line. Where the connection itself is
    // the presence (sockets, a pseudo-terminal), this does nothing.
    virtual void set_presence(bool present) = 0;

    // Writes up to `size` bytes, waiting under flow control for at most `timeout_ms` in total.
    // Returns the bytes written; fewer than `size` when the time ran out or the stream ended.
    virtual size_t write(const uint8_t* data, size_t size, uint32_t timeout_ms) = 0;

    // Reads what is there, up to `size` bytes, waiting up to `timeout_ms` for the first byte.
    // Returns the count, 0 when the time ran out, -1 when the stream has ended (see error()).
    virtual long read(uint8_t* data, size_t size, uint32_t timeout_ms) = 0;

    // Ends the stream: blocked and later reads and writes return at once.
    virtual void close() = 0;

    // Why the stream ended, for messages.
    virtual std::string error() const = 0;
    // The endpoint, for messages ("unix:./zorbel-state/host-link.sock").
    virtual std::string describe() const = 0;
};

}  // namespace hostlink
