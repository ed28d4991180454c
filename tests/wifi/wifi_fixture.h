// Wi-Fi tests on the booted firmware: the whole system in virtual time, the host link library
// on the host-link UART, the radio environment of the test and an in-process peer on the LAN.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/link/link.h"
#include "host/link/wifi.h"
#include "sim/nwp/nwp_air.h"
#include "tests/support/fw_system.h"

struct WifiHost {
    std::unique_ptr<hostlink::HostLink> link;
    std::unique_ptr<hostlink::wifi::WifiClient> wifi;
    // WifiData link frames as they arrived, and the frames the station sent onto the LAN.
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> data_frames;
    std::vector<std::vector<uint8_t>> lan_frames;

    std::vector<std::vector<uint8_t>> take_data_frames();
    std::vector<std::vector<uint8_t>> take_lan_frames();
    // Waits (simulated time) until a LAN frame matches.
    bool wait_lan_frame(const std::function<bool(const std::vector<uint8_t>&)>& match, uint32_t timeout_ms,
                        std::vector<uint8_t>* found = nullptr);
    bool wait_data_frames(size_t count, uint32_t timeout_ms);

    // Requests with their answers.
    hostlink::wifi::Response request(const std::vector<uint8_t>& request, uint32_t timeout_ms = 10000);
    hostlink::wifi::Response connect(const std::string& ssid, const std::string& passphrase, uint8_t security,
                                     uint32_t timeout_ms = 20000);
    // The next link report; fails the test when none comes.
    hostlink::wifi::BackendInfo report(uint32_t timeout_ms = 20000);
    // Link reports until one has `state`.
    bool wait_state(uint8_t state, uint32_t timeout_ms);
};

// The air the tests start with: an open, a WPA2 and a WPA3-transition network.
std::vector<NwpAccessPoint> wifi_test_air();

// Boots the system with `air` and runs `body` on the host side once the WifiControl and
// WifiData channels are open on both sides.
FwSystemResult wifi_run(const std::function<void(WifiHost&)>& body, std::vector<NwpAccessPoint> air = wifi_test_air());

// The station's MAC address in these tests.
extern const uint8_t kStationMac[6];
// A peer on the LAN.
extern const uint8_t kPeerMac[6];
