// The network processor stand-in: the chip's second processor, which runs the Wi-Fi (and BLE)
// radio firmware, and the SDK through which the application core reaches it (the headers under
// include/). This header is the simulation's control of it, for the program and the tests.
//
// The network processor keeps no memory across power cycles except what lives in the state
// folder (its station MAC address). The radio environment (sim/nwp/nwp_air.h) and the LAN
// behind the access points (sim/nwp/nwp_lan.h) belong to the world around the device and stay.
//
// Threads: the SDK's threads are host-kernel tasks (network manager at priority 11, command
// engine at 26, asynchronous receive-event thread at 27), created when the firmware starts the
// network processor. The stand-in's own bookkeeping lives in the host's allocator.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

// The interrupt line on which the network processor's Wi-Fi side signals the application core
// (and its BLE side, sim/nwp/ble, on the same line and the same event thread).
#define NWP_IRQN 75
#define NWP_IRQ_PRIORITY 7u

// Priorities of the SDK's threads.
#define NWP_THREAD_PRIORITY_NETWORK_MANAGER 11u
#define NWP_THREAD_PRIORITY_COMMAND_ENGINE 26u
#define NWP_THREAD_PRIORITY_EVENTS 27u

// Opens the network processor's surroundings for the program: the station MAC address of the
// state folder (generated once, locally administered and unicast, kept in STATE/nwp-mac), the
// radio environment (`air_file`, or STATE/air.json, written with the default set when missing)
// and the LAN (`lan`: "unix:PATH", "tap:NAME", or empty for unix:STATE/lan.sock). Returns false
// with a message when one of them cannot be set up (`*in_use`, may be null: because another
// program uses the LAN's socket path). Before the first power-on.
bool nwp_open(const std::string& state_dir, const std::string& air_file, const std::string& lan, std::string* error,
              bool* in_use = nullptr);
// Detaches the LAN. After the last power-off.
void nwp_close(void);

// Before each boot, while no firmware runs (after hk_init): the network processor is reset
// (not started, no profiles, credentials, callbacks or stored scan results, the station not
// joined).
void nwp_power_on_reset(void);

// The station MAC address (the state folder's, or 02:5a:52:42:00:01 without one).
void nwp_get_mac(uint8_t mac[6]);
void nwp_set_mac(const uint8_t mac[6]);
// "02:5a:52:42:00:01".
std::string nwp_mac_text(const uint8_t mac[6]);
bool nwp_parse_mac(const std::string& text, uint8_t mac[6]);

// The station as the network processor sees it.
struct NwpStationInfo {
    std::string state;  // "idle", "joining", "associated", "rejoining"
    std::string ssid;
    uint8_t bssid[6] = {};
    uint8_t channel = 0;
    uint32_t rejoin_attempts = 0;
    bool started = false;  // the firmware has started the network processor in this boot
};
NwpStationInfo nwp_station_info(void);
// The access point deauthenticates the station (false when it is not joined).
bool nwp_station_kick(void);
// Hands the firmware a module-state report as the network processor would send one.
bool nwp_station_report(uint8_t state_code, uint8_t reason_code);
// Called (no lock held, on whichever thread changed it) whenever the station's state changes.
void nwp_set_station_observer(std::function<void(const NwpStationInfo& info)> observer);
