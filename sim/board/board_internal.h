// Internals of the board-control endpoint shared by its files. Not part of its interface.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/board_control.h"
#include "sim/board/board_pins.h"
#include "sim/board/board_tap.h"

namespace board {

using json = nlohmann::json;

// The endpoint's own event kinds, as bits of a client's subscriptions; kinds that other modules
// add (board_control_add_event) take the bits after these.
enum EventKind : unsigned {
    EventKindLight = 1u << 0,
    EventKindPower = 1u << 1,
    EventKindInput = 1u << 2,
    EventKindLink = 1u << 3,
    EventKindPin = 1u << 4,
    EventKindContact = 1u << 5,
    EventKindAll = ~0u,  // every kind, also those added later
};
// The name of a kind ("light", ...); null for a kind that is not one known bit.
const char* event_kind_name(unsigned kind);
// The kind of a name, or 0.
unsigned event_kind_of_name(const std::string& name);
// "light, power, ..." for error messages.
std::string event_kind_list();

struct Client {
    int fd = -1;
    uint64_t number = 0;  // in the order of connection, from 1, for the log
    pid_t pid = 0;        // of the peer, when the kernel knows it
    std::string in;
    std::string out;
    size_t out_sent = 0;  // the start of `out` that has been sent already
    unsigned subscriptions = 0;
    bool discarding = false;  // skipping the rest of an overlong line
    bool eof = false;         // the client has closed its side; its last replies still go out
    bool closing = false;
};

}  // namespace board

typedef struct SocketListener SocketListener;

struct BoardControl {
    std::string description;
    SocketListener* listener = nullptr;
    int wake_fd = -1;
    std::thread io;
    std::atomic<bool> stopping{false};

    // Guarded by `mutex`: what the chip's observers hand to the I/O thread, and the link tap.
    std::mutex mutex;
    std::deque<std::pair<unsigned, std::string>> events;
    size_t queued_bytes = 0;  // of `events`
    unsigned lost_kinds = 0;  // kinds of events lost since the I/O thread last took them
    BoardTap tap;
    uint64_t input_events = 0;
    bool light_dirty = true;
    bool link_dirty = true;

    // Guarded by `log_mutex`: where the endpoint's messages go.
    std::mutex log_mutex;
    void (*log)(const std::string& line, void* context) = nullptr;
    void* log_context = nullptr;

    // The memory figures (board_control_memory).
    std::atomic<size_t> client_bytes{0};  // the clients' buffers, kept by the I/O thread
    std::atomic<size_t> queue_bytes{0};   // `queued_bytes`, for reading without the lock
    std::atomic<size_t> peak_bytes{0};

    // The I/O thread's own.
    std::vector<board::Client> clients;
    uint64_t clients_accepted = 0;
    BoardLight light{};
    bool light_known = false;
    std::string link_summary;  // the state and host presence last reported
};

namespace board {

// Whether the co-processor is powered (set by the program).
extern std::atomic<bool> powered;

// Queues an event for the subscribed clients and wakes the I/O thread. Any thread; not with
// `board->mutex` held.
void push_event(BoardControl* board, unsigned kind, const json& event);
// Wakes the I/O thread.
void wake(BoardControl* board);
// Writes one line of the endpoint's own to its log.
void log_line(BoardControl* board, const std::string& text);
// The JSON forms of what the endpoint reports.
json light_json(const BoardLight& light);
json link_json(BoardControl* board);
json pins_json();
json contacts_json();
// The simulated time of a cycle count in milliseconds.
double cycles_to_ms(uint64_t cycles);

// Handles one request line of a client; returns the reply object.
json handle_request(BoardControl* board, Client& client, const std::string& line);

// How deep a request may nest its values, the request object being the first level.
constexpr unsigned kMaxRequestDepth = 16;
// Parses a request line: false, with what is wrong in `*problem`, for text that is not JSON, nests
// deeper than kMaxRequestDepth or names one of its fields twice.
bool parse_request(const std::string& line, json* request, std::string* problem);

// ---- the request tables (board_registry.cpp, board_requests.cpp)

// One of the endpoint's own requests: these reach the client and the endpoint.
struct Builtin {
    const char* name;
    const char* help;
    json (*run)(BoardControl* board, Client& client, const json& request);
};
const Builtin* builtin_requests(size_t* count);
// Runs the request called `name` (own or added); an error reply for an unknown name.
json run_request(BoardControl* board, Client& client, const std::string& name, const json& request);
// {NAME: HELP, ...} of every request.
json request_help();

// ---- contacts (board_contacts.cpp). The contacts are the board's: one set per process.

// A timed change of one contact: at each step (cycles from the start) the contact is closed or
// opened. The last step is where the contact stays.
struct ContactStep {
    uint64_t at;
    bool closed;
};

// Puts every contact in its resting state: buttons open, the switch at `position` (a switch
// contact). Pending timed changes are dropped.
void contacts_init(BoardContact position);
// Starts a timed change of a contact (replacing one still pending for it). Powered, the steps
// run in simulated time; unpowered, the contact goes to the last step's state at once.
void contacts_run(BoardContact contact, std::vector<ContactStep> steps);
// Opens every switch contact but `position` and starts `steps` on it (break before make).
void contacts_move_switch(BoardContact position, std::vector<ContactStep> steps);
// Ends every pending timed change at its final state (power-off, closing).
void contacts_settle();
// Whether the contact is closed now.
bool contact_closed(BoardContact contact);
// The switch position whose contact is closed, or -1.
int contacts_switch_position();
// From now on contact changes are reported to `board` (null: to nobody).
void contacts_report_to(BoardControl* board);

// Steps of a contact that chatters for `bounce` cycles, changing every `interval` cycles from
// `final_closed` on, and then stays `final_closed`; with `hold` > 0, it opens again `hold` cycles
// after that.
std::vector<ContactStep> bounce_steps(bool final_closed, uint64_t bounce, uint64_t interval, uint64_t hold);

}  // namespace board
