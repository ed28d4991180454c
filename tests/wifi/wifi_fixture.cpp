/*
 * Boots the simulated firmware around a test body and hands that body a host-side link to it.
 * wifi_run sets the radio environment and the station's MAC, installs the LAN observer, then
 * starts the system and lets run_host_side open the channels before the body runs. Callbacks
 * append frames to the two vectors of WifiHost while the test reads them, so both sides take its
 * mutex. The waiting methods poll in simulated time. The client and the link go before the kernel
 * run ends, the observer after it.
 */
#include "tests/wifi/wifi_fixture.h"

#include <gtest/gtest.h>

#include "sim/host_link/sim_platform.h"
#include "sim/kernel/host_kernel.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_lan.h"
#include "version_info.h"

const uint8_t kStationMac[6] = {0x02, 0x5a, 0x52, 0x42, 0x00, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

// The networks are added from the strongest signal to the weakest, and the scan test expects its
// results in this same order.
std::vector<NwpAccessPoint> wifi_test_air() {
    std::vector<NwpAccessPoint> air;
    auto add = [&](const char* ssid, sl_wifi_security_t security, const char* passphrase, int rssi, uint8_t channel) {
        NwpAccessPoint ap;
        ap.ssid = ssid;
        ap.security = security;
        ap.passphrase = passphrase;
        ap.rssi_dbm = rssi;
        ap.channel = channel;
        nwp_air_bssid_for(ap.ssid, ap.bssid);
        air.push_back(ap);
    };
    add("TestOpen", SL_WIFI_OPEN, "", -40, 1);
    add("TestHome", SL_WIFI_WPA2, "home-passphrase", -55, 6);
    add("TestLab", SL_WIFI_WPA3_TRANSITION, "lab-passphrase", -70, 11);
    return air;
}

std::vector<std::vector<uint8_t>> WifiHost::take_data_frames() {
    std::lock_guard<std::mutex> guard(mutex);
    // The move leaves the member empty, so a later call returns just the frames that came in
    // between. The guard is released after the result has been built.
    return std::move(data_frames);
}

std::vector<std::vector<uint8_t>> WifiHost::take_lan_frames() {
    std::lock_guard<std::mutex> guard(mutex);
    return std::move(lan_frames);
}

// Looks at every frame kept since the last take_lan_frames, so an old frame can match too, and a
// match stays in the list. The predicate runs with the mutex held and must not call the take
// methods.
bool WifiHost::wait_lan_frame(const std::function<bool(const std::vector<uint8_t>&)>& match, uint32_t timeout_ms,
                              std::vector<uint8_t>* found) {
    uint32_t start = hk_tick_count();
    for(;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            for(const auto& f : lan_frames) {
                if(match(f)) {
                    if(found) *found = f;
                    return true;
                }
            }
        }
        // The check comes after a look at the frames, so a timeout of 0 still looks once. Unsigned
        // subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
        // ticks.
        if(hk_tick_count() - start >= timeout_ms) return false;
        hk_task_delay(1);
    }
}

bool WifiHost::wait_data_frames(size_t count, uint32_t timeout_ms) {
    uint32_t start = hk_tick_count();
    for(;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if(data_frames.size() >= count) return true;
        }
        if(hk_tick_count() - start >= timeout_ms) return false;
        hk_task_delay(1);
    }
}

hostlink::wifi::Response WifiHost::request(const std::vector<uint8_t>& bytes, uint32_t timeout_ms) {
    hostlink::wifi::Response response;
    // A missing answer fails the test without ending it, and the caller goes on with a default
    // Response. The message reads the first byte, so the request must not be empty.
    EXPECT_TRUE(wifi->request(bytes, &response, timeout_ms)) << "no answer to request type " << int(bytes[0]);
    return response;
}

hostlink::wifi::Response WifiHost::connect(const std::string& ssid, const std::string& passphrase, uint8_t security,
                                           uint32_t timeout_ms) {
    return request(hostlink::wifi::make_connect_request(ssid, passphrase, security), timeout_ms);
}

hostlink::wifi::BackendInfo WifiHost::report(uint32_t timeout_ms) {
    hostlink::wifi::BackendInfo info;
    EXPECT_TRUE(wifi->next_report(&info, timeout_ms)) << "no link report";
    return info;
}

bool WifiHost::wait_state(uint8_t state, uint32_t timeout_ms) {
    uint32_t start = hk_tick_count();
    for(;;) {
        uint32_t elapsed = hk_tick_count() - start;
        // One deadline covers all the reports read here; those with another state are consumed.
        // Leaving at this point also keeps timeout_ms - elapsed below from wrapping.
        if(elapsed >= timeout_ms) return false;
        hostlink::wifi::BackendInfo info;
        if(wifi->next_report(&info, timeout_ms - elapsed) && info.state == state) return true;
    }
}

namespace {

// A function of its own because a failed ASSERT returns from the function it stands in: wifi_run
// still gets to its cleanup.
void run_host_side(WifiHost& host, const std::function<void(WifiHost&)>& body) {
    hostlink::LinkOptions options;
    options.version = ZORBEL_VERSION_LINK;
    host.link = std::make_unique<hostlink::HostLink>(hostlink::sim_platform(), hostlink::sim_transport(ChipUartUsart0),
                                                     options);
    ASSERT_TRUE(host.link->connect()) << host.link->error_message();
    host.wifi = std::make_unique<hostlink::wifi::WifiClient>(*host.link);
    ASSERT_TRUE(host.wifi->open(5000));
    ASSERT_TRUE(host.link->open_channel(hostlink::ChannelWifiData, [&host](const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> guard(host.mutex);
        host.data_frames.emplace_back(data, data + size);
    }));
    ASSERT_TRUE(host.link->wait_device_ready(hostlink::ChannelWifiData, 5000));
    // The service announces its channels before it starts the network processor: an answered
    // Init (which changes nothing) says it is serving, however long the rest of the boot takes.
    hostlink::wifi::Response init;
    ASSERT_TRUE(host.wifi->request(hostlink::wifi::make_request(hostlink::wifi::RequestInit), &init, 10000));
    body(host);
}

}  // namespace

FwSystemResult wifi_run(const std::function<void(WifiHost&)>& body, std::vector<NwpAccessPoint> air) {
    nwp_air_set_all(air);
    nwp_set_mac(kStationMac);
    WifiHost host;
    nwp_lan_set_observer([&host](const uint8_t* frame, size_t size) {
        std::lock_guard<std::mutex> guard(host.mutex);
        host.lan_frames.emplace_back(frame, frame + size);
    });
    FwSystemResult result = fw_system_run([&] {
        // The host side's objects belong to this run of the kernel: they go before it ends, also
        // when an assertion ends the body early.
        run_host_side(host, body);
        // The client was built on the link, so it goes first.
        host.wifi.reset();
        if(host.link) host.link->close();
        host.link.reset();
    });
    // The observer refers to the local host and must not outlive it.
    nwp_lan_set_observer(nullptr);
    return result;
}
