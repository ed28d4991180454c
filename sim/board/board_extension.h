// Requests and events that other stand-ins add to the board-control endpoint (the network
// processor's virtual BLE centrals add theirs). For sim/ only.
//
// A request whose "cmd" the endpoint does not know itself goes to the added handler of that
// name, on the endpoint's I/O thread; its reply is sent as it is (with the request's "id").
// An added event kind can be subscribed to by its name like the endpoint's own kinds.
#pragma once

#include <stddef.h>

#include <nlohmann/json.hpp>

#include "sim/board/board_control.h"

struct BoardRequest {
    const char* name;
    const char* help;
    nlohmann::json (*run)(const nlohmann::json& request);
};

// Adds requests (the table must outlive the process; adding a name twice keeps the first).
void board_control_add_requests(const BoardRequest* requests, size_t count);
// Adds an event kind and returns its bit (the same bit when the name is added again).
unsigned board_control_add_event_kind(const char* name);
// Sends an event of an added kind to the subscribed clients. Any thread.
void board_control_event(BoardControl* board, unsigned kind, const nlohmann::json& event);
