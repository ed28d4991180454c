// The requests of the board-control endpoint: parsing, checking and running them.
#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/board/board_extension.h"
#include "sim/board/board_internal.h"
#include "sim/board/input_event.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_qei.h"
#include "sim/kernel/host_kernel.h"

namespace board {

namespace {

constexpr double kCyclesPerMs = double(HK_CYCLES_PER_TICK);
constexpr double kBounceMaxMs = 1000.0;
constexpr double kBounceIntervalMinMs = 0.05;
constexpr double kBounceIntervalMaxMs = 100.0;
constexpr double kBounceIntervalDefaultMs = 1.0;
constexpr double kHoldMaxMs = 600000.0;
constexpr int64_t kTurnMaxSteps = 100000;
constexpr int64_t kTurnMaxSpeed = 1000000;
constexpr int64_t kTurnDefaultSpeed = 20;

json error(const std::string& message) {
    return json{{"ok", false}, {"error", message}};
}

json ok() {
    return json{{"ok", true}};
}

// A request's fields, checked one by one; the first problem is kept.
class Fields {
public:
    explicit Fields(const json& request) : request_(request) {}

    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }

    // Every field of the request must be one of `allowed` (besides "cmd" and "id").
    void only(const std::vector<const char*>& allowed) {
        for(auto it = request_.begin(); it != request_.end(); ++it) {
            if(it.key() == "cmd" || it.key() == "id") continue;
            bool known = false;
            for(const char* name : allowed) known = known || it.key() == name;
            if(!known) fail("unknown field \"" + it.key() + "\"");
        }
    }

    std::string text(const char* name) {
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

    double number(const char* name, double min, double max, double fallback) {
        auto it = request_.find(name);
        if(it == request_.end()) return fallback;
        if(!it->is_number()) {
            fail(std::string("\"") + name + "\" must be a number");
            return fallback;
        }
        double value = it->get<double>();
        if(!(value >= min && value <= max)) {
            fail(std::string("\"") + name + "\" must be from " + format(min) + " to " + format(max));
            return fallback;
        }
        return value;
    }

    int64_t integer(const char* name, int64_t min, int64_t max, bool required, int64_t fallback) {
        auto it = request_.find(name);
        if(it == request_.end()) {
            if(required) fail(std::string("missing field \"") + name + "\"");
            return fallback;
        }
        if(!it->is_number_integer()) {
            fail(std::string("\"") + name + "\" must be a whole number");
            return fallback;
        }
        int64_t value = it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX
                                                                                             : it->get<int64_t>();
        if(value < min || value > max) {
            fail(std::string("\"") + name + "\" must be from " + std::to_string(min) + " to " + std::to_string(max));
            return fallback;
        }
        return value;
    }

    void fail(const std::string& problem) {
        if(problem_.empty()) problem_ = problem;
    }

private:
    static std::string format(double value) {
        std::string text = std::to_string(value);
        while(!text.empty() && text.back() == '0') text.pop_back();
        if(!text.empty() && text.back() == '.') text.pop_back();
        return text;
    }

    const json& request_;
    std::string problem_;
};

const char* const kBounceFields[] = {"bounce_ms", "bounce_interval_ms"};

// The bounce of a contact change: chatter time and the time between changes, in cycles.
struct Bounce {
    uint64_t bounce;
    uint64_t interval;
};

Bounce read_bounce(Fields& f) {
    double bounce_ms = f.number("bounce_ms", 0.0, kBounceMaxMs, 0.0);
    double interval_ms = f.number("bounce_interval_ms", kBounceIntervalMinMs, kBounceIntervalMaxMs, kBounceIntervalDefaultMs);
    return Bounce{uint64_t(llround(bounce_ms * kCyclesPerMs)), uint64_t(llround(interval_ms * kCyclesPerMs))};
}

std::vector<const char*> with_bounce(std::vector<const char*> fields) {
    for(const char* name : kBounceFields) fields.push_back(name);
    return fields;
}

int read_button(Fields& f) {
    std::string name = f.text("button");
    if(f.failed()) return -1;
    int contact = board_contact_of_button(name.c_str());
    if(contact < 0) f.fail("unknown button \"" + name + "\" (ok, back, start)");
    return contact;
}

json do_press(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only(with_bounce({"button", "hold_ms"}));
    int contact = read_button(f);
    Bounce b = read_bounce(f);
    double hold_ms = f.number("hold_ms", 0.0, kHoldMaxMs, 0.0);
    if(f.failed()) return error(f.problem());
    uint64_t hold = uint64_t(llround(hold_ms * kCyclesPerMs));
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
    contacts_run(BoardContact(contact), bounce_steps(false, b.bounce, b.interval, 0));
    return ok();
}

json do_switch(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only(with_bounce({"position"}));
    std::string name = f.text("position");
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
    if(!f.failed() && steps == 0) f.fail("\"steps\" must not be 0");
    if(f.failed()) return error(f.problem());
    if(!powered) return error("the co-processor is off: its decoder would count nothing");
    chip_qei_turn(int32_t(steps), uint32_t(speed));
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

// The kinds named by an optional "events" list; all of them without one.
unsigned read_event_kinds(const json& request, Fields& f) {
    auto it = request.find("events");
    if(it == request.end()) return event_kinds_all();
    if(!it->is_array()) {
        f.fail("\"events\" must be a list of event names");
        return 0;
    }
    unsigned kinds = 0;
    for(const json& item : *it) {
        unsigned kind = item.is_string() ? event_kind_of_name(item.get<std::string>()) : 0;
        if(kind == 0) {
            std::string names;
            for(unsigned bit = 1; bit & event_kinds_all(); bit <<= 1) names += std::string(names.empty() ? "" : ", ") + event_kind_name(bit);
            f.fail("unknown event " + item.dump() + " (" + names + ")");
            return 0;
        }
        kinds |= kind;
    }
    return kinds;
}

json kinds_json(unsigned kinds) {
    json names = json::array();
    for(unsigned bit = 1; bit & event_kinds_all(); bit <<= 1)
        if(kinds & bit) names.push_back(event_kind_name(bit));
    return names;
}

json do_subscribe(BoardControl*, Client& client, const json& request) {
    Fields f(request);
    f.only({"events"});
    unsigned kinds = read_event_kinds(request, f);
    if(f.failed()) return error(f.problem());
    client.subscriptions |= kinds;
    return json{{"ok", true}, {"events", kinds_json(client.subscriptions)}};
}

json do_unsubscribe(BoardControl*, Client& client, const json& request) {
    Fields f(request);
    f.only({"events"});
    unsigned kinds = read_event_kinds(request, f);
    if(f.failed()) return error(f.problem());
    client.subscriptions &= ~kinds;
    return json{{"ok", true}, {"events", kinds_json(client.subscriptions)}};
}

json do_help(BoardControl*, Client&, const json& request);

struct Command {
    const char* name;
    json (*run)(BoardControl* board, Client& client, const json& request);
    const char* help;
};

const Command kCommands[] = {
    {"help", do_help, "this list"},
    {"state", do_state, "power, light, buttons held, switch position and link, in one reply"},
    {"press", do_press, "close a button's contact: button, [bounce_ms, bounce_interval_ms], [hold_ms: release after]"},
    {"release", do_release, "open a button's contact: button, [bounce_ms, bounce_interval_ms]"},
    {"switch", do_switch, "move the mode switch: position, [bounce_ms, bounce_interval_ms]"},
    {"turn", do_turn, "turn the encoder: steps (signed), [speed: steps per second, default 20]"},
    {"light", do_light, "the status light: duties, 0-255 values, colour"},
    {"pins", do_pins, "the levels of the board's pins and the state of each contact"},
    {"power", do_power, "whether the co-processor is powered"},
    {"link", do_link, "the device's side of the host link as the tap reads it"},
    {"subscribe", do_subscribe, "receive events: [events: light, power, input, link, pin, contact; default all]"},
    {"unsubscribe", do_unsubscribe, "stop events: [events; default all]"},
};

json do_help(BoardControl*, Client&, const json& request) {
    Fields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    json commands = json::object();
    for(const Command& command : kCommands) commands[command.name] = command.help;
    added_requests_help(commands);
    return json{{"ok", true}, {"commands", commands}};
}

json dispatch(BoardControl* board, Client& client, const json& request) {
    if(!request.is_object()) return error("a request is a JSON object");
    auto cmd = request.find("cmd");
    if(cmd == request.end()) return error("missing field \"cmd\"");
    if(!cmd->is_string()) return error("\"cmd\" must be a string");
    std::string name = cmd->get<std::string>();
    for(const Command& command : kCommands)
        if(name == command.name) return command.run(board, client, request);
    if(const BoardRequest* added = added_request(name)) return added->run(request);
    return error("unknown command \"" + name + "\" (try {\"cmd\":\"help\"})");
}

}  // namespace

json handle_request(BoardControl* board, Client& client, const std::string& line) {
    json request = json::parse(line, nullptr, false);
    if(request.is_discarded()) return error("not a JSON object: " + std::string(line.size() > 60 ? "(a long line)" : line));
    json reply = dispatch(board, client, request);
    if(request.is_object() && request.contains("id")) reply["id"] = request["id"];
    return reply;
}

}  // namespace board
