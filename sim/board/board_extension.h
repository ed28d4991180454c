// Requests and events that other stand-ins add to the board-control endpoint (the network
// processor adds its access points). Requests and events are JSON objects as the board's own;
// the endpoint hands a request whose "cmd" it does not know to the extensions in turn.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/board_control.h"

struct BoardExtension {
    // The event kind its events belong to: one of the endpoint's kinds ("wifi").
    const char* event_kind;
    // The commands it serves, with their help texts.
    std::vector<std::pair<std::string, std::string>> commands;
    // Runs one request of those commands (on the endpoint's I/O thread) and returns the reply.
    nlohmann::json (*handle)(const nlohmann::json& request);
};

// Adds an extension to the open endpoint (it lives as long as the endpoint).
void board_control_add_extension(BoardControl* board, const BoardExtension* extension);
// Sends an event of the extension's kind to the subscribed clients. Any thread.
void board_control_extension_event(BoardControl* board, const BoardExtension* extension, const nlohmann::json& event);

namespace board {
// The endpoint's side: runs a request of an extension; false when no extension knows the command.
bool extension_dispatch(BoardControl* board, const std::string& name, const nlohmann::json& request,
                        nlohmann::json* reply);
// Forgets the extensions of an endpoint that closes.
void extensions_forget(BoardControl* board);
// The extensions' commands for "help".
void extension_help(BoardControl* board, nlohmann::json* commands);
}  // namespace board
