// The access-point and station requests of the board-control endpoint, and their events.
#include "sim/nwp/nwp_board.h"

#include <string.h>

#include <atomic>

#include "sim/board/board_requests.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_air.h"

namespace {

using json = nlohmann::json;

// Serves the board-control requests for access points and the station, and publishes their changes
// as "wifi" events. Handlers check a request's fields, then act through the nwp_air and
// nwp_station functions. This event number is set once in nwp_board_attach and read by the
// observers on whichever thread made a change, hence the atomic.
std::atomic<unsigned> wifi_kind{0};

json error(const std::string& message) { return board_reply_error(message); }

// Goes through the text form, the one nwp_air.h offers, so replies and events show the same fields
// as the stored set.
json ap_json(const NwpAccessPoint& ap) { return json::parse(nwp_air_ap_to_json(ap)); }

json station_json(const NwpStationInfo& info) {
    json j = {{"state", info.state}, {"started", info.started}, {"rejoin_attempts", info.rejoin_attempts}};
    uint8_t mac[6];
    nwp_get_mac(mac);
    j["mac"] = nwp_mac_text(mac);
    // An idle station has no network to name, so clients must expect "ssid", "bssid" and "channel"
    // to be absent. The MAC address is present in every state.
    if(info.state != "idle") {
        j["ssid"] = info.ssid;
        j["bssid"] = nwp_mac_text(info.bssid);
        j["channel"] = info.channel;
    }
    return j;
}

// Every field of the request must be one of `allowed`, as the endpoint's own requests check it.
bool only(const json& request, std::initializer_list<const char*> allowed, std::string* problem) {
    BoardFields f(request);
    f.only(std::vector<const char*>(allowed));
    if(!f.failed()) return true;
    *problem = f.problem();
    return false;
}

// The access point a request names by "bssid" or by an "ssid" that only one network has.
bool select(const json& request, NwpAccessPoint* ap, std::string* problem) {
    // A "bssid" decides alone: when both are given, "ssid" is not looked at, not even to see
    // whether it fits.
    auto bssid = request.find("bssid");
    if(bssid != request.end()) {
        uint8_t mac[6];
        if(!bssid->is_string() || !nwp_parse_mac(bssid->get<std::string>(), mac)) {
            *problem = "\"bssid\" must be six hexadecimal bytes like 02:11:22:33:44:55";
            return false;
        }
        if(!nwp_air_find_bssid(mac, ap)) {
            *problem = "no access point has BSSID " + bssid->get<std::string>();
            return false;
        }
        return true;
    }
    auto ssid = request.find("ssid");
    if(ssid == request.end() || !ssid->is_string()) {
        *problem = "name the access point by \"ssid\" or \"bssid\"";
        return false;
    }
    std::vector<NwpAccessPoint> found = nwp_air_find_ssid(ssid->get<std::string>());
    if(found.empty()) {
        *problem = "no access point has SSID \"" + ssid->get<std::string>() + "\"";
        return false;
    }
    // Names need not be unique on the air, so an ambiguous one is refused instead of changing or
    // removing whichever comes first.
    if(found.size() > 1) {
        *problem = "several access points have SSID \"" + ssid->get<std::string>() + "\": name one by \"bssid\"";
        return false;
    }
    *ap = found[0];
    return true;
}

json do_list(const json& request, void*) {
    std::string problem;
    if(!only(request, {}, &problem)) return error(problem);
    json list = json::array();
    for(const NwpAccessPoint& ap : nwp_air_list()) list.push_back(ap_json(ap));
    return json{{"ok", true}, {"access_points", list}};
}

json do_add(const json& request, void*) {
    // The envelope fields "cmd" and "id" have to go, because the access-point parser refuses any
    // key it doesn't know. That same refusal replaces the call to only() made by other handlers.
    json fields = request;
    fields.erase("cmd");
    fields.erase("id");
    NwpAccessPoint ap;
    std::string problem;
    if(!nwp_air_ap_from_json(fields.dump(), &ap, &problem) || !nwp_air_add(ap, &problem)) return error(problem);
    // Answers with the parsed record, so the client learns the defaults and the BSSID derived when
    // it gave none.
    return json{{"ok", true}, {"access_point", ap_json(ap)}};
}

json do_remove(const json& request, void*) {
    std::string problem;
    NwpAccessPoint ap;
    if(!only(request, {"ssid", "bssid"}, &problem) || !select(request, &ap, &problem)) return error(problem);
    // select and nwp_air_remove lock the air separately, so another thread may remove the access
    // point between them.
    if(!nwp_air_remove(ap.bssid)) return error("the access point has gone meanwhile");
    return json{{"ok", true}, {"access_point", ap_json(ap)}};
}

// Lays the given fields over the access point's present JSON and parses the result again, so a
// change passes the same checks as a new entry. "ssid" and "bssid" only choose the target. Going
// from open to wpa2 needs a passphrase in the same request, since the merged object has none;
// going to open drops the old one.
json do_set(const json& request, void*) {
    std::string problem;
    NwpAccessPoint ap;
    if(!only(request, {"ssid", "bssid", "on", "passphrase", "signal", "channel", "security"}, &problem) ||
       !select(request, &ap, &problem))
        return error(problem);
    json merged = ap_json(ap);
    for(const char* key : {"on", "passphrase", "signal", "channel", "security"}) {
        auto it = request.find(key);
        if(it != request.end()) merged[key] = *it;
    }
    // An open network keeps no passphrase.
    if(merged.value("security", "") == "open" && !request.contains("passphrase")) merged.erase("passphrase");
    NwpAccessPoint changed;
    // nwp_air_update finds the entry by the BSSID carried over in the merged object, and fails if
    // it has been removed since select.
    if(!nwp_air_ap_from_json(merged.dump(), &changed, &problem) || !nwp_air_update(changed, &problem))
        return error(problem);
    return json{{"ok", true}, {"access_point", ap_json(changed)}};
}

json do_kick(const json& request, void*) {
    std::string problem;
    if(!only(request, {}, &problem)) return error(problem);
    if(!nwp_station_kick()) return error("the station is not joined to a network");
    return json{{"ok", true}};
}

json do_station(const json& request, void*) {
    std::string problem;
    if(!only(request, {}, &problem)) return error(problem);
    return json{{"ok", true}, {"station", station_json(nwp_station_info())}};
}

json do_report(const json& request, void*) {
    BoardFields f(request);
    f.only({"state_code", "reason_code"});
    int64_t state_code = f.integer("state_code", 0, 255, true, 0);
    int64_t reason_code = f.integer("reason_code", 0, 255, true, 0);
    // Tested once after both reads and before either value is used; the bounds of 0 to 255 make
    // the casts to uint8_t lossless.
    if(f.failed()) return error(f.problem());
    if(!nwp_station_report(uint8_t(state_code), uint8_t(reason_code)))
        return error("the firmware has not started the network processor");
    return json{{"ok", true}};
}

// The array's address is also the handle by which nwp_board_detach takes the requests back, so
// both calls must pass this same table.
const BoardRequest kRequests[] = {
    {"ap.list", "the access points on the air", do_list, nullptr},
    {"ap.add", "a new access point: ssid, [security, passphrase, channel, signal (dBm), bssid, on]", do_add, nullptr},
    {"ap.remove", "remove an access point: ssid or bssid", do_remove, nullptr},
    {"ap.set", "change an access point (ssid or bssid): [on, passphrase, signal, channel, security]", do_set, nullptr},
    {"ap.kick", "the access point deauthenticates the station", do_kick, nullptr},
    {"station", "the station: state, network, BSSID, channel, rejoin attempts, MAC address", do_station, nullptr},
    {"station.report", "hand the firmware a module-state report: state_code, reason_code (0-255)", do_report, nullptr},
};

}  // namespace

// The requests come first, as the step that can fail: on false no observer has been set. The event
// number must exist before the observers, which publish with it from their first call.
bool nwp_board_attach(std::string* error) {
    if(!board_control_add_requests(kRequests, sizeof(kRequests) / sizeof(kRequests[0]), error)) return false;
    wifi_kind = board_control_add_event("wifi");
    nwp_air_set_observer([](const char* change, const NwpAccessPoint& ap) {
        board_control_publish(wifi_kind, json{{"event", "ap"}, {"change", change}, {"access_point", ap_json(ap)}});
    });
    nwp_set_station_observer([](const NwpStationInfo& info) {
        board_control_publish(wifi_kind, json{{"event", "station"}, {"station", station_json(info)}});
    });
    return true;
}

// Counterpart of nwp_board_attach: ends the event sources first, then withdraws the requests.
void nwp_board_detach(void) {
    nwp_air_set_observer(nullptr);
    nwp_set_station_observer(nullptr);
    board_control_remove_requests(kRequests);
}
