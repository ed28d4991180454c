// The radio environment: the access points on the air, their JSON form and the default set.
#include <string.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "sim/nwp/nwp_internal.h"

namespace {

using json = nlohmann::json;

// Keeps the process's set of access points and converts it to and from JSON. Adds and updates are
// checked first; a change is then made under air_mutex and, after the unlock, reported to the
// observer and next to the station side through station_air_changed. Readers get copies, so no
// reference into the vector outlives the lock. The observer has a mutex of its own, and the two
// are not held together here, so there is no lock order to keep.
std::mutex air_mutex;
std::vector<NwpAccessPoint> air;
std::mutex air_observer_mutex;
std::function<void(const char*, const NwpAccessPoint&)> air_observer;

struct SecurityName {
    sl_wifi_security_t security;
    const char* name;
};

// Read in both directions, by nwp_security_name and nwp_security_from_name, so a name written to
// JSON parses back to the same mode. A mode added here must also be covered by the passphrase
// rules of nwp_air_check and by the error text in ap_from_json.
const SecurityName kSecurityNames[] = {
    {SL_WIFI_OPEN, "open"},
    {SL_WIFI_WPA, "wpa"},
    {SL_WIFI_WPA2, "wpa2"},
    {SL_WIFI_WEP, "wep"},
    {SL_WIFI_WPA_ENTERPRISE, "wpa-enterprise"},
    {SL_WIFI_WPA2_ENTERPRISE, "wpa2-enterprise"},
    {SL_WIFI_WPA_WPA2_MIXED, "wpa-wpa2"},
    {SL_WIFI_WPA3, "wpa3"},
    {SL_WIFI_WPA3_TRANSITION, "wpa3-transition"},
    {SL_WIFI_WPA3_ENTERPRISE, "wpa3-enterprise"},
    {SL_WIFI_WPA3_TRANSITION_ENTERPRISE, "wpa3-transition-enterprise"},
};

// True for an empty text as well; nwp_air_check tests the length before it relies on this.
bool all_hex(const std::string& text) {
    for(char c : text)
        if(!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool is_wpa_family(sl_wifi_security_t s) {
    return s == SL_WIFI_WPA || s == SL_WIFI_WPA2 || s == SL_WIFI_WPA_WPA2_MIXED || s == SL_WIFI_WPA3 ||
           s == SL_WIFI_WPA3_TRANSITION;
}

bool is_enterprise(sl_wifi_security_t s) {
    return s == SL_WIFI_WPA_ENTERPRISE || s == SL_WIFI_WPA2_ENTERPRISE || s == SL_WIFI_WPA3_ENTERPRISE ||
           s == SL_WIFI_WPA3_TRANSITION_ENTERPRISE;
}

// Must be called without air_mutex held. The callback is copied under its own mutex and run after
// the unlock, so an observer may itself call nwp_air_set_observer or nwp_air_list without blocking
// on a mutex its thread already owns.
void notify(const char* change, const NwpAccessPoint& ap) {
    std::function<void(const char*, const NwpAccessPoint&)> copy;
    {
        std::lock_guard<std::mutex> guard(air_observer_mutex);
        copy = air_observer;
    }
    if(copy) copy(change, ap);
}

json ap_to_json(const NwpAccessPoint& ap) {
    json j = {{"ssid", ap.ssid},
              {"bssid", nwp_mac_text(ap.bssid)},
              {"security", nwp_security_name(ap.security)},
              {"channel", ap.channel},
              {"signal", ap.rssi_dbm},
              {"on", ap.on}};
    // An open network has an empty passphrase by nwp_air_check, so the key is left out instead of
    // written as an empty string.
    if(ap.security != SL_WIFI_OPEN) j["passphrase"] = ap.passphrase;
    return j;
}

// Works on a local copy and assigns `*ap` only at the end, so a refused object leaves the caller's
// record untouched. Fields that are absent keep the defaults of NwpAccessPoint; {"ssid":"x"} gives
// an open network on channel 1 at -50 dBm, switched on.
bool ap_from_json(const json& j, NwpAccessPoint* ap, std::string* error) {
    if(!j.is_object()) {
        *error = "an access point is a JSON object";
        return false;
    }
    // Unknown keys are refused, so a misspelt field is reported and does not silently fall back to
    // its default.
    for(auto it = j.begin(); it != j.end(); ++it) {
        static const char* const known[] = {"ssid", "bssid", "security", "passphrase", "channel", "signal", "on"};
        bool ok = false;
        for(const char* k : known) ok = ok || it.key() == k;
        if(!ok) {
            *error = "unknown field \"" + it.key() + "\"";
            return false;
        }
    }
    NwpAccessPoint a;
    auto ssid = j.find("ssid");
    if(ssid == j.end() || !ssid->is_string()) {
        *error = "\"ssid\" must be a string";
        return false;
    }
    a.ssid = ssid->get<std::string>();
    auto security = j.find("security");
    if(security != j.end()) {
        if(!security->is_string() || !nwp_security_from_name(security->get<std::string>(), &a.security)) {
            *error = "\"security\" must be one of open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition, "
                     "wpa-enterprise, wpa2-enterprise, wpa3-enterprise, wpa3-transition-enterprise";
            return false;
        }
    }
    auto passphrase = j.find("passphrase");
    if(passphrase != j.end()) {
        if(!passphrase->is_string()) {
            *error = "\"passphrase\" must be a string";
            return false;
        }
        a.passphrase = passphrase->get<std::string>();
    }
    auto channel = j.find("channel");
    if(channel != j.end()) {
        // The range is tested on the 64-bit value, before the narrowing: 300 cast to uint8_t would
        // become 44, and 257 would become 1 and pass as a valid channel. A number written as 6.0
        // is a floating-point value to the parser and is refused.
        if(!channel->is_number_integer() || channel->get<int64_t>() < 1 || channel->get<int64_t>() > 14) {
            *error = "\"channel\" must be a whole number from 1 to 14";
            return false;
        }
        a.channel = uint8_t(channel->get<int64_t>());
    }
    auto signal = j.find("signal");
    if(signal != j.end()) {
        if(!signal->is_number_integer() || signal->get<int64_t>() < -100 || signal->get<int64_t>() > -1) {
            *error = "\"signal\" must be a whole number of dBm from -100 to -1";
            return false;
        }
        a.rssi_dbm = int(signal->get<int64_t>());
    }
    auto on = j.find("on");
    if(on != j.end()) {
        if(!on->is_boolean()) {
            *error = "\"on\" must be true or false";
            return false;
        }
        a.on = on->get<bool>();
    }
    auto bssid = j.find("bssid");
    if(bssid != j.end()) {
        if(!bssid->is_string() || !nwp_parse_mac(bssid->get<std::string>(), a.bssid)) {
            *error = "\"bssid\" must be six hexadecimal bytes like 02:11:22:33:44:55";
            return false;
        }
    } else {
        // Depends on the SSID alone, so two entries of one name that both omit "bssid" get the
        // same address, and the second is refused as a duplicate when added or parsed as part of a
        // set.
        nwp_air_bssid_for(a.ssid, a.bssid);
    }
    // Covers what single fields can't show: the SSID's length, the unicast bit, and whether the
    // passphrase fits the security mode. It runs after all fields are read, so a passphrase given
    // without "security" is refused, the mode then being open.
    if(!nwp_air_check(a, error)) return false;
    *ap = a;
    return true;
}

// The caller holds air_mutex, and the index is valid only until it lets go, since a removal shifts
// the later entries. Returns -1 when no entry has the BSSID.
int index_of_locked(const uint8_t bssid[6]) {
    for(size_t i = 0; i < air.size(); i++)
        if(memcmp(air[i].bssid, bssid, 6) == 0) return int(i);
    return -1;
}

}  // namespace

const char* nwp_security_name(sl_wifi_security_t security) {
    for(const SecurityName& s : kSecurityNames)
        if(s.security == security) return s.name;
    return "unknown";
}

// The match is exact and case-sensitive: "wpa2" is found, "WPA2" is not. `*security` is written
// only on success.
bool nwp_security_from_name(const std::string& name, sl_wifi_security_t* security) {
    for(const SecurityName& s : kSecurityNames) {
        if(name == s.name) {
            *security = s.security;
            return true;
        }
    }
    return false;
}

bool nwp_air_check(const NwpAccessPoint& ap, std::string* error) {
    // The limit counts bytes, not characters, so a name with multi-byte UTF-8 letters reaches it
    // sooner.
    if(ap.ssid.empty() || ap.ssid.size() > 32) {
        *error = "the SSID must have 1 to 32 bytes";
        return false;
    }
    if(ap.channel < 1 || ap.channel > 14) {
        *error = "the channel must be from 1 to 14";
        return false;
    }
    if(ap.rssi_dbm < -100 || ap.rssi_dbm > -1) {
        *error = "the signal must be from -100 to -1 dBm";
        return false;
    }
    // Bit 0 of the first octet marks a group address: 01:... is refused, 02:... passes.
    if(ap.bssid[0] & 1) {
        *error = "a BSSID is a unicast address";
        return false;
    }
    const std::string& p = ap.passphrase;
    if(ap.security == SL_WIFI_OPEN) {
        if(!p.empty()) {
            *error = "an open network has no passphrase";
            return false;
        }
    } else if(ap.security == SL_WIFI_WEP) {
        // Lengths 5 and 13 take any characters, 10 and 26 only hexadecimal digits: "abcde12345"
        // passes, while "hello12345" has the right length but fails on its letters.
        if(!(p.size() == 5 || p.size() == 13 || ((p.size() == 10 || p.size() == 26) && all_hex(p)))) {
            *error = "a WEP key has 5 or 13 characters, or 10 or 26 hexadecimal digits";
            return false;
        }
    } else if(is_wpa_family(ap.security) || is_enterprise(ap.security)) {
        // Personal and enterprise modes share this rule. A text of 63 characters may hold
        // anything, one of 64 must be all hexadecimal digits.
        if(!((p.size() >= 8 && p.size() <= 63) || (p.size() == 64 && all_hex(p)))) {
            *error = "a WPA passphrase has 8 to 63 characters, or 64 hexadecimal digits";
            return false;
        }
    }
    return true;
}

void nwp_air_bssid_for(const std::string& ssid, uint8_t bssid[6]) {
    // FNV-1a over the name: the same network keeps its BSSID from run to run.
    uint64_t hash = 1469598103934665603ull;
    for(unsigned char c : ssid) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Takes the low six bytes of the hash, lowest byte first; the upper two are dropped.
    for(int i = 0; i < 6; i++) bssid[i] = uint8_t(hash >> (8 * i));
    // Clears the two lowest bits, then sets bit 1: the address becomes unicast and locally
    // administered, as nwp_air_check needs. A first byte of 0xFF turns into 0xFE, 0x01 into 0x02.
    bssid[0] = uint8_t((bssid[0] & 0xFC) | 0x02);
}

std::string nwp_air_ap_to_json(const NwpAccessPoint& ap) { return ap_to_json(ap).dump(); }

bool nwp_air_ap_from_json(const std::string& text, NwpAccessPoint* ap, std::string* error) {
    // With exceptions switched off, malformed text yields a discarded value, which is tested next.
    // Valid JSON that is no object gets past here and is refused by ap_from_json.
    json j = json::parse(text, nullptr, false);
    if(j.is_discarded()) {
        *error = "not a JSON object";
        return false;
    }
    return ap_from_json(j, ap, error);
}

std::string nwp_air_to_json(const std::vector<NwpAccessPoint>& aps) {
    // Starts as an explicit array so that an empty set is written as [] and not as null, which
    // nwp_air_from_json would refuse.
    json list = json::array();
    for(const NwpAccessPoint& ap : aps) list.push_back(ap_to_json(ap));
    return json{{"access_points", list}}.dump(2) + "\n";
}

// All or nothing: `*aps` is replaced only after the last entry has passed. An empty list is valid
// and gives an empty set.
bool nwp_air_from_json(const std::string& text, std::vector<NwpAccessPoint>* aps, std::string* error) {
    json j = json::parse(text, nullptr, false);
    if(j.is_discarded() || !j.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    auto list = j.find("access_points");
    if(list == j.end() || !list->is_array()) {
        *error = "missing list \"access_points\"";
        return false;
    }
    std::vector<NwpAccessPoint> out;
    for(size_t i = 0; i < list->size(); i++) {
        NwpAccessPoint ap;
        // The inner message gets the entry's position in front, counted from 1: a bad first entry
        // reads "access point 1: ...".
        std::string problem;
        if(!ap_from_json((*list)[i], &ap, &problem)) {
            *error = "access point " + std::to_string(i + 1) + ": " + problem;
            return false;
        }
        // Compares with the entries accepted so far, so the later one of a duplicate pair is
        // reported. Derived BSSIDs take part like given ones.
        for(const NwpAccessPoint& other : out) {
            if(memcmp(other.bssid, ap.bssid, 6) == 0) {
                *error = "access point " + std::to_string(i + 1) + ": BSSID " + nwp_mac_text(ap.bssid) +
                         " is taken by \"" + other.ssid + "\"";
                return false;
            }
        }
        out.push_back(ap);
    }
    *aps = out;
    return true;
}

std::vector<NwpAccessPoint> nwp_air_default_set(void) {
    std::vector<NwpAccessPoint> set;
    auto add = [&](const char* ssid, sl_wifi_security_t security, const char* passphrase, int rssi, uint8_t channel) {
        NwpAccessPoint ap;
        ap.ssid = ssid;
        ap.security = security;
        ap.passphrase = passphrase;
        ap.rssi_dbm = rssi;
        ap.channel = channel;
        nwp_air_bssid_for(ap.ssid, ap.bssid);
        set.push_back(ap);
    };
    add("ZorbelGuest", SL_WIFI_OPEN, "", -48, 1);
    add("ZorbelHome", SL_WIFI_WPA2, "desk-light-home", -41, 6);
    add("ZorbelLab", SL_WIFI_WPA3_TRANSITION, "desk-light-lab", -63, 11);
    add("Neighbour", SL_WIFI_WPA_WPA2_MIXED, "not-your-network", -82, 3);
    return set;
}

// Takes the list as it is, without the field and duplicate checks of nwp_air_add, so the caller
// passes a set that already keeps those rules. An access point in both the old and the new set is
// reported as removed and then as added.
void nwp_air_set_all(const std::vector<NwpAccessPoint>& aps) {
    std::vector<NwpAccessPoint> before;
    {
        std::lock_guard<std::mutex> guard(air_mutex);
        before = air;
        air = aps;
    }
    for(const NwpAccessPoint& ap : before) notify("removed", ap);
    for(const NwpAccessPoint& ap : aps) notify("added", ap);
    // The arguments are the access point before and after the change; both are null here because
    // no single one stands for a whole new set.
    nwp::station_air_changed(nullptr, nullptr);
}

std::vector<NwpAccessPoint> nwp_air_list(void) {
    std::lock_guard<std::mutex> guard(air_mutex);
    return air;
}

bool nwp_air_add(const NwpAccessPoint& ap, std::string* error) {
    if(!nwp_air_check(ap, error)) return false;
    {
        std::lock_guard<std::mutex> guard(air_mutex);
        // The search and the insertion share one lock, so two threads adding the same BSSID can't
        // both find it free.
        if(index_of_locked(ap.bssid) >= 0) {
            *error = "BSSID " + nwp_mac_text(ap.bssid) + " is taken";
            return false;
        }
        air.push_back(ap);
    }
    notify("added", ap);
    nwp::station_air_changed(nullptr, &ap);
    return true;
}

bool nwp_air_remove(const uint8_t bssid[6]) {
    NwpAccessPoint removed;
    {
        std::lock_guard<std::mutex> guard(air_mutex);
        int i = index_of_locked(bssid);
        if(i < 0) return false;
        // Copied before the erase, because the observer and the station side still need the access
        // point as it was.
        removed = air[size_t(i)];
        air.erase(air.begin() + i);
    }
    notify("removed", removed);
    nwp::station_air_changed(&removed, nullptr);
    return true;
}

// The BSSID is the key, so it can't be changed this way; that takes a removal and an addition. The
// entry keeps its place in the list, and all its other fields are replaced.
bool nwp_air_update(const NwpAccessPoint& ap, std::string* error) {
    if(!nwp_air_check(ap, error)) return false;
    NwpAccessPoint before;
    {
        std::lock_guard<std::mutex> guard(air_mutex);
        int i = index_of_locked(ap.bssid);
        if(i < 0) {
            *error = "no access point has BSSID " + nwp_mac_text(ap.bssid);
            return false;
        }
        before = air[size_t(i)];
        air[size_t(i)] = ap;
    }
    notify("changed", ap);
    // Gets both versions, so the station side can compare what changed.
    nwp::station_air_changed(&before, &ap);
    return true;
}

// Matches the name byte for byte and includes access points that are switched off; callers look at
// `on` themselves.
std::vector<NwpAccessPoint> nwp_air_find_ssid(const std::string& ssid) {
    std::vector<NwpAccessPoint> found;
    std::lock_guard<std::mutex> guard(air_mutex);
    for(const NwpAccessPoint& ap : air)
        if(ap.ssid == ssid) found.push_back(ap);
    return found;
}

// Hands out a copy; `*ap` stays unchanged when nothing is found.
bool nwp_air_find_bssid(const uint8_t bssid[6], NwpAccessPoint* ap) {
    std::lock_guard<std::mutex> guard(air_mutex);
    int i = index_of_locked(bssid);
    if(i < 0) return false;
    *ap = air[size_t(i)];
    return true;
}

// Replaces the earlier observer; an empty function ends the notifications, as notify tests for it.
void nwp_air_set_observer(std::function<void(const char* change, const NwpAccessPoint& ap)> observer) {
    std::lock_guard<std::mutex> guard(air_observer_mutex);
    air_observer = std::move(observer);
}
