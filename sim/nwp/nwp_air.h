// The radio environment around the device: access points with name (SSID), BSSID, security
// mode, passphrase, signal, channel and on/off. All of them bridge the same LAN (nwp_lan.h).
//
// One set per process; it survives power cycles of the co-processor. Every function may be
// called from any host thread (not from firmware); changes take effect on the air at once: a
// station joined to an access point that is switched off loses it after the beacons it may
// miss, one that is kicked (or whose passphrase changes) is deauthenticated at once.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "sl_wifi_constants.h"

struct NwpAccessPoint {
    std::string ssid;             // 1 to 32 bytes
    uint8_t bssid[6] = {};
    sl_wifi_security_t security = SL_WIFI_OPEN;
    std::string passphrase;       // WPA modes: 8 to 63 characters or 64 hex digits; WEP: 5, 13, 10 or 26 hex
    int rssi_dbm = -50;           // -100 to -1
    uint8_t channel = 1;          // 1 to 14
    bool on = true;
};

// The security mode's name in files and requests ("open", "wpa2", "wpa-wpa2", "wpa3-transition", ...).
const char* nwp_security_name(sl_wifi_security_t security);
bool nwp_security_from_name(const std::string& name, sl_wifi_security_t* security);

// Checks one access point's fields; false with the problem in `*error`.
bool nwp_air_check(const NwpAccessPoint& ap, std::string* error);
// A BSSID made from the SSID (locally administered, unicast), for access points given without one.
void nwp_air_bssid_for(const std::string& ssid, uint8_t bssid[6]);

// The set as JSON text ({"access_points":[...]}) and back. Parsing checks every entry and
// refuses duplicate BSSIDs; false with the problem in `*error`.
std::string nwp_air_to_json(const std::vector<NwpAccessPoint>& aps);
bool nwp_air_from_json(const std::string& text, std::vector<NwpAccessPoint>* aps, std::string* error);
// One access point as a JSON object's text, and back (the fields of the set's entries).
std::string nwp_air_ap_to_json(const NwpAccessPoint& ap);
bool nwp_air_ap_from_json(const std::string& text, NwpAccessPoint* ap, std::string* error);
// The set a fresh state folder starts with: an open, a WPA2, a WPA3-transition and a mixed network.
std::vector<NwpAccessPoint> nwp_air_default_set(void);

// Replaces the whole set.
void nwp_air_set_all(const std::vector<NwpAccessPoint>& aps);
std::vector<NwpAccessPoint> nwp_air_list(void);
// Adds an access point (false when its BSSID is taken or a field is bad).
bool nwp_air_add(const NwpAccessPoint& ap, std::string* error);
// Removes the access point with that BSSID; false when none has it.
bool nwp_air_remove(const uint8_t bssid[6]);
// Replaces the access point with the same BSSID; false when none has it or a field is bad.
bool nwp_air_update(const NwpAccessPoint& ap, std::string* error);
// The access point(s) of a name.
std::vector<NwpAccessPoint> nwp_air_find_ssid(const std::string& ssid);
bool nwp_air_find_bssid(const uint8_t bssid[6], NwpAccessPoint* ap);

// Called (on the changing thread, no lock held) after every change: "added", "removed" or
// "changed", with the access point as it is now (as it was, for "removed"). One observer.
void nwp_air_set_observer(std::function<void(const char* change, const NwpAccessPoint& ap)> observer);
