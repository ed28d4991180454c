#include "sim/nwp/ble/ble_board.h"

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/board/board_extension.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_wire.h"

namespace {

using json = nlohmann::json;
namespace central = simble::central;

constexpr const char* kDefaultCentral = "central";

json error(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

// A request's fields, checked one by one; the first problem is kept.
class Fields {
public:
    Fields(const json& request, std::vector<const char*> allowed) : r_(request) {
        for(auto it = r_.begin(); it != r_.end(); ++it) {
            if(it.key() == "cmd" || it.key() == "id" || it.key() == "central") continue;
            bool known = false;
            for(const char* a : allowed) known = known || it.key() == a;
            if(!known) fail("unknown field \"" + it.key() + "\"");
        }
        name_ = text("central", kDefaultCentral);
    }
    const std::string& name() const { return name_; }
    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }
    void fail(const std::string& p) {
        if(problem_.empty()) problem_ = p;
    }

    std::string text(const char* key, const char* fallback) {
        auto it = r_.find(key);
        if(it == r_.end()) {
            if(!fallback) fail(std::string("missing field \"") + key + "\"");
            return fallback ? fallback : "";
        }
        if(!it->is_string()) {
            fail(std::string("\"") + key + "\" must be a string");
            return "";
        }
        return it->get<std::string>();
    }
    double number(const char* key, double min, double max, double fallback, bool required = false) {
        auto it = r_.find(key);
        if(it == r_.end()) {
            if(required) fail(std::string("missing field \"") + key + "\"");
            return fallback;
        }
        if(!it->is_number()) {
            fail(std::string("\"") + key + "\" must be a number");
            return fallback;
        }
        double v = it->get<double>();
        if(!(v >= min && v <= max)) {
            fail(std::string("\"") + key + "\" must be from " + trim(min) + " to " + trim(max));
            return fallback;
        }
        return v;
    }
    int64_t whole(const char* key, int64_t min, int64_t max, int64_t fallback, bool required = false) {
        auto it = r_.find(key);
        if(it != r_.end() && !it->is_number_integer()) {
            fail(std::string("\"") + key + "\" must be a whole number");
            return fallback;
        }
        return int64_t(number(key, double(min), double(max), double(fallback), required));
    }
    bool flag(const char* key, bool fallback) {
        auto it = r_.find(key);
        if(it == r_.end()) return fallback;
        if(!it->is_boolean()) {
            fail(std::string("\"") + key + "\" must be true or false");
            return fallback;
        }
        return it->get<bool>();
    }

private:
    static std::string trim(double v) {
        std::string t = std::to_string(v);
        while(!t.empty() && t.back() == '0') t.pop_back();
        if(!t.empty() && t.back() == '.') t.pop_back();
        return t;
    }
    const json& r_;
    std::string name_;
    std::string problem_;
};

json answer(const central::Reply& r) {
    if(!r.ok) return error(r.error);
    json out = {{"ok", true}};
    if(r.op) out["op"] = r.op;
    return out;
}

json do_central(const json& request) {
    Fields f(request, {"io_capability", "auto_confirm", "auto_encrypt", "auto_pair", "le_2m", "data_length", "public_address"});
    if(f.failed()) return error(f.problem());
    json settings = json::object();
    for(auto it = request.begin(); it != request.end(); ++it)
        if(it.key() != "cmd" && it.key() != "id" && it.key() != "central") settings[it.key()] = it.value();
    central::Reply r = central::configure(f.name(), settings);
    if(!r.ok) return error(r.error);
    return json{{"ok", true}, {"central", r.data}};
}

json do_centrals(const json& request) {
    Fields f(request, {});
    if(request.contains("central")) f.fail("unknown field \"central\"");
    if(f.failed()) return error(f.problem());
    return json{{"ok", true}, {"centrals", central::list().data}};
}

json do_scan(const json& request) {
    Fields f(request, {"active", "duration_ms", "duplicates"});
    bool active = f.flag("active", true);
    double duration = f.number("duration_ms", 1, 600000, 10000);
    bool duplicates = f.flag("duplicates", false);
    if(f.failed()) return error(f.problem());
    return answer(central::scan(f.name(), active, uint32_t(duration), duplicates));
}

json do_scan_stop(const json& request) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::scan_stop(f.name()));
}

json do_connect(const json& request) {
    Fields f(request, {"address", "address_type", "own_address", "interval_ms", "latency", "supervision_ms", "timeout_ms", "mtu"});
    central::ConnectOptions o;
    o.address = f.text("address", nullptr);
    o.address_type = f.text("address_type", "public");
    o.own_address = f.text("own_address", "public");
    o.interval_ms = f.number("interval_ms", 7.5, 4000, 30);
    o.latency = uint16_t(f.whole("latency", 0, 499, 0));
    o.supervision_ms = uint32_t(f.whole("supervision_ms", 100, 32000, 4000));
    o.timeout_ms = uint32_t(f.whole("timeout_ms", 1, 600000, 10000));
    o.mtu = uint16_t(f.whole("mtu", 0, 517, 0));
    if(!f.failed() && o.mtu != 0 && o.mtu < 23) f.fail("\"mtu\" must be 0 (no exchange) or from 23 to 517");
    if(f.failed()) return error(f.problem());
    return answer(central::connect(f.name(), o));
}

json do_disconnect(const json& request) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::disconnect(f.name()));
}

json do_mtu(const json& request) {
    Fields f(request, {"mtu"});
    int64_t mtu = f.whole("mtu", 23, 517, 247);
    if(f.failed()) return error(f.problem());
    return answer(central::exchange_mtu(f.name(), uint16_t(mtu)));
}

json do_phy(const json& request) {
    Fields f(request, {"tx", "rx"});
    std::string tx = f.text("tx", "2m"), rx = f.text("rx", "2m");
    if(f.failed()) return error(f.problem());
    return answer(central::set_phy(f.name(), tx, rx));
}

json do_connection(const json& request) {
    Fields f(request, {"interval_ms", "latency", "supervision_ms"});
    double interval = f.number("interval_ms", 7.5, 4000, 0, true);
    int64_t latency = f.whole("latency", 0, 499, 0);
    int64_t supervision = f.whole("supervision_ms", 100, 32000, 4000);
    if(f.failed()) return error(f.problem());
    return answer(central::update_connection(f.name(), interval, uint16_t(latency), uint32_t(supervision)));
}

json do_discover(const json& request) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::discover(f.name()));
}

json do_read(const json& request) {
    Fields f(request, {"handle"});
    int64_t handle = f.whole("handle", 1, 0xFFFF, 0, true);
    if(f.failed()) return error(f.problem());
    return answer(central::read(f.name(), uint16_t(handle)));
}

json do_write(const json& request) {
    Fields f(request, {"handle", "value", "text", "response"});
    int64_t handle = f.whole("handle", 1, 0xFFFF, 0, true);
    bool response = f.flag("response", true);
    std::vector<uint8_t> value;
    if(request.contains("value") == request.contains("text")) {
        f.fail("give the value as \"value\" (hexadecimal) or as \"text\"");
    } else if(request.contains("value")) {
        std::string hex = f.text("value", "");
        if(!f.failed() && !simble::parse_hex(hex, &value)) f.fail("\"value\" must be hexadecimal octets");
    } else {
        std::string t = f.text("text", "");
        value.assign(t.begin(), t.end());
    }
    if(f.failed()) return error(f.problem());
    return answer(central::write(f.name(), uint16_t(handle), value, response));
}

json do_subscribe(const json& request) {
    Fields f(request, {"handle", "mode"});
    int64_t handle = f.whole("handle", 1, 0xFFFE, 0, true);
    std::string mode = f.text("mode", "notify");
    if(f.failed()) return error(f.problem());
    return answer(central::subscribe(f.name(), uint16_t(handle), mode));
}

json do_confirm(const json& request) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::confirm(f.name()));
}

json do_pair(const json& request) {
    Fields f(request, {"bond"});
    bool bond = f.flag("bond", true);
    if(f.failed()) return error(f.problem());
    return answer(central::pair(f.name(), bond));
}

json do_encrypt(const json& request) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::encrypt(f.name()));
}

json do_forget(const json& request) {
    Fields f(request, {"identity"});
    std::string identity = f.text("identity", "");
    if(f.failed()) return error(f.problem());
    return answer(central::forget(f.name(), identity));
}

const BoardRequest kRequests[] = {
    {"ble_central", "a virtual BLE central (made on first use): [central], [io_capability, auto_confirm, auto_encrypt, auto_pair, le_2m, data_length, public_address]", do_central},
    {"ble_centrals", "every virtual BLE central", do_centrals},
    {"ble_scan", "scan for advertisements: [central], [active, duration_ms, duplicates]", do_scan},
    {"ble_scan_stop", "stop scanning: [central]", do_scan_stop},
    {"ble_connect", "connect: [central], address, [address_type, own_address: public|static|rpa, interval_ms, latency, supervision_ms, timeout_ms, mtu]", do_connect},
    {"ble_disconnect", "disconnect (or stop connecting): [central]", do_disconnect},
    {"ble_mtu", "exchange the ATT MTU: [central], [mtu]", do_mtu},
    {"ble_phy", "ask for PHYs: [central], [tx, rx: 1m|2m|any]", do_phy},
    {"ble_connection", "change the connection parameters: [central], interval_ms, [latency, supervision_ms]", do_connection},
    {"ble_discover", "discover services, characteristics and descriptors: [central]", do_discover},
    {"ble_read", "read a value (long values too): [central], handle", do_read},
    {"ble_write", "write a value: [central], handle, value (hex) or text, [response]", do_write},
    {"ble_subscribe", "write a characteristic's configuration: [central], handle (the value's), [mode: notify|indicate|none]", do_subscribe},
    {"ble_confirm", "confirm the indication received last: [central]", do_confirm},
    {"ble_pair", "pair (LE Secure Connections): [central], [bond]", do_pair},
    {"ble_encrypt", "encrypt with the bond's key: [central]", do_encrypt},
    {"ble_forget", "forget a bond: [central], [identity; default all]", do_forget},
};

}  // namespace

void ble_board_attach(BoardControl* board) {
    board_control_add_requests(kRequests, sizeof(kRequests) / sizeof(kRequests[0]));
    unsigned kind = board_control_add_event_kind("ble");
    central::set_event_sink([board, kind](const json& event) { board_control_event(board, kind, event); });
}

void ble_board_detach() { central::set_event_sink(nullptr); }
