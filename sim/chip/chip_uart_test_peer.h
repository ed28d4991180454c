// An in-process peer on a UART's pins, for system tests in simulated time.
//
// Test code (host code running as tasks of the same host kernel, or in host-context alarms)
// writes bytes toward the chip's RX line and reads the bytes the chip transmits, with presence
// (the peer's RTS, seen by the chip as its CTS pad) and flow control in both directions:
// - bytes written wait in the peer until the chip's receiver takes them (at the line rate when
//   the port is paced; held back while the port's receiver is off or its RTS deasserted, which
//   includes a full receive FIFO under flow control);
//   a writer waits while more than `tx_capacity` bytes are pending;
// - bytes the chip transmits are kept until read, up to `rx_capacity`; a peer that stops reading
//   stalls the chip's transmitter once that much is unread.
// Everything happens in simulated time, so a run gives the same result every time.
//
// Life cycle: attach and detach within one run of the host kernel (for example inside a
// firmware test body); the blocking calls use host-kernel semaphores. Blocking calls are for
// host-kernel tasks only; in host context (alarms) use timeout 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/chip/chip_uart.h"
#include "sim/kernel/host_kernel.h"

typedef struct ChipUartTestPeer ChipUartTestPeer;

typedef struct {
    size_t tx_capacity;  // bytes written and not yet taken by the chip before a writer waits (0: 4,096)
    size_t rx_capacity;  // unread bytes from the chip before its transmitter stalls (0: 4,096)
    bool present;        // assert RTS at once
} ChipUartTestPeerConfig;

// Connects a new peer to the port (replacing any other peer). `config` may be null (defaults,
// not present).
ChipUartTestPeer* chip_uart_test_peer_attach(ChipUartId port, const ChipUartTestPeerConfig* config);
// Disconnects the peer (its RTS is released) and frees it.
void chip_uart_test_peer_detach(ChipUartTestPeer* peer);

void chip_uart_test_peer_set_present(ChipUartTestPeer* peer, bool present);

// Queues bytes toward the chip. Waits up to `timeout` ticks while more than tx_capacity bytes
// are pending; returns the bytes queued (all of them unless the time ran out).
size_t chip_uart_test_peer_write(ChipUartTestPeer* peer, const void* data, size_t size, hk_tick_t timeout);
// Bytes written that the chip has not taken yet.
size_t chip_uart_test_peer_tx_pending(ChipUartTestPeer* peer);

// Bytes from the chip waiting to be read.
size_t chip_uart_test_peer_available(ChipUartTestPeer* peer);
// Reads what is there, up to `size`; waits up to `timeout` ticks for the first byte. Returns the
// bytes read (0 when the time ran out).
size_t chip_uart_test_peer_read(ChipUartTestPeer* peer, void* buffer, size_t size, hk_tick_t timeout);
// Reads exactly `size` bytes, waiting up to `timeout` ticks in all; returns the bytes read.
size_t chip_uart_test_peer_read_exact(ChipUartTestPeer* peer, void* buffer, size_t size, hk_tick_t timeout);

// Reads a burst: waits up to `timeout` ticks for the first byte, then until `size` bytes are
// there or the chip's transmitter pauses (no character on its way). Returns the bytes read.
size_t chip_uart_test_peer_read_burst(ChipUartTestPeer* peer, void* buffer, size_t size, hk_tick_t timeout);
// Ends the blocking write or burst read in progress (or the next one) at once, with what it has.
void chip_uart_test_peer_interrupt(ChipUartTestPeer* peer);

// Called each time bytes from the chip have arrived, after the chip lock is released, on the
// thread that ran the chip (an alarm, or the firmware's register call); it may read with
// timeout 0. Null removes it.
void chip_uart_test_peer_set_rx_notify(ChipUartTestPeer* peer, void (*notify)(void* context), void* context);
// Simulated cycle count at which the last byte from the chip arrived (0: none yet).
uint64_t chip_uart_test_peer_last_rx_cycles(ChipUartTestPeer* peer);
