// The board-control endpoint: the device's buttons, mode switch, encoder and status light, and
// the device's side of the host link, reachable from outside the process.
//
// A listening unix stream socket (mode 0600; default ./zorbel-state/board.sock) that takes any
// number of clients at once. Each way one JSON object a line: a client sends requests and gets
// one reply for each, in order; a client that subscribed also gets events between the replies.
// A bad request gets {"ok":false,"error":"..."}; the connection stays. The requests, replies
// and events are listed in the README ("The board-control endpoint"); other parts of the
// simulation add requests and event kinds of their own through board_requests.h.
//
// The endpoint works whether the co-processor is powered or not: contacts closed before power-on
// stay closed through it (levels driven from outside survive chip_power_on_reset), so a button
// can be held through power-up. Timed requests (contact bounce, holding a button for a time)
// run in simulated time while the co-processor is powered; unpowered, a contact goes to its final
// state at once. Turning the encoder needs power (the decoder counts nothing unpowered).
//
// The endpoint watches the chip through its observers: the pin table's and the PWM block's
// (chip_gpio_set_observer, chip_pwm_set_observer) and USART0's transmitted characters
// (chip_uart_set_tx_observer). So only one endpoint can be open at a time, and nothing else in
// the process may install those observers while it is.
//
// Threads: one host I/O thread serves the sockets; it never runs firmware code. The functions
// below are called from host threads that are not kernel tasks (the program's own threads).
#pragma once

#include <string>

typedef struct BoardControl BoardControl;

#define BOARD_CONTROL_DEFAULT "unix:./zorbel-state/board.sock"

// Opens the endpoint named by `spec` ("unix:PATH"; empty: the default), creating the socket's
// folders when they are missing, locking PATH.lock and replacing a stale socket file
// (sim/socket/listener.h), and starts its I/O thread. The
// mode switch starts in position "zorbel" (exactly one switch contact is closed at a time).
// Returns null with a message in `*error` when the endpoint text is malformed, the socket cannot be set
// up or another endpoint is open; then `*in_use` (may be null) tells whether another program uses
// the socket's path.
BoardControl* board_control_open(const std::string& spec, std::string* error, bool* in_use = nullptr);
// Whether `spec` is an endpoint text that board_control_open takes (its form only).
bool board_control_check(const std::string& spec, std::string* error);
// Stops the I/O thread, closes every connection, removes the socket file and the observers.
// Contacts keep the levels they have.
void board_control_close(BoardControl* board);
// "unix:/absolute/path".
std::string board_control_describe(BoardControl* board);

// The program tells the endpoint when the co-processor is powered on (after the host kernel has
// been initialised and the chip reset, before or as the firmware starts) and off (when the
// firmware has stopped). Clients see it as the "power" event; at power-on the link tap starts
// afresh; at power-off timed contact changes still pending go to their final state at once.
void board_control_set_powered(BoardControl* board, bool on);
bool board_control_is_powered(BoardControl* board);

// What the endpoint holds for its clients: requests read and not yet answered, replies and events
// not yet sent, events not yet handed to the clients. `peak` is the most since it opened.
struct BoardControlMemory {
    size_t held;
    size_t peak;
};
BoardControlMemory board_control_memory(BoardControl* board);

// Where the endpoint's own messages go (a client disconnected and why, out of descriptors);
// by default standard error. `log` null restores that. Any thread.
void board_control_set_log(BoardControl* board, void (*log)(const std::string& line, void* context), void* context);
