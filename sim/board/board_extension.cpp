// The requests and event kinds other stand-ins add to the endpoint.
#include "sim/board/board_extension.h"

#include <mutex>
#include <string>
#include <vector>

#include "sim/board/board_internal.h"

namespace {

// Guards both lists below; each function here holds it for its whole body. It isn't recursive, so
// none of them may call another.
std::mutex added_mutex;
std::vector<const BoardRequest*> added_requests;
// An entry's index fixes its bit, so entries are only appended; removing or reordering them would
// change the meaning of bits already handed out.
std::vector<std::string> added_kinds;  // bit 6 onwards

constexpr unsigned kFirstAddedBit = 6;
// 26 kinds, the last on bit 31, which keeps the shifts within a 32-bit unsigned.
constexpr unsigned kMaxAddedKinds = 32 - kFirstAddedBit;

}  // namespace

void board_control_add_requests(const BoardRequest* requests, size_t count) {
    std::lock_guard<std::mutex> guard(added_mutex);
    for(size_t i = 0; i < count; i++) {
        bool known = false;
        // Compares text, not pointers, and also catches a name repeated within the same table.
        for(const BoardRequest* r : added_requests) known = known || std::string(r->name) == requests[i].name;
        if(!known) added_requests.push_back(&requests[i]);
    }
}

unsigned board_control_add_event_kind(const char* name) {
    std::lock_guard<std::mutex> guard(added_mutex);
    for(size_t i = 0; i < added_kinds.size(); i++)
        if(added_kinds[i] == name) return 1u << (kFirstAddedBit + i);
    if(added_kinds.size() >= kMaxAddedKinds) return 0;
    added_kinds.push_back(name);
    // The list has already grown, hence the -1: the first kind gets 1 << (6 + 1 - 1) = 64.
    return 1u << (kFirstAddedBit + added_kinds.size() - 1);
}

namespace board {

unsigned event_kinds_all() {
    std::lock_guard<std::mutex> guard(added_mutex);
    unsigned added = 0;
    for(size_t i = 0; i < added_kinds.size(); i++) added |= 1u << (kFirstAddedBit + i);
    return EventKindOwn | added;
}

// Expects a single bit: a mask such as 64 | 128 matches no entry and gives null.
const char* added_event_kind_name(unsigned kind) {
    std::lock_guard<std::mutex> guard(added_mutex);
    for(size_t i = 0; i < added_kinds.size(); i++)
        if(kind == 1u << (kFirstAddedBit + i)) return added_kinds[i].c_str();
    return nullptr;
}

unsigned added_event_kind_of_name(const std::string& name) {
    std::lock_guard<std::mutex> guard(added_mutex);
    for(size_t i = 0; i < added_kinds.size(); i++)
        if(added_kinds[i] == name) return 1u << (kFirstAddedBit + i);
    return 0;
}

// The lock is released on return, so the caller runs the handler without holding it.
const BoardRequest* added_request(const std::string& name) {
    std::lock_guard<std::mutex> guard(added_mutex);
    for(const BoardRequest* r : added_requests)
        if(name == r->name) return r;
    return nullptr;
}

void added_requests_help(json& commands) {
    std::lock_guard<std::mutex> guard(added_mutex);
    // Assignment replaces an entry of the same name already in `commands`.
    for(const BoardRequest* r : added_requests) commands[r->name] = r->help;
}

}  // namespace board
