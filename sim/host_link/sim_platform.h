// The host link's platform and transport inside the simulation, for tests that run the host side
// in the same simulated time as the firmware.
//
// The platform's clock is the host kernel's tick (1 ms); its tasks are host-kernel tasks that run
// host code (they call the kernel and the virtual chip only, never firmware code); its locks and
// conditions are kernel objects. Everything that uses it — creating, using and destroying links —
// must happen inside one run of the host kernel, from its tasks (a firmware test body, say).
//
// The transport is the virtual chip's in-process UART peer: presence is the peer's RTS, flow
// control holds back both directions, and bytes move at the line rate unless the port is unpaced.
#pragma once

#include <memory>

#include "host/link/platform.h"
#include "host/link/transport.h"
#include "sim/chip/chip_uart.h"

namespace hostlink {

// Priority of the link's tasks: above the firmware's services, so that the host side reacts as
// promptly as a processor of its own would.
constexpr uint8_t kSimTaskPriority = 20;

Platform& sim_platform();

struct SimTransportOptions {
    // Bytes the host may have written that the chip has not taken yet before a write waits
    // (enough for the line to stay busy between two looks of a waiting writer, a tick apart).
    size_t write_capacity = 4096;
    // Bytes from the chip that may wait unread before the chip's transmitter stalls.
    size_t read_capacity = 4096;
};

// Attaches a test peer to the port (not present until the link asserts its presence). The peer
// is detached when the transport is destroyed.
std::unique_ptr<Transport> sim_transport(ChipUartId port, SimTransportOptions options = {});

// For tests: bytes written through a transport made by sim_transport that the chip has not taken yet.
size_t sim_transport_pending(Transport* transport);

// For tests: while held, the transport reads nothing, so that the chip's transmitter stalls once
// the peer's buffer is full (as a host that deasserts its RTS and stops reading would).
void sim_transport_hold_reading(Transport* transport, bool hold);

}  // namespace hostlink
