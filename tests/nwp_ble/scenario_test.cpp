// The network processor's BLE side and a virtual central, end to end on the simulated air:
// the peripheral is driven through the SDK's operations and callbacks only (the test driver
// stands where the firmware's BLE service will), the central through its control interface.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "rsi_ble_apis.h"
#include "sim/nwp/ble/ble_address.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_sim.h"
#include "tests/nwp_ble/ble_fixture.h"
#include "tests/nwp_ble/peripheral_driver.h"

using namespace testble;
namespace central = simble::central;

namespace {

std::string device_address() {
    simble::Address a;
    a.a = ble_sim_device_address();
    return a.text();
}

uint32_t connect(const std::string& name, const std::string& own = "public", uint16_t mtu = 0) {
    central::ConnectOptions o;
    o.address = device_address();
    o.address_type = "public";
    o.own_address = own;
    o.mtu = mtu;
    central::Reply r = central::connect(name, o);
    EXPECT_TRUE(r.ok) << r.error;
    return r.op;
}

// Waits for an event of `type` from central `name` after position `from` of the event list.
json wait_central(const std::string& name, const std::string& type, size_t from = 0, uint32_t timeout_ms = 5000) {
    json found;
    wait_until(
        [&] {
            std::vector<json> all = events();
            for(size_t i = from; i < all.size(); i++)
                if(all[i]["central"] == name && all[i]["type"] == type) {
                    found = all[i];
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

TEST(BleScenario, ConnectDiscoverTransferPairAndReconnectWithANewPrivateAddress) {
    run([] {
        PeripheralDriver p;
        set_pump([&] { p.pump(); });
        ASSERT_TRUE(p.setup());
        ASSERT_TRUE(p.advertise());

        // Scanning finds the device by its name in the scan response.
        ASSERT_TRUE(central::scan("phone", true, 2000, false).ok);
        json adv = wait_event("advertisement");
        ASSERT_FALSE(adv.is_null());
        EXPECT_EQ(adv["address"], device_address());
        EXPECT_EQ(adv["name"], "Zorbel");
        EXPECT_EQ(adv["uuids"], json::array({"308A"}));
        EXPECT_EQ(adv["appearance"], 0x0880);
        central::scan_stop("phone");

        // Connect with a resolvable private address and exchange the MTU.
        uint32_t op = connect("phone", "rpa", 247);
        json conn = wait_event("connected", op);
        ASSERT_FALSE(conn.is_null());
        simble::Address own;
        ASSERT_TRUE(simble::parse_address(conn["own_address"], &own.a));
        own.type = simble::AddressTypeRandom;
        EXPECT_TRUE(own.is_rpa());
        json mtu = wait_event("mtu");
        ASSERT_FALSE(mtu.is_null());
        EXPECT_EQ(mtu["mtu"], 240);
        ASSERT_TRUE(wait_until([&] { return p.connected && p.mtu == 240; }));
        EXPECT_TRUE(p.features & (1u << 8));

        // Discovery shows the database as the peripheral registered it (128-bit UUIDs the right
        // way round in the characteristic declarations too).
        op = central::discover("phone").op;
        json disc = wait_event("discovered", op);
        ASSERT_TRUE(disc.value("ok", false)) << disc.dump();
        json services = disc["services"];
        ASSERT_EQ(services.size(), 3u);
        EXPECT_EQ(services[2]["uuid"], "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
        EXPECT_EQ(services[2]["characteristics"][0]["uuid"], "6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
        EXPECT_EQ(services[2]["characteristics"][1]["uuid"], "6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
        EXPECT_EQ(services[1]["characteristics"][0]["handle"], p.battery_level);
        EXPECT_EQ(services[1]["characteristics"][0]["descriptors"][0]["handle"], p.battery_cccd);
        EXPECT_EQ(services[1]["characteristics"][0]["properties"], json::array({"read", "notify"}));

        // Reads: one the NWP answers itself, one the application answers, a long one.
        op = central::read("phone", p.name_handle).op;
        EXPECT_EQ(wait_event("read", op)["text"], "Zorbel");
        op = central::read("phone", p.battery_level).op;
        EXPECT_EQ(wait_event("read", op)["value"], "57");
        op = central::read("phone", p.uart_tx).op;
        json long_read = wait_event("read", op);
        EXPECT_EQ(long_read["value"].get<std::string>().size(), 200u);

        // A write is answered only when the application confirms it.
        p.hold_writes = true;
        op = central::write("phone", p.uart_rx, {'h', 'i'}, true).op;
        ASSERT_TRUE(wait_until([&] { return p.pending_write == 1; }));
        sleep_ms(200);
        EXPECT_TRUE(find_event("written", op).is_null());
        p.release_write();
        json written = wait_event("written", op);
        EXPECT_TRUE(written.value("ok", false));
        EXPECT_EQ(p.writes.back(), (std::vector<uint8_t>{'h', 'i'}));
        // Not writable: the NWP refuses it without asking the application.
        op = central::write("phone", p.battery_level, {1}, true).op;
        EXPECT_EQ(wait_event("written", op)["att_error"], 0x03);

        // Subscribe, notify, indicate with its confirmation.
        op = central::subscribe("phone", p.battery_level, "notify").op;
        EXPECT_TRUE(wait_event("subscribed", op).value("ok", false));
        EXPECT_EQ(p.cccd_written, 1);
        EXPECT_EQ(p.notify(p.battery_level, {42}), 0);
        json ntf = wait_event("notification");
        EXPECT_EQ(ntf["handle"], p.battery_level);
        EXPECT_EQ(ntf["value"], "2a");
        op = central::subscribe("phone", p.uart_tx, "indicate").op;
        EXPECT_TRUE(wait_event("subscribed", op).value("ok", false));
        EXPECT_EQ(p.indicate(p.uart_tx, {'o', 'k'}), 0);
        // Only one indication at a time.
        EXPECT_EQ(p.indicate(p.uart_tx, {'x'}), RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS);
        ASSERT_TRUE(wait_until([&] { return p.indications_confirmed == 1; }));
        EXPECT_EQ(wait_event("indication")["text"], "ok");

        // Pairing: LE Secure Connections, Just Works, bonding with identity keys.
        op = central::pair("phone", true).op;
        json paired = wait_event("paired", op);
        ASSERT_FALSE(paired.is_null()) << json(events()).dump();
        EXPECT_TRUE(paired["bonded"].get<bool>());
        EXPECT_EQ(paired["identity"], device_address());
        EXPECT_TRUE(paired["irk"].get<bool>());
        ASSERT_TRUE(wait_until([&] { return p.keys_saved; }));
        EXPECT_TRUE(p.encrypted);
        EXPECT_EQ(p.ltk.sc_enable, 1);
        // The central's identity came with its keys.
        json phone = central::describe("phone").data;
        simble::Address identity;
        memcpy(identity.a.data(), p.keys.Identity_addr, 6);
        EXPECT_EQ(identity.text(), phone["public_address"]);
        EXPECT_EQ(p.keys.Identity_addr_type, 0);

        // The link's parameters as the firmware brings them up.
        ASSERT_EQ(rsi_ble_setphy(reinterpret_cast<int8_t*>(p.peer.data()), 2, 2, 0), 0);
        ASSERT_EQ(rsi_ble_set_data_len(p.peer.data(), 251, 17040), 0);
        ASSERT_TRUE(wait_until([&] { return p.tx_phy == 2 && p.tx_octets == 251; }));
        EXPECT_FALSE(wait_event("phy").is_null());

        // Disconnect; the device now advertises anonymously with a private address.
        size_t mark = events().size();
        central::disconnect("phone");
        ASSERT_FALSE(wait_central("phone", "disconnected", mark).is_null());
        ASSERT_TRUE(wait_until([&] { return !p.connected; }));

        // A stranger hears it, but gets no scan response and cannot connect.
        mark = events().size();
        central::scan("stranger", true, 2000, false);
        json anon = wait_central("stranger", "advertisement", mark);
        ASSERT_FALSE(anon.is_null());
        EXPECT_TRUE(anon.value("private", false));
        EXPECT_FALSE(anon.contains("scan_response"));
        EXPECT_EQ(anon["data"], "02010603028a30");
        central::scan_stop("stranger");
        central::ConnectOptions o;
        o.address = anon["address"];
        o.address_type = "random";
        o.timeout_ms = 3000;
        mark = events().size();
        central::connect("stranger", o);
        json refused = wait_central("stranger", "connect_failed", mark);
        EXPECT_EQ(refused["reason"], 0x3E);
        EXPECT_FALSE(p.connected);

        // The bonded central comes back with a new private address, resolves the device's,
        // and its encryption with the stored key is accepted.
        mark = events().size();
        op = connect("phone", "rpa");
        json back = wait_event("connected", op);
        ASSERT_FALSE(back.is_null());
        EXPECT_NE(back["own_address"], conn["own_address"]);
        EXPECT_EQ(back["identity"], device_address());
        json enc = wait_central("phone", "encrypted", mark);
        ASSERT_FALSE(enc.is_null());
        EXPECT_TRUE(enc["with_bond"].get<bool>());
        ASSERT_TRUE(wait_until([&] { return p.encrypted; }));
        // The peripheral names the central by its identity address.
        EXPECT_EQ(memcmp(p.peer.data(), p.keys.Identity_addr, 6), 0);
        EXPECT_EQ(p.log.back(), "Encryption start with previously paired device");
    });
}

TEST(BleScenario, ANewPairingWhileBondedIsRefusedAndAWrongKeyBreaksTheLink) {
    run([] {
        PeripheralDriver p;
        set_pump([&] { p.pump(); });
        ASSERT_TRUE(p.setup());
        ASSERT_TRUE(p.advertise());
        uint32_t op = connect("a");
        ASSERT_FALSE(wait_event("connected", op).is_null());
        op = central::pair("a", true).op;
        ASSERT_FALSE(wait_event("paired", op).is_null());
        ASSERT_TRUE(wait_until([&] { return p.keys_saved; }));
        // The central forgets its side of the bond and pairs again: the device refuses.
        size_t mark = events().size();
        central::disconnect("a");
        ASSERT_FALSE(wait_central("a", "disconnected", mark).is_null());
        central::forget("a", "");
        // It finds the device by its private address (nothing resolves it any more); its own
        // private address still resolves with the identity key the device keeps.
        mark = events().size();
        central::scan("a", false, 2000, false);
        json anon = wait_central("a", "advertisement", mark);
        ASSERT_FALSE(anon.is_null());
        central::scan_stop("a");
        central::ConnectOptions o;
        o.address = anon["address"];
        o.address_type = "random";
        o.own_address = "rpa";
        op = central::connect("a", o).op;
        ASSERT_FALSE(wait_event("connected", op).is_null());
        mark = events().size();
        central::pair("a", true);
        ASSERT_FALSE(wait_central("a", "disconnected", mark).is_null());
        EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "Device is paired, remove previous pairing!"), 1);

        // The device forgets too: the next pairing works, then a stale key on the central is a
        // MIC failure.
        ASSERT_TRUE(wait_until([&] { return !p.connected; }));
        p.stop_advertising();
        p.forget();
        p.advertise();
        op = connect("a");
        ASSERT_FALSE(wait_event("connected", op).is_null());
        op = central::pair("a", true).op;
        ASSERT_FALSE(wait_event("paired", op).is_null());
        ASSERT_TRUE(wait_until([&] { return p.keys_saved; }));
        p.ltk.localltk[0] ^= 1;  // the device's stored key is no longer the central's
        mark = events().size();
        central::disconnect("a");
        ASSERT_FALSE(wait_central("a", "disconnected", mark).is_null());
        mark = events().size();
        connect("a", "rpa");
        json lost = wait_central("a", "disconnected", mark);
        EXPECT_EQ(lost["reason"], 0x3D);
    });
}

}  // namespace
