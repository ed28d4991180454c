// Requests and events that other parts of the simulation add to the board-control endpoint.
//
// The endpoint's own requests (press, switch, light, ...) and events (light, power, ...) are
// kept in the same tables as the ones added here, so a client cannot tell them apart: each
// added request is listed by {"cmd":"help"}, gets its reply with the client's "id", and each
// added event kind can be named in "subscribe" and "unsubscribe" ("all" includes it).
//
// A module of the simulation (the network processor's air, a virtual BLE central, ...) that
// wants requests of its own:
//
//     nlohmann::json air_add(const nlohmann::json& request, void* context) {
//         BoardFields f(request);
//         f.only({"ssid", "security"});
//         std::string ssid = f.text("ssid");
//         if(f.failed()) return board_reply_error(f.problem());
//         ...
//         return board_reply_ok();
//     }
//     const BoardRequest kAirRequests[] = {
//         {"air_add", "add an access point: ssid, [security]", air_add, &air},
//     };
//     board_control_add_requests(kAirRequests, 1, &error);    // at start
//     unsigned kind = board_control_add_event("air");           // an event kind of its own
//     board_control_publish(kind, {{"event", "air"}, ...});     // from any thread
//     board_control_remove_requests(kAirRequests);            // before `air` goes away
//
// Handlers run on the endpoint's I/O thread, one at a time across every table; they must not
// block for long (every client waits meanwhile) and must not add or remove requests (that waits
// for the running handler). A handler gets the whole request object ("cmd", its fields and maybe
// "id"), checks it with BoardFields so that unknown fields are refused and every error reads
// alike, and returns the reply: {"ok":true,...}, or board_reply_error(TEXT). The endpoint adds
// the request's "id" to the reply.
//
// Tables and event kinds may be added before or after board_control_open; they belong to the
// process, not to one open endpoint.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct BoardRequest {
    const char* name;  // the "cmd" that selects it
    const char* help;  // one line for {"cmd":"help"}
    nlohmann::json (*run)(const nlohmann::json& request, void* context);
    void* context;
};

// Adds `count` requests; the table must stay valid until it is removed. False with a message in
// `*error` (nothing added) when a name is empty or taken.
bool board_control_add_requests(const BoardRequest* table, size_t count, std::string* error);
// Removes the requests added with `table`; waits for one of them that is running.
void board_control_remove_requests(const BoardRequest* table);

// The bit of the event kind `name` (lower case letters, digits and '_'), added when it is new;
// the same bit for the same name. 0 when the name is not valid or all 32 kinds are taken.
unsigned board_control_add_event(const char* name);
// Sends `event` (an object with "event":NAME) to each client of the open endpoint that has
// subscribed to `kind`. Any thread; does nothing while no endpoint is open.
void board_control_publish(unsigned kind, const nlohmann::json& event);

// The replies every request uses.
nlohmann::json board_reply_ok();
nlohmann::json board_reply_error(const std::string& message);

// A request's fields, checked one by one; the first problem is kept and later checks do
// nothing but return their fallback.
class BoardFields {
public:
    explicit BoardFields(const nlohmann::json& request) : request_(request) {}

    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }

    // Every field of the request must be one of `allowed` (besides "cmd" and "id").
    void only(const std::vector<const char*>& allowed);
    // A required string.
    std::string text(const char* name);
    // An optional number from `min` to `max`; `fallback` when absent.
    double number(const char* name, double min, double max, double fallback);
    // A whole number from `min` to `max`; `fallback` when absent and not `required`.
    int64_t integer(const char* name, int64_t min, int64_t max, bool required, int64_t fallback);
    // An optional true or false; `fallback` when absent.
    bool boolean(const char* name, bool fallback);
    // Records a problem of the caller's own (the first one stays).
    void fail(const std::string& problem);

private:
    const nlohmann::json& request_;
    std::string problem_;
};
