// Fuzzes the board-control endpoint's requests: each line of the input is one request line as a
// client sends it, parsed and run against the board with the co-processor off. The run fails
// (abort) when a reply is not an object with a boolean "ok", a refusal has no text, a reply does
// not print as one line, or anything crashes (deep nesting, odd numbers, odd fields).
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "sim/board/board_internal.h"
#include "sim/chip/chip.h"

namespace {

BoardControl* fuzz_board() {
    static BoardControl* made = [] {
        chip_power_on_reset();
        board::contacts_init(BoardContactZorbel);
        return new BoardControl();
    }();
    return made;
}

void check(bool condition) {
    if(!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    board::Client client;
    size_t start = 0;
    while(start <= input.size()) {
        size_t end = input.find('\n', start);
        if(end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if(!line.empty() && line.back() == '\r') line.pop_back();
        if(line.find_first_not_of(" \t") == std::string::npos) continue;
        board::json reply = board::handle_request(fuzz_board(), client, line);
        check(reply.is_object());
        auto ok = reply.find("ok");
        check(ok != reply.end() && ok->is_boolean());
        if(!ok->get<bool>()) check(reply.contains("error") && reply["error"].is_string() && !reply["error"].empty());
        std::string text = reply.dump(-1, ' ', false, board::json::error_handler_t::replace);
        check(text.find('\n') == std::string::npos);
    }
    return 0;
}
