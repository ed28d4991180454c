// The Wi-Fi service on the booted firmware: requests and their answers, link reports, the
// module-state reports of the network processor from each state, and input outside the protocol.
#include <gtest/gtest.h>

#include <string.h>

#include "sim/kernel/host_kernel.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_air.h"
#include "tests/wifi/wifi_fixture.h"

namespace {

using namespace hostlink::wifi;

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t count_of(const std::string& log, const std::string& text) {
    size_t n = 0;
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

// Changes a copy of the access point's record and writes it back, so its other settings stay. The
// SSID must exist, since at(0) throws on an empty result. A failed update ends this helper but not
// the test that called it.
void set_on(const std::string& ssid, bool on) {
    NwpAccessPoint ap = nwp_air_find_ssid(ssid).at(0);
    ap.on = on;
    std::string error;
    ASSERT_TRUE(nwp_air_update(ap, &error)) << error;
}

TEST(WifiSystem, InitScanConnectDisconnect) {
    FwSystemResult result = wifi_run([](WifiHost& host) {
        // The fixture has already sent one Init before the body starts, so this one also shows
        // that the request can be repeated.
        Response init = host.request(make_request(RequestInit));
        EXPECT_EQ(init.type, RequestInit);
        EXPECT_EQ(init.status, StatusOk);
        EXPECT_EQ(memcmp(init.hw_address, kStationMac, 6), 0);

        uint32_t before = hk_tick_count();
        Response scan = host.request(make_request(RequestScan));
        // The scan takes simulated time: every 2.4 GHz channel is visited.
        EXPECT_GE(hk_tick_count() - before, 1000u);
        EXPECT_EQ(scan.type, RequestScan);
        EXPECT_EQ(scan.status, StatusOk);
        // An answer holds a 4-byte head and room for 28 records of 36 bytes, 1008 in all. With
        // three networks the records end at byte 4 + 108 = 112, and the loop below checks the
        // rest. Stopping on a wrong count keeps the indexing below within the records.
        ASSERT_EQ(scan.scan_count, 3);
        EXPECT_EQ(scan.networks[0].ssid, "TestOpen");
        EXPECT_EQ(scan.networks[0].security, SecurityOpen);
        // A scan record carries the signal strength without its sign: -40 dBm arrives as 40. The
        // link reports further down keep the sign, as in -55.
        EXPECT_EQ(scan.networks[0].rssi, 40);
        EXPECT_EQ(scan.networks[1].ssid, "TestHome");
        EXPECT_EQ(scan.networks[1].security, SecurityWpa2);
        EXPECT_EQ(scan.networks[2].ssid, "TestLab");
        EXPECT_EQ(scan.networks[2].security, SecurityWpa3Transition);
        // Unused records stay zero.
        for(size_t i = 4 + 3 * 36; i < 4 + 1008; i++) ASSERT_EQ(scan.raw[i], 0) << "byte " << i;

        Response connect = host.connect("TestHome", "home-passphrase", SecurityWpa2);
        EXPECT_EQ(connect.type, RequestConnect);
        EXPECT_EQ(connect.status, StatusOk);
        BackendInfo info = host.report();
        EXPECT_EQ(info.state, BackendConnected);
        // The simulated air is asked for the BSSID, so the expected value is the one the access
        // point really uses.
        NwpAccessPoint ap = nwp_air_find_ssid("TestHome").at(0);
        EXPECT_EQ(memcmp(info.bssid, ap.bssid, 6), 0);
        EXPECT_EQ(info.rssi, -55);
        EXPECT_EQ(info.channel, 6);
        // The next report follows 15 s later.
        before = hk_tick_count();
        info = host.report();
        EXPECT_EQ(info.state, BackendConnected);
        // The tolerance of 50 ticks leaves room for the report's way through the service and the
        // link.
        EXPECT_NEAR(double(hk_tick_count() - before), 15000.0, 50.0);

        Response disconnect = host.request(make_request(RequestDisconnect));
        EXPECT_EQ(disconnect.status, StatusOk);
        // The disassociation report stops the reports with one last one.
        info = host.report();
        EXPECT_EQ(info.state, BackendDisconnected);
        // A fresh BackendInfo supplies the BSSID that a report without a connection has to carry.
        BackendInfo zero;
        EXPECT_EQ(memcmp(info.bssid, zero.bssid, 6), 0);
        EXPECT_EQ(info.rssi, 0);
        EXPECT_EQ(info.channel, 0);
        // The wait is longer than the 15 s between reports, so silence here shows that the
        // periodic reports have stopped and are not just late.
        EXPECT_FALSE(host.wifi->next_report(&info, 20000));
    });
    EXPECT_FALSE(result.crashed) << result.log;
    // Duplicate address detection saw its own probe come back from the access point, dropped it
    // and found the address valid.
    EXPECT_NE(result.log.find("[WifiNet] \e[0mDropping packet"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("IPv6 address is valid"), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("Duplicate IPv6 address"), std::string::npos) << result.log;
    // The address follows from kStationMac by the modified EUI-64 rule: the 0x02 bit of the first
    // byte is flipped and FF FE goes into the middle. 02:5a:52:42:00:01 becomes 00 5A 52 FF FE 42
    // 00 01, printed as 5A:52FF:FE42:1. A change to the MAC has to be carried over to this line.
    EXPECT_NE(result.log.find("IPv6 link-local addr: FE80::5A:52FF:FE42:1"), std::string::npos) << result.log;
}

// Each case boots a system of its own, so its log and its elapsed time belong to one Connect
// request alone. The time must be at least 3 * 250 = 750 ms, which shows that the answer comes
// after the last attempt and not after the first failure.
TEST(WifiSystem, FailedJoinsAnswerWithTheirStatusAfterThreeAttempts) {
    struct Case {
        const char* ssid;
        const char* passphrase;
        uint8_t security;
        uint8_t status;
        const char* line;
    };
    // The number at the end of each line is the network processor's status in hexadecimal without
    // a prefix: 10008 is 0x10008, which the service's decoding turns into an authentication
    // failure, and 10003 is 0x10003, access point not found.
    const Case cases[] = {
        {"TestHome", "wrong-passphrase", SecurityWpa2, StatusAuthenticationFailed, "Failed to bring Wifi interface UP: 10008"},
        {"Nowhere", "whatever-passphrase", SecurityWpa2, StatusAccessPointNotFound, "Failed to bring Wifi interface UP: 10003"},
        // A network that is not open refuses a station that joins without security.
        {"TestHome", "", SecurityOpen, StatusAccessPointNotFound, "Failed to bring Wifi interface UP: 10003"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.ssid);
        uint32_t elapsed = 0;
        FwSystemResult result = wifi_run([&](WifiHost& host) {
            uint32_t before = hk_tick_count();
            Response r = host.connect(c.ssid, c.passphrase, c.security);
            elapsed = hk_tick_count() - before;
            EXPECT_EQ(r.status, c.status);
        });
        EXPECT_FALSE(result.crashed) << result.log;
        EXPECT_NE(result.log.find(c.line), std::string::npos) << result.log;
        // Three attempts, each followed by 250 ms.
        EXPECT_GE(elapsed, 750u);
        // The line is logged once for the request although three attempts follow, so the retries
        // happen inside the handling of one Connect.
        EXPECT_EQ(count_of(result.log, "[D][Wifi] \e[0mConnect"), 1u);
    }
}

// Runs three joins on one boot, so each starts from the state the last one left. TestLab is a
// WPA3-transition network and is joined here with WPA2, which such a network also accepts.
TEST(WifiSystem, OpenAndTransitionNetworksJoin) {
    FwSystemResult result = wifi_run([](WifiHost& host) {
        EXPECT_EQ(host.connect("TestOpen", "", SecurityOpen).status, StatusOk);
        // Connecting again while connected moves to the other network.
        EXPECT_EQ(host.connect("TestLab", "lab-passphrase", SecurityWpa2).status, StatusOk);
        // Asks the simulated network processor itself, as the answer's status alone would not tell
        // which network the station is on.
        EXPECT_EQ(nwp_station_info().ssid, "TestLab");
        // A join that fails leaves the station on the network it had.
        EXPECT_EQ(host.connect("TestHome", "wrong-passphrase", SecurityWpa2).status, StatusAuthenticationFailed);
        EXPECT_EQ(nwp_station_info().state, "associated");
        EXPECT_EQ(nwp_station_info().ssid, "TestLab");
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

TEST(WifiSystem, AccessPointSwitchedOffAndOnAgain) {
    FwSystemResult result = wifi_run([](WifiHost& host) {
        ASSERT_EQ(host.connect("TestHome", "home-passphrase", SecurityWpa2).status, StatusOk);
        ASSERT_EQ(host.report().state, BackendConnected);
        // Taken before the switch-off, so the measured time covers the whole run of missed
        // beacons. At about 100 ms a beacon, 40 of them make the 4000 checked below.
        uint32_t off_at = hk_tick_count();
        set_on("TestHome", false);
        // 40 missed beacons later the network counts as lost.
        ASSERT_TRUE(host.wait_state(BackendReconnecting, 10000));
        EXPECT_GE(hk_tick_count() - off_at, 4000u);
        // While it stays off the station keeps trying every 5 s.
        hk_task_delay(12000);
        // With a try every 5 s, 12 s have room for two, at about 5 s and 10 s.
        EXPECT_GE(nwp_station_info().rejoin_attempts, 2u);
        set_on("TestHome", true);
        // The limit is twice the retry interval, so the next try after the switch-on falls well
        // within it.
        ASSERT_TRUE(host.wait_state(BackendConnected, 10000));
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("No response from AP, current state: 2"), std::string::npos) << result.log;
    // Up after the join, down on the loss, up again after the re-association.
    EXPECT_EQ(count_of(result.log, "IPv6 link-local addr: FE80::"), 2u) << result.log;
}

// The station loses its network and finds it again with another passphrase. That must end in a
// disconnect, since further tries with the stored passphrase could not succeed.
TEST(WifiSystem, PassphraseChangedWhileReconnecting) {
    FwSystemResult result = wifi_run([](WifiHost& host) {
        ASSERT_EQ(host.connect("TestHome", "home-passphrase", SecurityWpa2).status, StatusOk);
        set_on("TestHome", false);
        ASSERT_TRUE(host.wait_state(BackendReconnecting, 10000));
        // The new passphrase and the switch-on go in with one update. With two, the station could
        // rejoin with the old passphrase in between.
        NwpAccessPoint ap = nwp_air_find_ssid("TestHome").at(0);
        ap.passphrase = "a-new-passphrase";
        ap.on = true;
        std::string error;
        ASSERT_TRUE(nwp_air_update(ap, &error)) << error;
        ASSERT_TRUE(host.wait_state(BackendDisconnected, 15000));
        // The report can reach the host before the network processor has finished leaving the
        // network, so its own state is read a little later.
        hk_task_delay(100);
        EXPECT_EQ(nwp_station_info().state, "idle");
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("AP credentials were changed, disconnecting"), std::string::npos) << result.log;
}

// Each row of the module-state tables, from the state it names: the report comes from outside
// as the network processor would send it.
TEST(WifiSystem, ModuleStateReportsFromEachState) {
    // One injected report: the state it starts from, the code and reason sent, the state expected
    // afterwards and the text the log must contain.
    struct Row {
        uint8_t from;
        uint8_t code;
        uint8_t reason;
        uint8_t to;
        const char* line;  // null: no line at warning level or above
    };
    // The state number in a log line is the one after the change: 0 is disconnected, 1 connected
    // and 2 reconnecting. So 0x90 reason 1 from connected logs 2, and reason 3 from reconnecting
    // logs 0. A code the service has no entry for, such as 0x90 reason 9, counts as a lost
    // connection when it comes while connected. The last row must behave as 0x90 reason 1, so the
    // low digit of its code is ignored as well.
    const Row rows[] = {
        {BackendDisconnected, 0x80, 0, BackendDisconnected, "Association while disconnected"},
        {BackendReconnecting, 0x80, 0, BackendConnected, nullptr},
        {BackendConnected, 0x80, 5, BackendConnected, nullptr},
        {BackendConnected, 0x90, 1, BackendReconnecting, "No response from AP, current state: 2"},
        {BackendConnected, 0x90, 16, BackendReconnecting, "No response from AP, current state: 2"},
        {BackendDisconnected, 0x90, 1, BackendDisconnected, "No response from AP, current state: 0"},
        {BackendReconnecting, 0x90, 2, BackendDisconnected, "AP credentials were changed, disconnecting"},
        {BackendConnected, 0x90, 8, BackendConnected, nullptr},
        {BackendReconnecting, 0x90, 3, BackendDisconnected, "AP not found, current state: 0"},
        {BackendConnected, 0x90, 3, BackendConnected, "AP not found, current state: 1"},
        {BackendConnected, 0x90, 6, BackendConnected, "Deassociation by user request while disconnected"},
        {BackendReconnecting, 0x90, 15, BackendReconnecting, "Unknown error while connected/reconnecting"},
        {BackendConnected, 0x90, 9, BackendReconnecting, "BUG: Unhandled module state 0x90 | 0x9, please report"},
        {BackendConnected, 0x00, 0, BackendConnected, nullptr},
        {BackendConnected, 0x00, 1, BackendConnected, "No response from AP while connected/disconnected"},
        {BackendReconnecting, 0x00, 1, BackendReconnecting, nullptr},
        {BackendConnected, 0x00, 2, BackendReconnecting, "Forcefully disconnected from AP"},
        {BackendDisconnected, 0x00, 3, BackendDisconnected, "AP not found while connected/disconnected"},
        {BackendReconnecting, 0x00, 3, BackendReconnecting, nullptr},
        {BackendConnected, 0x00, 4, BackendReconnecting, "BUG: Unhandled module state 0x0 | 0x4, please report"},
        {BackendConnected, 0x40, 1, BackendConnected, nullptr},
        // The reason's top bit is not part of the reason.
        {BackendConnected, 0x91, 0x81, BackendReconnecting, "No response from AP, current state: 2"},
    };
    FwSystemResult result = wifi_run([&](WifiHost& host) {
        auto inject = [&](uint8_t code, uint8_t reason) {
            ASSERT_TRUE(nwp_station_report(code, reason));
            // Gives the service time to handle the report before the caller reads the log or the
            // state.
            hk_task_delay(50);
        };
        // The state as a report shows it: 0x90 reason 6 changes nothing and ends with a report.
        auto probe = [&]() -> uint8_t {
            // Reports still on their way are let in and then thrown away, so that the one read
            // below was caused by this probe and does not show an older state.
            hk_task_delay(20);
            while(host.wifi->next_report(nullptr, 0)) {
            }
            // EXPECT and not ASSERT, because this lambda returns a value and ASSERT can only leave
            // a void function.
            EXPECT_TRUE(nwp_station_report(0x90, 6));
            return host.report().state;
        };
        // Brings the service to the wanted state from wherever the previous row left it.
        // Reconnecting is reached through connected, by the forced disconnect that a row of the
        // table tests by itself. The closing probe confirms the state before the row starts.
        auto reach = [&](uint8_t state) {
            if(state == BackendDisconnected) {
                EXPECT_EQ(host.request(make_request(RequestDisconnect)).status, StatusOk);
            } else {
                // A join takes simulated time and is skipped when the service is already
                // connected.
                if(probe() != BackendConnected) {
                    EXPECT_EQ(host.connect("TestHome", "home-passphrase", SecurityWpa2).status, StatusOk);
                }
                if(state == BackendReconnecting) inject(0x00, 2);
            }
            ASSERT_EQ(probe(), state);
        };
        for(const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "row " << std::hex << int(row.code) << "/" << int(row.reason) << " from "
                                            << backend_state_name(row.from));
            reach(row.from);
            size_t mark = fw_system_log().size();
            inject(row.code, row.reason);
            // Copied before the probe below runs. The probe's own report logs a line about a
            // user's deassociation when connected, and that would spoil the rows that expect no
            // warning.
            std::string after = fw_system_log().substr(mark);
            EXPECT_EQ(probe(), row.to);
            if(row.line) {
                EXPECT_NE(after.find(row.line), std::string::npos) << after;
            } else {
                EXPECT_EQ(after.find("[W][Wifi]"), std::string::npos) << after;
                EXPECT_EQ(after.find("[E][Wifi]"), std::string::npos) << after;
            }
        }
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

// While the service is busy with a Connect, the network processor's events wait in the 16-slot
// queue; one that finds it full for 200 ms is dropped.
TEST(WifiSystem, AnEventThatFindsTheQueueFullIsDropped) {
    // Sends 18 events while the service handles one request: 16 fill the queue and the other two
    // find no room, hence the two log lines expected at the end.
    FwSystemResult result = wifi_run([](WifiHost& host) {
        // Sent raw, because request would wait for the answer and the events have to arrive before
        // it. The wrong passphrase makes the service go through all three attempts, which keeps it
        // busy for at least 750 ms.
        ASSERT_TRUE(host.wifi->send_raw(make_connect_request("TestHome", "wrong-passphrase", SecurityWpa2), 1000));
        // The service must already be at work on the Connect when the first event comes, or it
        // would empty the queue as it fills.
        hk_task_delay(100);
        for(int i = 0; i < 18; i++) ASSERT_TRUE(nwp_station_report(0x40, uint8_t(i)));
        Response r;
        ASSERT_TRUE(host.wifi->next_response(&r, 20000));
        EXPECT_EQ(r.type, RequestConnect);
        EXPECT_EQ(r.status, StatusAuthenticationFailed);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count_of(result.log, "BUG: wifi_stats_callback failed to deliver event"), 2u) << result.log;
}

// Offers 40 networks with falling signal strength and expects the 28 strongest, Net0 to Net27.
TEST(WifiSystem, ScanResultsAreCappedAt28) {
    std::vector<NwpAccessPoint> air;
    for(int i = 0; i < 40; i++) {
        NwpAccessPoint ap;
        ap.ssid = "Net" + std::to_string(i);
        ap.rssi_dbm = -30 - i;
        // The channel runs from 1 to 13 and starts over: Net12 is on 13 and Net13 on 1 again.
        ap.channel = uint8_t(1 + i % 13);
        nwp_air_bssid_for(ap.ssid, ap.bssid);
        air.push_back(ap);
    }
    FwSystemResult result = wifi_run(
        [](WifiHost& host) {
            Response scan = host.request(make_request(RequestScan));
            EXPECT_EQ(scan.status, StatusOk);
            EXPECT_EQ(scan.scan_count, 28);
            // Stops here when the records are fewer, as networks[27] below would read past the
            // end.
            ASSERT_EQ(scan.networks.size(), 28u);
            EXPECT_EQ(scan.networks[0].ssid, "Net0");
            EXPECT_EQ(scan.networks[27].ssid, "Net27");
            // Net27 is set to -30 - 27 = -57 dBm and comes back without its sign.
            EXPECT_EQ(scan.networks[27].rssi, 57);
        },
        air);
    EXPECT_FALSE(result.crashed) << result.log;
}

// Boots with no access points at all. The service has to answer the request with a failure status
// and an empty list, so that a host does not wait in vain.
TEST(WifiSystem, AScanThatFindsNothingAnswersWithItsStatus) {
    FwSystemResult result = wifi_run(
        [](WifiHost& host) {
            Response scan = host.request(make_request(RequestScan));
            EXPECT_EQ(scan.type, RequestScan);
            EXPECT_EQ(scan.status, StatusAccessPointNotFound);
            EXPECT_EQ(scan.scan_count, 0);
            // After the 4-byte head every byte of the answer must be zero, so nothing from an
            // earlier use of the buffer reaches the host.
            for(size_t i = 4; i < scan.raw.size(); i++) ASSERT_EQ(scan.raw[i], 0) << "byte " << i;
        },
        {});
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("Scan finished with error: 0x10003"), std::string::npos) << result.log;
}

// Sends four bad requests in a row: a wrong length, a type outside the range, a type the service
// does not take as a request and a security mode it does not know. None may be answered, and each
// leaves its own line in the log.
TEST(WifiSystem, InputOutsideTheProtocolIsDroppedWithAWarning) {
    FwSystemResult result = wifi_run([](WifiHost& host) {
        std::vector<uint8_t> short_request(50, 0);
        EXPECT_TRUE(host.wifi->send_raw(short_request, 1000));
        std::vector<uint8_t> unknown = make_request(RequestType(9));
        EXPECT_TRUE(host.wifi->send_raw(unknown, 1000));
        // This type has the value 4. It has a name in the protocol, but the service treats it as
        // unknown when a host sends it.
        std::vector<uint8_t> reserved = make_request(RequestBackendInfo);
        EXPECT_TRUE(host.wifi->send_raw(reserved, 1000));
        std::vector<uint8_t> bad_security = make_connect_request("TestHome", "home-passphrase", 8);
        EXPECT_TRUE(host.wifi->send_raw(bad_security, 1000));
        Response r;
        // One wait covers all four requests, since an answer to one of them would show up here.
        EXPECT_FALSE(host.wifi->next_response(&r, 2000));
        // The service still serves.
        EXPECT_EQ(host.request(make_request(RequestInit)).status, StatusOk);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("Dropping a request of 50 bytes (a request has 100)"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("Dropping a request of unknown type 9"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("Dropping a request of unknown type 4"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("Dropping a Connect request with unknown security mode 8"), std::string::npos)
        << result.log;
}

}  // namespace
