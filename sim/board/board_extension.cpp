// The board-control endpoint's extensions: their requests and events.
#include "sim/board/board_extension.h"

#include <map>
#include <mutex>

#include "sim/board/board_internal.h"

namespace {

std::mutex extensions_mutex;
std::map<BoardControl*, std::vector<const BoardExtension*>> extensions;

std::vector<const BoardExtension*> of(BoardControl* board) {
    std::lock_guard<std::mutex> guard(extensions_mutex);
    auto it = extensions.find(board);
    return it == extensions.end() ? std::vector<const BoardExtension*>{} : it->second;
}

}  // namespace

void board_control_add_extension(BoardControl* board, const BoardExtension* extension) {
    std::lock_guard<std::mutex> guard(extensions_mutex);
    extensions[board].push_back(extension);
}

void board_control_extension_event(BoardControl* board, const BoardExtension* extension, const nlohmann::json& event) {
    if(!board) return;
    unsigned kind = board::event_kind_of_name(extension->event_kind);
    if(kind) board::push_event(board, kind, event);
}

namespace board {

bool extension_dispatch(BoardControl* board, const std::string& name, const nlohmann::json& request,
                        nlohmann::json* reply) {
    for(const BoardExtension* extension : of(board)) {
        for(const auto& command : extension->commands) {
            if(command.first == name) {
                *reply = extension->handle(request);
                return true;
            }
        }
    }
    return false;
}

void extensions_forget(BoardControl* board) {
    std::lock_guard<std::mutex> guard(extensions_mutex);
    extensions.erase(board);
}

void extension_help(BoardControl* board, nlohmann::json* commands) {
    for(const BoardExtension* extension : of(board))
        for(const auto& command : extension->commands) (*commands)[command.first] = command.second;
}

}  // namespace board
