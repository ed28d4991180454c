// The tables of the board-control endpoint's requests and event kinds: its own and those that
// other parts of the simulation add (board_requests.h).
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/board_internal.h"
#include "sim/board/board_requests.h"

namespace board {

namespace {

// One kind takes one bit of a 32-bit mask; a 33rd would need a shift by the full width, which is
// undefined.
constexpr unsigned kMaxEventKinds = 32;

// The endpoint's own event kinds, in the order of their bits (EventKind).
const char* const kBuiltinEvents[] = {"light", "power", "input", "link", "pin", "contact"};

// Points into the caller's array, which must therefore stay alive and in place until
// board_control_remove_requests. The table pointer is the key for that removal.
struct AddedRequest {
    const BoardRequest* table;
    const BoardRequest* request;
};

// Held while an added request runs, so that removing its table waits for it.
std::mutex requests_mutex;
std::vector<AddedRequest> added;

std::mutex events_mutex;
// Guarded by events_mutex. The index of a name is its bit number, and names are only appended, so
// a bit once handed out keeps its meaning.
std::vector<std::string> event_names(std::begin(kBuiltinEvents), std::end(kBuiltinEvents));

bool valid_event_name(const char* name) {
    if(!name || !*name) return false;
    for(const char* c = name; *c; c++)
        if(!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    return true;
}

const Builtin* find_builtin(const std::string& name) {
    size_t count = 0;
    const Builtin* builtins = builtin_requests(&count);
    for(size_t i = 0; i < count; i++)
        if(name == builtins[i].name) return &builtins[i];
    return nullptr;
}

// Walks `added`, so the caller must hold requests_mutex.
const BoardRequest* find_added(const std::string& name) {
    for(const AddedRequest& a : added)
        if(name == a.request->name) return a.request;
    return nullptr;
}

}  // namespace

// Compares with whole single bits, so 0, a combination of bits such as 3, and EventKindAll give
// null.
const char* event_kind_name(unsigned kind) {
    std::lock_guard<std::mutex> guard(events_mutex);
    for(size_t i = 0; i < event_names.size(); i++)
        if(kind == (1u << i)) return event_names[i].c_str();
    return nullptr;
}

unsigned event_kind_of_name(const std::string& name) {
    std::lock_guard<std::mutex> guard(events_mutex);
    for(size_t i = 0; i < event_names.size(); i++)
        if(name == event_names[i]) return 1u << i;
    return 0;
}

std::string event_kind_list() {
    std::lock_guard<std::mutex> guard(events_mutex);
    std::string list;
    for(const std::string& name : event_names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

json request_help() {
    json commands = json::object();
    size_t count = 0;
    const Builtin* builtins = builtin_requests(&count);
    for(size_t i = 0; i < count; i++) commands[builtins[i].name] = builtins[i].help;
    std::lock_guard<std::mutex> guard(requests_mutex);
    // A null help text is replaced, as a JSON string cannot be built from a null pointer.
    for(const AddedRequest& a : added) commands[a.request->name] = a.request->help ? a.request->help : "";
    return commands;
}

json run_request(BoardControl* board, Client& client, const std::string& name, const json& request) {
    // Own requests run before the lock is taken. The help request needs this: it reaches
    // request_help, which locks requests_mutex itself and would deadlock on a mutex already held.
    if(const Builtin* builtin = find_builtin(name)) return builtin->run(board, client, request);
    std::lock_guard<std::mutex> guard(requests_mutex);
    const BoardRequest* entry = find_added(name);
    if(!entry) return board_reply_error("unknown command \"" + name + "\" (try {\"cmd\":\"help\"})");
    // Runs with requests_mutex held, so a handler must not add or remove requests, or call
    // request_help, on this thread. A slow handler also holds up those calls on other threads.
    return entry->run(request, entry->context);
}

}  // namespace board

using namespace board;

// Checks the whole table before adding a row, so a refused table leaves nothing behind. On failure
// `*error` names the first bad row.
bool board_control_add_requests(const BoardRequest* table, size_t count, std::string* error) {
    std::lock_guard<std::mutex> guard(requests_mutex);
    for(size_t i = 0; i < count; i++) {
        const char* name = table[i].name;
        if(!name || !*name) {
            *error = "a board-control request needs a name";
            return false;
        }
        bool taken = find_builtin(name) || find_added(name);
        // Catches a name used twice within the new table, whose earlier rows are not in `added`
        // yet. Those rows have passed the name check, so none of their names is null.
        for(size_t j = 0; j < i && !taken; j++) taken = std::string(name) == table[j].name;
        if(taken || !table[i].run) {
            *error = std::string("the board-control request \"") + name +
                     (taken ? "\" exists already" : "\" has no handler");
            return false;
        }
    }
    for(size_t i = 0; i < count; i++) added.push_back({table, &table[i]});
    return true;
}

// Waits for an added request that is still running. Once this returns, no handler of the table
// runs or can be found, and the owner may release the table and its contexts. A table that was not
// added changes nothing.
void board_control_remove_requests(const BoardRequest* table) {
    std::lock_guard<std::mutex> guard(requests_mutex);
    std::erase_if(added, [table](const AddedRequest& a) { return a.table == table; });
}

// Returns the kind's bit, or 0 for a bad name or a full table. A name that exists already gives
// its present bit, so "light" yields 1 and repeated calls agree; the first new name gets bit 6,
// which is 64.
unsigned board_control_add_event(const char* name) {
    if(!valid_event_name(name)) return 0;
    std::lock_guard<std::mutex> guard(events_mutex);
    for(size_t i = 0; i < event_names.size(); i++)
        if(event_names[i] == name) return 1u << i;
    if(event_names.size() >= kMaxEventKinds) return 0;
    event_names.push_back(name);
    return 1u << (event_names.size() - 1);
}

json board_reply_ok() {
    return json{{"ok", true}};
}

json board_reply_error(const std::string& message) {
    return json{{"ok", false}, {"error", message}};
}

// ---- BoardFields

namespace {

// std::to_string writes six decimals, which are trimmed here: 0.05 goes from "0.050000" to "0.05",
// and 1000 from "1000.000000" to "1000". The decimal point stops the trimming, so zeros of the
// whole part stay.
std::string format_number(double value) {
    std::string text = std::to_string(value);
    while(!text.empty() && text.back() == '0') text.pop_back();
    if(!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

// The request must be an object, as key() exists only for those; dispatch checks this before a
// handler runs. "cmd" and "id" pass without being listed, since they belong to the request
// handling and not to one command.
void BoardFields::only(const std::vector<const char*>& allowed) {
    for(auto it = request_.begin(); it != request_.end(); ++it) {
        if(it.key() == "cmd" || it.key() == "id") continue;
        bool known = false;
        for(const char* name : allowed) known = known || it.key() == name;
        if(!known) fail("unknown field \"" + it.key() + "\"");
    }
}

// The empty string returned on failure looks like a valid empty field, so callers have to ask
// failed() before relying on it.
std::string BoardFields::text(const char* name) {
    auto it = request_.find(name);
    if(it == request_.end()) {
        fail(std::string("missing field \"") + name + "\"");
        return "";
    }
    if(!it->is_string()) {
        fail(std::string("\"") + name + "\" must be a string");
        return "";
    }
    return it->get<std::string>();
}

// Only an absent field yields the fallback without a problem. A field that is present but null is
// refused as not a number.
double BoardFields::number(const char* name, double min, double max, double fallback) {
    auto it = request_.find(name);
    if(it == request_.end()) return fallback;
    if(!it->is_number()) {
        fail(std::string("\"") + name + "\" must be a number");
        return fallback;
    }
    double value = it->get<double>();
    if(!(value >= min && value <= max)) {
        fail(std::string("\"") + name + "\" must be from " + format_number(min) + " to " + format_number(max));
        return fallback;
    }
    return value;
}

int64_t BoardFields::integer(const char* name, int64_t min, int64_t max, bool required, int64_t fallback) {
    auto it = request_.find(name);
    if(it == request_.end()) {
        if(required) fail(std::string("missing field \"") + name + "\"");
        return fallback;
    }
    // Looks at how the number was parsed, not at its value: 20.0 is stored as floating point and
    // refused.
    if(!it->is_number_integer()) {
        fail(std::string("\"") + name + "\" must be a whole number");
        return fallback;
    }
    // Values above INT64_MAX are clamped before they become signed. Otherwise 18446744073709551615
    // would turn into -1 and pass a range such as -100000 to 100000.
    int64_t value =
        it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : it->get<int64_t>();
    if(value < min || value > max) {
        fail(std::string("\"") + name + "\" must be from " + std::to_string(min) + " to " + std::to_string(max));
        return fallback;
    }
    return value;
}

bool BoardFields::boolean(const char* name, bool fallback) {
    auto it = request_.find(name);
    if(it == request_.end()) return fallback;
    if(!it->is_boolean()) {
        fail(std::string("\"") + name + "\" must be true or false");
        return fallback;
    }
    return it->get<bool>();
}

// Keeps the first problem only, so handlers can read all their fields in a row and check once at
// the end.
void BoardFields::fail(const std::string& problem) {
    if(problem_.empty()) problem_ = problem;
}
