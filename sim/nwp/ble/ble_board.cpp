/*
 * Turns JSON requests of the board's control interface into calls on the virtual BLE centrals, and
 * passes the centrals' events back out through the same interface. Handlers that act on one
 * central read their fields through a shared checker, stop at the first reply if a check failed,
 * and only then call into the central, so a rejected request changes nothing there. Most replies
 * carry just success and an operation number. Attaching registers the request table, then an event
 * kind, then the event sink; detaching clears the sink before it removes the requests.
 */
#include "sim/nwp/ble/ble_board.h"

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/board/board_requests.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_wire.h"

namespace {

using json = nlohmann::json;
namespace central = simble::central;

// Requests that leave out "central" all act on the one central of this name, so a test with a
// single central never has to name it.
constexpr const char* kDefaultCentral = "central";

json error(const std::string& message) { return board_reply_error(message); }

// The endpoint's field checks, with the name of the central and optional texts.
class Fields : public BoardFields {
public:
    // The list is taken by value, so adding "central" changes a private copy and each handler
    // lists just its own keys. The request reference is bound before the body runs, which
    // optional_text needs when it looks up the name here.
    Fields(const json& request, std::vector<const char*> allowed) : BoardFields(request), request_(request) {
        allowed.push_back("central");
        only(allowed);
        name_ = optional_text("central", kDefaultCentral);
    }
    const std::string& name() const { return name_; }
    // The fallback stands in only for an absent key. A key that is present goes through text()
    // whatever it holds, so a bad value is not silently replaced by the default.
    std::string optional_text(const char* key, const char* fallback) {
        return request_.contains(key) ? text(key) : std::string(fallback);
    }

private:
    // A reference, not a copy: the request must outlive this object. The handlers meet this by
    // keeping the checker as a local while the caller's request is in scope.
    const json& request_;
    std::string name_;
};

// An operation number of 0 means there is none to report, so "op" is left out of the reply instead
// of being sent as 0.
json answer(const central::Reply& r) {
    if(!r.ok) return error(r.error);
    json out = {{"ok", true}};
    if(r.op) out["op"] = r.op;
    return out;
}

// Only the key names are checked here; the values go on unread, and configure() reports any it
// refuses. The reply returns the central's data, so it does not go through answer().
json do_central(const json& request, void*) {
    Fields f(request, {"io_capability", "auto_confirm", "auto_encrypt", "auto_pair", "le_2m", "data_length", "public_address"});
    if(f.failed()) return error(f.problem());
    // The routing keys are stripped, so configure() sees only what the caller wants to set, and an
    // absent setting stays absent rather than becoming a default.
    json settings = json::object();
    for(auto it = request.begin(); it != request.end(); ++it)
        if(it.key() != "cmd" && it.key() != "id" && it.key() != "central") settings[it.key()] = it.value();
    central::Reply r = central::configure(f.name(), settings);
    if(!r.ok) return error(r.error);
    return json{{"ok", true}, {"central", r.data}};
}

// Uses the plain checker because the request concerns no single central, so "central" is not in
// its list of accepted keys.
json do_centrals(const json& request, void*) {
    BoardFields f(request);
    f.only({});
    if(f.failed()) return error(f.problem());
    return json{{"ok", true}, {"centrals", central::list().data}};
}

json do_scan(const json& request, void*) {
    Fields f(request, {"active", "duration_ms", "duplicates"});
    bool active = f.boolean("active", true);
    double duration = f.number("duration_ms", 1, 600000, 10000);
    bool duplicates = f.boolean("duplicates", false);
    if(f.failed()) return error(f.problem());
    // The duration may be fractional and is cut to whole milliseconds, so 1500.9 becomes 1500. The
    // cast comes after the check, when the value is known to lie between 1 and 600000.
    return answer(central::scan(f.name(), active, uint32_t(duration), duplicates));
}

json do_scan_stop(const json& request, void*) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::scan_stop(f.name()));
}

json do_connect(const json& request, void*) {
    Fields f(request, {"address", "address_type", "own_address", "interval_ms", "latency", "supervision_ms", "timeout_ms", "mtu"});
    central::ConnectOptions o;
    o.address = f.text("address");
    o.address_type = f.optional_text("address_type", "public");
    o.own_address = f.optional_text("own_address", "public");
    // In the link's units of 1.25 ms the bounds 7.5 and 4000 are 6 and 3200, and the default 30 is
    // 24. The supervision default of 4000 ms is 400 units of 10 ms.
    o.interval_ms = f.number("interval_ms", 7.5, 4000, 30);
    o.latency = uint16_t(f.integer("latency", 0, 499, false, 0));
    o.supervision_ms = uint32_t(f.integer("supervision_ms", 100, 32000, false, 4000));
    o.timeout_ms = uint32_t(f.integer("timeout_ms", 1, 600000, false, 10000));
    o.mtu = uint16_t(f.integer("mtu", 0, 517, false, 0));
    // The range check must let 0 through, so it also admits 1 to 22, which are below the smallest
    // ATT MTU. An "mtu" of 10 passes the line above and is stopped here, while 0 and 23 are
    // accepted.
    if(!f.failed() && o.mtu != 0 && o.mtu < 23) f.fail("\"mtu\" must be 0 (no exchange) or from 23 to 517");
    if(f.failed()) return error(f.problem());
    return answer(central::connect(f.name(), o));
}

json do_disconnect(const json& request, void*) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::disconnect(f.name()));
}

json do_mtu(const json& request, void*) {
    Fields f(request, {"mtu"});
    int64_t mtu = f.integer("mtu", 23, 517, false, 247);
    if(f.failed()) return error(f.problem());
    return answer(central::exchange_mtu(f.name(), uint16_t(mtu)));
}

json do_phy(const json& request, void*) {
    Fields f(request, {"tx", "rx"});
    std::string tx = f.optional_text("tx", "2m"), rx = f.optional_text("rx", "2m");
    if(f.failed()) return error(f.problem());
    return answer(central::set_phy(f.name(), tx, rx));
}

json do_connection(const json& request, void*) {
    Fields f(request, {"interval_ms", "latency", "supervision_ms"});
    // number() is given no required flag, unlike integer(), so presence is tested by hand. The
    // fallback of 0 below lies outside the range but is never used, because the request has
    // already failed.
    if(!request.contains("interval_ms")) f.fail("missing field \"interval_ms\"");
    double interval = f.number("interval_ms", 7.5, 4000, 0);
    int64_t latency = f.integer("latency", 0, 499, false, 0);
    int64_t supervision = f.integer("supervision_ms", 100, 32000, false, 4000);
    if(f.failed()) return error(f.problem());
    // Omitted fields are not taken from the running connection: a request with only "interval_ms"
    // also asks for latency 0 and a supervision time of 4000 ms.
    return answer(central::update_connection(f.name(), interval, uint16_t(latency), uint32_t(supervision)));
}

json do_discover(const json& request, void*) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::discover(f.name()));
}

json do_read(const json& request, void*) {
    Fields f(request, {"handle"});
    int64_t handle = f.integer("handle", 1, 0xFFFF, true, 0);
    if(f.failed()) return error(f.problem());
    return answer(central::read(f.name(), uint16_t(handle)));
}

json do_write(const json& request, void*) {
    Fields f(request, {"handle", "value", "text", "response"});
    int64_t handle = f.integer("handle", 1, 0xFFFF, true, 0);
    bool response = f.boolean("response", true);
    std::vector<uint8_t> value;
    // The two tests are equal when both fields are present or both are missing, so one comparison
    // enforces exactly one source for the value.
    if(request.contains("value") == request.contains("text")) {
        f.fail("give the value as \"value\" (hexadecimal) or as \"text\"");
    } else if(request.contains("value")) {
        std::string hex = f.optional_text("value", "");
        if(!f.failed() && !simble::parse_hex(hex, &value)) f.fail("\"value\" must be hexadecimal octets");
    } else {
        std::string t = f.optional_text("text", "");
        // The characters are copied as octets with no terminator, so "abc" writes three octets.
        value.assign(t.begin(), t.end());
    }
    if(f.failed()) return error(f.problem());
    return answer(central::write(f.name(), uint16_t(handle), value, response));
}

json do_subscribe(const json& request, void*) {
    Fields f(request, {"handle", "mode"});
    // The handle is that of the characteristic's value, and its configuration descriptor comes at
    // a higher handle. The value therefore cannot sit at 0xFFFF, and the limit is one lower than
    // for reads and writes.
    int64_t handle = f.integer("handle", 1, 0xFFFE, true, 0);
    std::string mode = f.optional_text("mode", "notify");
    if(f.failed()) return error(f.problem());
    return answer(central::subscribe(f.name(), uint16_t(handle), mode));
}

json do_confirm(const json& request, void*) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::confirm(f.name()));
}

json do_pair(const json& request, void*) {
    Fields f(request, {"bond"});
    bool bond = f.boolean("bond", true);
    if(f.failed()) return error(f.problem());
    return answer(central::pair(f.name(), bond));
}

json do_encrypt(const json& request, void*) {
    Fields f(request, {});
    if(f.failed()) return error(f.problem());
    return answer(central::encrypt(f.name()));
}

json do_forget(const json& request, void*) {
    Fields f(request, {"identity"});
    std::string identity = f.optional_text("identity", "");
    if(f.failed()) return error(f.problem());
    return answer(central::forget(f.name(), identity));
}

// The same array is handed over at attach and again at detach to name what to remove, so it has to
// stay one object with static lifetime. The help texts repeat the accepted fields by hand and must
// be kept in step with the handlers' lists.
const BoardRequest kRequests[] = {
    {"ble_central", "a virtual BLE central (made on first use): [central], [io_capability, auto_confirm, auto_encrypt, auto_pair, le_2m, data_length, public_address]", do_central, nullptr},
    {"ble_centrals", "every virtual BLE central", do_centrals, nullptr},
    {"ble_scan", "scan for advertisements: [central], [active, duration_ms, duplicates]", do_scan, nullptr},
    {"ble_scan_stop", "stop scanning: [central]", do_scan_stop, nullptr},
    {"ble_connect", "connect: [central], address, [address_type, own_address: public|static|rpa, interval_ms, latency, supervision_ms, timeout_ms, mtu]", do_connect, nullptr},
    {"ble_disconnect", "disconnect (or stop connecting): [central]", do_disconnect, nullptr},
    {"ble_mtu", "exchange the ATT MTU: [central], [mtu]", do_mtu, nullptr},
    {"ble_phy", "ask for PHYs: [central], [tx, rx: 1m|2m|any]", do_phy, nullptr},
    {"ble_connection", "change the connection parameters: [central], interval_ms, [latency, supervision_ms]", do_connection, nullptr},
    {"ble_discover", "discover services, characteristics and descriptors: [central]", do_discover, nullptr},
    {"ble_read", "read a value (long values too): [central], handle", do_read, nullptr},
    {"ble_write", "write a value: [central], handle, value (hex) or text, [response]", do_write, nullptr},
    {"ble_subscribe", "write a characteristic's configuration: [central], handle (the value's), [mode: notify|indicate|none]", do_subscribe, nullptr},
    {"ble_confirm", "confirm the indication received last: [central]", do_confirm, nullptr},
    {"ble_pair", "pair (LE Secure Connections): [central], [bond]", do_pair, nullptr},
    {"ble_encrypt", "encrypt with the bond's key: [central]", do_encrypt, nullptr},
    {"ble_forget", "forget a bond: [central], [identity; default all]", do_forget, nullptr},
};

}  // namespace

// If the requests cannot be added, it returns before creating the event kind or setting the sink,
// so there is nothing to undo. The sink captures the kind by value because it is called long after
// this function has returned. The parameter hides the error() helper above.
bool ble_board_attach(std::string* error) {
    if(!board_control_add_requests(kRequests, sizeof(kRequests) / sizeof(kRequests[0]), error)) return false;
    unsigned kind = board_control_add_event("ble");
    central::set_event_sink([kind](const json& event) { board_control_publish(kind, event); });
    return true;
}

void ble_board_detach() {
    central::set_event_sink(nullptr);
    board_control_remove_requests(kRequests);
}
