// The requests of the board-control endpoint: parsing, checking and running them.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/link/input_event.h"
#include "sim/board/board_internal.h"
#include "sim/board/board_requests.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_qei.h"
#include "sim/chip/chip_uart.h"
#include "sim/kernel/host_kernel.h"

namespace board {

namespace {

// Takes one kernel tick as one simulated millisecond.
constexpr double kCyclesPerMs = double(HK_CYCLES_PER_TICK);
constexpr double kBounceMaxMs = 1000.0;
constexpr double kBounceIntervalMinMs = 0.05;
constexpr double kBounceIntervalMaxMs = 100.0;
constexpr double kBounceIntervalDefaultMs = 1.0;
// Ten minutes.
constexpr double kHoldMaxMs = 600000.0;
constexpr int64_t kTurnMaxSteps = 100000;
constexpr int64_t kTurnMaxSpeed = 1000000;
constexpr int64_t kTurnDefaultSpeed = 20;

json error(const std::string& message) {
    return board_reply_error(message);
}

json ok() {
    return board_reply_ok();
}

using Fields = BoardFields;

const char* const kBounceFields[] = {"bounce_ms", "bounce_interval_ms"};

// The bounce of a contact change: chatter time and the time between changes, in cycles.
struct Bounce {
    uint64_t bounce;
    uint64_t interval;
};

// Without the fields this gives a bounce of 0 cycles and the default interval. A bad field also
// gives its default but marks f as failed, so the result may be used only after failed() has been
// checked.
Bounce read_bounce(Fields& f) {
    double bounce_ms = f.number("bounce_ms", 0.0, kBounceMaxMs, 0.0);
    double interval_ms = f.number("bounce_interval_ms", kBounceIntervalMinMs, kBounceIntervalMaxMs, kBounceIntervalDefaultMs);
    return Bounce{uint64_t(llround(bounce_ms * kCyclesPerMs)), uint64_t(llround(interval_ms * kCyclesPerMs))};
}

std::vector<const char*> with_bounce(std::vector<const char*> fields) {
    for(const char* name : kBounceFields) fields.push_back(name);
    return fields;
}

// Returns -1 whenever f has failed, even if an earlier problem such as an unknown field was the
// cause and the button itself is fine. Callers must check failed() before casting the result to
// BoardContact.
int read_button(Fields& f) {
    std::string name = f.text("button");
    if(f.failed()) return -1;
    int contact = board_contact_of_button(name.c_str());
    if(contact < 0) f.fail("unknown button \"" + name + "\" (ok, back, start)");
    return contact;
}

// Without hold_ms, or with 0, the contact stays closed until a later change such as a release. The
// reply says that the change was started, not that the bounce or the hold is over.
json do_press(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only(with_bounce({"button", "hold_ms"}));
    int contact = read_button(f);
    Bounce b = read_bounce(f);
    double hold_ms = f.number("hold_ms", 0.0, kHoldMaxMs, 0.0);
    if(f.failed()) return error(f.problem());
    uint64_t hold = uint64_t(llround(hold_ms * kCyclesPerMs));
    // bounce_steps takes a hold of 0 as no release at all. A positive hold that rounds to 0 cycles
    // is raised to 1, so the button still opens again.
    if(hold_ms > 0 && hold == 0) hold = 1;
    contacts_run(BoardContact(contact), bounce_steps(true, b.bounce, b.interval, hold));
    return ok();
}

json do_release(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only(with_bounce({"button"}));
    int contact = read_button(f);
    Bounce b = read_bounce(f);
    if(f.failed()) return error(f.problem());
    // The same chatter as for a press but ending open. It replaces a change still pending for this
    // contact, including the release that a press with hold_ms had planned.
    contacts_run(BoardContact(contact), bounce_steps(false, b.bounce, b.interval, 0));
    return ok();
}

json do_switch(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only(with_bounce({"position"}));
    std::string name = f.text("position");
    // The name is looked up only if nothing has failed so far; -1 then goes no further than the
    // check below.
    int contact = f.failed() ? -1 : board_contact_of_position(name.c_str());
    if(!f.failed() && contact < 0) f.fail("unknown switch position \"" + name + "\" (zorbel, status, off, apps, settings)");
    Bounce b = read_bounce(f);
    if(f.failed()) return error(f.problem());
    contacts_move_switch(BoardContact(contact), bounce_steps(true, b.bounce, b.interval, 0));
    return json{{"ok", true}, {"position", name}};
}

json do_turn(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only({"steps", "speed"});
    int64_t steps = f.integer("steps", -kTurnMaxSteps, kTurnMaxSteps, true, 0);
    int64_t speed = f.integer("speed", 1, kTurnMaxSpeed, false, kTurnDefaultSpeed);
    // A missing "steps" also reads as 0, but it has failed already and keeps its own message.
    if(!f.failed() && steps == 0) f.fail("\"steps\" must not be 0");
    if(f.failed()) return error(f.problem());
    // Comes after the field checks, so a malformed request gets the same answer with the power on
    // or off.
    if(!powered) return error("the co-processor is off: its decoder would count nothing");
    // Both casts keep the value: steps lie within 100000 either way and speed is from 1 to
    // 1000000.
    chip_qei_turn(int32_t(steps), uint32_t(speed));
    // The time the turn takes at the given speed: -40 steps at 20 per second give 40 * 1000 / 20 =
    // 2000 ms. The lower limit of 1 on speed rules out a division by zero.
    double duration_ms = double(steps < 0 ? -steps : steps) * 1000.0 / double(speed);
    return json{{"ok", true}, {"steps", steps}, {"speed", speed}, {"duration_ms", duration_ms}};
}

json do_state(BoardControl* board, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    json buttons = json::object();
    for(int c = 0; c < BOARD_FIRST_SWITCH_CONTACT; c++)
        buttons[board_contact_info(BoardContact(c)).name] = contact_closed(BoardContact(c));
    int position = contacts_switch_position();
    json reply = ok();
    reply["powered"] = bool(powered);
    reply["light"] = light_json(board_light_read(powered));
    reply["buttons"] = buttons;
    // Null when no switch contact is closed, which can happen during a move, as the old contact
    // opens before the new one closes.
    reply["switch"] = position >= 0 ? json(input_event_position_name(position)) : json(nullptr);
    reply["link"] = link_json(board);
    return reply;
}

json do_light(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    json reply = ok();
    reply["light"] = light_json(board_light_read(powered));
    return reply;
}

json do_pins(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    json reply = ok();
    reply["pins"] = pins_json();
    reply["contacts"] = contacts_json();
    return reply;
}

json do_power(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    return json{{"ok", true}, {"powered", bool(powered)}};
}

json do_link(BoardControl* board, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    json reply = ok();
    reply["link"] = link_json(board);
    return reply;
}

json line_time_json(const ChipUartLineTime& time) {
    return json{{"busy_ms", cycles_to_ms(time.busy_cycles)},
                {"empty_ms", cycles_to_ms(time.empty_cycles)},
                {"held_ms", cycles_to_ms(time.held_cycles)}};
}

json do_line(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    json reply = ok();
    reply["powered"] = bool(powered);
    // Unpowered, the UART is not asked and every time is reported as 0. The directions are the
    // device's: what it transmits goes to the host.
    ChipUartLineStats stats = powered ? chip_uart_line_stats(ChipUartUsart0) : ChipUartLineStats{};
    reply["to_host"] = line_time_json(stats.tx);
    reply["from_host"] = line_time_json(stats.rx);
    return reply;
}

// The kinds named by an optional "events" list; all of them without one.
unsigned read_event_kinds(const json& request, Fields& f) {
    auto it = request.find("events");
    // Without a list the mask has every bit set, so it also covers kinds that are added after this
    // request. An empty list is different: it gives 0, and a subscribe or unsubscribe then changes
    // nothing and just reports the current kinds.
    if(it == request.end()) return EventKindAll;
    if(!it->is_array()) {
        f.fail("\"events\" must be a list of event names");
        return 0;
    }
    unsigned kinds = 0;
    for(const json& item : *it) {
        // An item that is not a string takes the same path as an unknown name. dump() prints it as
        // JSON, so 5 appears as 5 and "foo" with its quotes.
        unsigned kind = item.is_string() ? event_kind_of_name(item.get<std::string>()) : 0;
        if(kind == 0) {
            f.fail("unknown event " + item.dump() + " (" + event_kind_list() + ")");
            return 0;
        }
        kinds |= kind;
    }
    return kinds;
}

json kinds_json(unsigned kinds) {
    json names = json::array();
    // The shift pushes the bit out after the highest position, which makes it 0 and ends the loop.
    // Bits without a name are skipped, so a client subscribed to everything sees just the kinds
    // that exist now.
    for(unsigned bit = 1; bit != 0; bit <<= 1) {
        const char* name = (kinds & bit) ? event_kind_name(bit) : nullptr;
        if(name) names.push_back(name);
    }
    return names;
}

json do_subscribe(BoardControl*, Client& client, const json& request) {
    Fields f(request);
    f.only({"events"});
    unsigned kinds = read_event_kinds(request, f);
    if(f.failed()) return error(f.problem());
    // Adds to what the client has: light (1) followed by pin (16) leaves 17. The reply lists the
    // combined set, not only the kinds just asked for.
    client.subscriptions |= kinds;
    return json{{"ok", true}, {"events", kinds_json(client.subscriptions)}};
}

json do_unsubscribe(BoardControl*, Client& client, const json& request) {
    Fields f(request);
    f.only({"events"});
    unsigned kinds = read_event_kinds(request, f);
    if(f.failed()) return error(f.problem());
    // Clears only the named bits. After a subscription to everything, removing "light" keeps all
    // other bits, also those of kinds not added yet.
    client.subscriptions &= ~kinds;
    return json{{"ok", true}, {"events", kinds_json(client.subscriptions)}};
}

json do_help(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    return json{{"ok", true}, {"commands", request_help()}};
}

// A row here is all that run_request and the help need to know a request. Names must differ, since
// find_builtin takes the first match. The help texts repeat button options, event names and the
// default speed, so they have to follow changes to those.
const Builtin kBuiltins[] = {
    {"help", "this list", do_help},
    {"state", "power, light, buttons held, switch position and link, in one reply", do_state},
    {"press", "close a button's contact: button, [bounce_ms, bounce_interval_ms], [hold_ms: release after]", do_press},
    {"release", "open a button's contact: button, [bounce_ms, bounce_interval_ms]", do_release},
    {"switch", "move the mode switch: position, [bounce_ms, bounce_interval_ms]", do_switch},
    {"turn", "turn the encoder: steps (signed), [speed: steps per second, default 20]", do_turn},
    {"light", "the status light: duties, 0-255 values, colour", do_light},
    {"pins", "the levels of the board's pins and the state of each contact", do_pins},
    {"power", "whether the co-processor is powered", do_power},
    {"link", "the device's side of the host link as the tap reads it", do_link},
    {"line", "where the host link's line time went since power-on, each way: busy, empty, held", do_line},
    {"subscribe", "receive events: [events: light, power, input, link, pin, contact or a kind added by the simulation; default all]", do_subscribe},
    {"unsubscribe", "stop events: [events; default all]", do_unsubscribe},
};

// The type checks come before the conversion because get<std::string>() throws for any other type,
// and handle_request does not catch exceptions from here.
json dispatch(BoardControl* board, Client& client, const json& request) {
    if(!request.is_object()) return error("a request is a JSON object");
    auto cmd = request.find("cmd");
    if(cmd == request.end()) return error("missing field \"cmd\"");
    if(!cmd->is_string()) return error("\"cmd\" must be a string");
    return run_request(board, client, cmd->get<std::string>(), request);
}

}  // namespace

const Builtin* builtin_requests(size_t* count) {
    *count = sizeof(kBuiltins) / sizeof(kBuiltins[0]);
    return kBuiltins;
}

namespace {

// What a parse error says, without the parser's own prefix ("[json.exception...] parse error at
// line 1, column 6: ").
std::string parse_problem(const std::string& line, const json::exception& e) {
    std::string what = e.what();
    size_t bracket = what.find("] ");
    if(bracket != std::string::npos) what.erase(0, bracket + 2);
    // This error is told apart by its id because its message carries no column. The number is
    // taken from between the quotes, giving "the number 1e400 is out of range".
    if(e.id == 406) {  // "number overflow parsing '1e400'"
        size_t quote = what.find('\'');
        std::string number = quote == std::string::npos ? what : what.substr(quote + 1);
        if(!number.empty() && number.back() == '\'') number.pop_back();
        return "the number " + number + " is out of range";
    }
    const char* kPrefix = "parse error at line 1, column ";
    // Any message of another form is passed on whole, as there is no column to read from it.
    if(what.compare(0, strlen(kPrefix), kPrefix) != 0) return "not valid JSON: " + what;
    // strtoul stops at the first character that is not a digit. Columns count from 1, so column 6
    // means index 5 of the line.
    size_t column = size_t(strtoul(what.c_str() + strlen(kPrefix), nullptr, 10));
    size_t colon = what.find(": ");
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    // NaN and the infinities are what other languages print for numbers that JSON cannot hold.
    size_t at = column > 0 ? column - 1 : 0;
    if(at < line.size()) {
        // For -Infinity the parser reads the minus as the start of a number and fails on the I. In
        // {"a":-Infinity} that is column 7, index 6; stepping back to index 5 lets the whole word
        // match.
        if(at > 0 && line[at - 1] == '-') at--;
        for(const char* word : {"-Infinity", "NaN", "Infinity", "-NaN"})
            if(line.compare(at, strlen(word), word) == 0) return std::string(word) + " is not a number in JSON";
    }
    return "not valid JSON (column " + std::to_string(column) + "): " + reason;
}

}  // namespace

// `*request` may be partly or wholly filled even when this returns false, so the caller must use
// it only on true.
bool parse_request(const std::string& line, json* request, std::string* problem) {
    bool too_deep = false;
    std::string duplicate;
    std::vector<std::string> names;  // of the request's own fields
    // The parser calls this for each event; returning false drops the value that is starting.
    // Depth is 0 for the outermost value, so the sixteenth level starts at depth 15 and a start at
    // depth 16 is refused.
    auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        if(event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
            // Deeper values are dropped while parsing, and the reply never copies or prints them.
            if(depth >= int(kMaxRequestDepth)) too_deep = true;
            return !too_deep;
        }
        // Keys at depth 1 are those of the request object itself. Repeats in nested objects are
        // not looked for, and the parser accepts them silently.
        if(event == json::parse_event_t::key && depth == 1) {
            std::string name = parsed.get<std::string>();
            for(const std::string& seen : names)
                if(seen == name && duplicate.empty()) duplicate = name;
            names.push_back(std::move(name));
        }
        return true;
    };
    try {
        *request = json::parse(line, check, true);
    } catch(const json::exception& e) {
        *problem = too_deep ? "nested deeper than " + std::to_string(kMaxRequestDepth) + " levels" : parse_problem(line, e);
        return false;
    }
    // Dropping a value is no error to the parser, so a well-formed line that nests too deep
    // arrives here without an exception. If the line is also malformed, the handler above reports
    // the depth first.
    if(too_deep) {
        *problem = "nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
        return false;
    }
    if(!duplicate.empty()) {
        *problem = "duplicate field \"" + duplicate + "\"";
        return false;
    }
    return true;
}

// A line that fails to parse is answered without an id, since its fields are not used.
json handle_request(BoardControl* board, Client& client, const std::string& line) {
    json request;
    std::string problem;
    if(!parse_request(line, &request, &problem)) return error(problem);
    json reply = dispatch(board, client, request);
    // The id goes back unchanged, whatever its JSON type, on error replies from dispatch as well.
    // Setting it needs a reply that is an object or null, so an added handler must not return an
    // array or a plain value.
    if(request.is_object() && request.contains("id")) reply["id"] = request["id"];
    return reply;
}

}  // namespace board
