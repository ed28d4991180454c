// UART endpoints: what the chip's UART pins reach outside the process.
//
// Host-link endpoints (one peer at a time):
//   "unix:PATH"         a listening stream socket at PATH (created with mode 0600, locked by
//                       PATH.lock; a stale socket file is replaced, a live one refused); the
//                       default is ./zorbel-state/host-link.sock
//   "tcp:ADDR:PORT"     a listening TCP socket; "tcp:PORT" binds 127.0.0.1
//   "pty"               a pseudo-terminal in raw mode; chip_uart_endpoint_describe() gives the
//                       slave's path, which the program prints. An open slave counts as a peer.
// A connected peer is a host that asserts its RTS: the chip sees its CTS pad low while a peer is
// there and high otherwise. The socket's own back-pressure is the flow control: a peer that
// stops reading stalls the chip's transmitter, as a deasserted CTS would. Bytes are paced at the
// line rate by default (chip_uart_endpoint_set_paced). A further connection while a peer is
// there is accepted and closed at once. Out of file descriptors, the endpoint refuses connections
// for a moment (sim/socket/listener.h).
//
// Each endpoint has a host I/O thread that does the socket I/O; it never runs firmware code: it
// moves bytes to and from the endpoint's buffers and kicks the chip, holding virtual time still
// (hk_external_hold) while bytes it has read are not yet in the chip's hands.
//
// An endpoint lives across power cycles of the co-processor. It tells its owner when a peer
// connects and when it leaves (callbacks on the I/O thread): the program powers the co-processor
// on at the first connection and power-cycles it when a new peer comes after the previous one
// left. A new peer is put on the line only once the owner's `connected` callback has returned:
// until then nothing is read from it (its bytes stay in the socket) and its RTS is not asserted,
// so an owner that power-cycles the co-processor inside the callback does so before the host's
// first byte or presence can reach the old firmware. On the line, the chip takes the peer's bytes
// only while the port's receiver is on and its RTS asserted (chip_uart.h); until then they wait
// in the socket or the endpoint's buffer.
//
// The console endpoint is the log port's sink (ChipUartConsole below).
#pragma once

#include <stdio.h>

#include <string>

#include "sim/chip/chip_uart.h"

typedef struct ChipUartEndpoint ChipUartEndpoint;

#define CHIP_UART_ENDPOINT_DEFAULT "unix:./zorbel-state/host-link.sock"

// Both run on the I/O thread: `connected` before the new peer is on the line (its presence and
// its bytes follow when it returns), `disconnected` just after the CTS pad has been released.
typedef struct {
    void (*connected)(void* context);     // a peer arrived
    void (*disconnected)(void* context);  // the peer left
    void* context;
} ChipUartEndpointCallbacks;

// Whether `spec` is an endpoint text that chip_uart_endpoint_open takes (its form only; nothing
// is touched). False with a message in `*error`.
bool chip_uart_endpoint_check(const char* spec, std::string* error);
// Opens the endpoint named by `spec` and starts its I/O thread. Returns null with a message in
// `*error` when the endpoint text is malformed or the socket or terminal cannot be set up; then
// `*in_use` (may be null) tells whether another program uses the socket's path. `callbacks`
// may be null; it is copied.
ChipUartEndpoint* chip_uart_endpoint_open(const char* spec, std::string* error,
                                          const ChipUartEndpointCallbacks* callbacks = nullptr, bool* in_use = nullptr);
// Stops the I/O thread, detaches from the port (CTS released), closes the sockets and removes a
// unix socket file.
void chip_uart_endpoint_close(ChipUartEndpoint* endpoint);

// Connects the endpoint to the port's pins (and away from any other port). Stays across
// chip_power_on_reset.
void chip_uart_endpoint_attach(ChipUartEndpoint* endpoint, ChipUartId port);
void chip_uart_endpoint_detach(ChipUartEndpoint* endpoint);

// Paced (default) or as fast as the host can; applies to the attached port, now and on attach.
void chip_uart_endpoint_set_paced(ChipUartEndpoint* endpoint, bool paced);

bool chip_uart_endpoint_is_connected(ChipUartEndpoint* endpoint);
// "unix:/abs/path", "tcp:127.0.0.1:PORT" (with the port actually bound) or the pty slave's path.
std::string chip_uart_endpoint_describe(ChipUartEndpoint* endpoint);

// ---------------------------------------------------------------------------------------------
// The log port's sink: every byte the chip transmits on the port goes to a file (standard output
// by default). Unpaced by default, so the log never holds the firmware up (the crash report is
// written by polling the FIFO with interrupts disabled) and nothing is left in the FIFO when
// the processor halts; output is written at each line end and when 256 bytes are waiting.
// Nothing is ever received on it.

typedef struct ChipUartConsole ChipUartConsole;

// `path` null or "-": standard output; otherwise the file is created or appended to.
ChipUartConsole* chip_uart_console_open(const char* path, std::string* error);
// Attaches the console to the port (normally ChipUartUlp) and makes the port unpaced, or paced
// at the line rate (230,400 baud: about 43 µs of simulated time a byte) when `paced` is true.
void chip_uart_console_attach(ChipUartConsole* console, ChipUartId port, bool paced = false);
// Writes out what is waiting.
void chip_uart_console_flush(ChipUartConsole* console);
// Detaches, flushes and closes (standard output stays open).
void chip_uart_console_close(ChipUartConsole* console);
