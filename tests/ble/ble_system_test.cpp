// The BLE peripheral from end to end in simulated time: the host defines the services over the
// link, a virtual central on the air connects, pairs, reads, writes and subscribes, and every
// value passes through the host.
#include <gtest/gtest.h>

#include "sim/nwp/ble/ble_central.h"
#include "tests/ble/ble_rig.h"
#include "tests/crypto/storage_fixture.h"

using namespace bletest;
namespace central = simble::central;
namespace ble = hostlink::ble;

namespace {

const char* kHm10Rx = "0000FFE2-0000-1000-8000-00805F9B34FB";
const char* kHm10Tx = "0000FFE1-0000-1000-8000-00805F9B34FB";

TEST(BleSystem, ConnectPairReadWriteNotify) {
    StorageFlashes flashes;
    central::remove_all();
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        json connected = rig.connect("phone", "rpa", 247);
        ASSERT_EQ(connected.value("type", ""), "connected") << connected.dump();
        auto handles = rig.discover("phone");
        // Checked before the handle is used: operator[] on a missing UUID would insert an empty
        // entry, and the read would go to a meaningless handle.
        ASSERT_EQ(handles.count(kHm10Tx), 1u);
        uint32_t op = central::pair("phone", true).op;
        json paired = rig.wait_op("phone", op);
        ASSERT_EQ(paired.value("type", ""), "paired") << paired.dump();
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected)));
        op = central::read("phone", handles[kHm10Tx].value).op;
        EXPECT_EQ(rig.wait_op("phone", op).value("text", ""), "hello");
        op = central::write("phone", handles[kHm10Rx].value, bytes("hi"), true).op;
        json written = rig.wait_op("phone", op);
        EXPECT_TRUE(written.value("ok", false)) << written.dump();
        // No extra wait is needed here, because the central's write is confirmed only after the
        // host has acknowledged the value.
        ASSERT_EQ(rig.writes().size(), 1u);
        EXPECT_EQ(rig.writes()[0].value, bytes("hi"));
        op = central::subscribe("phone", handles[kHm10Tx].value, "notify").op;
        EXPECT_TRUE(rig.wait_op("phone", op).value("ok", false));
        // Taken before the update, since the notification can arrive while update() is still
        // waiting for its acknowledgement.
        size_t mark = rig.mark();
        std::string error;
        // Service 5, characteristic 1 is the value behind kHm10Tx, the one subscribed to above.
        ASSERT_TRUE(rig.client.update(5, 1, bytes("news"), 5000, &error)) << error;
        json note = rig.wait_event("phone", "notification", mark);
        EXPECT_EQ(note.value("text", ""), "news") << note.dump();
    });
    EXPECT_FALSE(result.crashed) << result.log;
    if(HasFailure()) fprintf(stderr, "%s\n", result.log.c_str());
}

// The connection comes up on LE 1M with short packets and is moved to LE 2M and long packets
// only once it is encrypted; the MTU the central exchanges later sets the chunk size.
TEST(BleSystem, TwoMegabitAndLongPacketsAfterEncryptionThenAnMtuChange) {
    StorageFlashes flashes;
    central::remove_all();
    json before, after;
    std::vector<size_t> chunks;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_EQ(rig.connect("phone", "rpa", 247).value("type", ""), "connected");
        // Leaves the unencrypted link time to change, so that the values in `before` show that
        // waiting alone does not start the upgrade.
        rig.sleep_ms(1500);
        before = central::describe("phone").data["connection"];
        ASSERT_EQ(rig.wait_op("phone", central::pair("phone", true).op).value("type", ""), "paired");
        // Connected is reported after the parameter steps have ended; describing the link right
        // after pairing could catch it halfway.
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected)));
        after = central::describe("phone").data["connection"];
        auto handles = rig.discover("phone");
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kHm10Tx].value, "notify").op).value("ok", false));
        ASSERT_EQ(rig.wait_op("phone", central::exchange_mtu("phone", 64).op).value("ok", false), true);
        size_t mark = rig.mark();
        std::string error;
        ASSERT_TRUE(rig.client.update(5, 1, std::vector<uint8_t>(100, 'z'), 5000, &error)) << error;
        // A fixed pause instead of a wait for two notifications, so that a surplus chunk would be
        // seen as well.
        rig.sleep_ms(500);
        std::vector<json> all = rig.events();
        // The event carries the value as hex text, two digits to a byte, hence the halving.
        for(size_t i = mark; i < all.size(); i++)
            if(all[i].value("type", "") == "notification") chunks.push_back(all[i]["value"].get<std::string>().size() / 2);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(before["tx_phy"], "1m") << before.dump();
    // 27 bytes is the link layer's payload without the data length extension; 251 is the most the
    // extension allows.
    EXPECT_EQ(before["tx_octets"], 27);
    EXPECT_EQ(before["encrypted"], false);
    EXPECT_EQ(after["tx_phy"], "2m") << after.dump();
    EXPECT_EQ(after["rx_phy"], "2m");
    EXPECT_EQ(after["tx_octets"], 251);
    EXPECT_EQ(after["encrypted"], true);
    // A notification spends 3 bytes of the MTU on its header: 64 - 3 = 61, and 100 - 61 leaves 39.
    EXPECT_EQ(chunks, (std::vector<size_t>{61, 39})) << "MTU 64: chunks of 61";
}

// The central goes while values are on their way and its write waits for the host: nothing is
// left stuck. The host's values are still acknowledged, and the next connection works.
TEST(BleSystem, DisconnectDuringATransfer) {
    StorageFlashes flashes;
    central::remove_all();
    json second_write, note;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_EQ(rig.connect("phone", "rpa", 247).value("type", ""), "connected");
        ASSERT_EQ(rig.wait_op("phone", central::pair("phone", true).op).value("type", ""), "paired");
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected)));
        auto handles = rig.discover("phone");
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kHm10Tx].value, "notify").op).value("ok", false));
        rig.client.set_window(6);
        std::string error;
        // At 237 bytes a value fits one notification under MTU 247 (room for 244). send_update
        // leaves the acknowledgements to wait_acknowledged below, so values are still under way
        // when the central goes.
        for(int i = 0; i < 30; i++) ASSERT_TRUE(rig.client.send_update(5, 1, std::vector<uint8_t>(237, uint8_t(i)), 5000, &error));
        // The operation number is dropped because the disconnect follows at once and no result is
        // awaited.
        central::write("phone", handles[kHm10Rx].value, bytes("late"), true);
        size_t from = rig.statuses().size();
        ASSERT_TRUE(central::disconnect("phone").ok);
        ASSERT_TRUE(rig.client.wait_acknowledged(10000, &error)) << error;
        // The bond outlives the connection, so the status to expect is Connectable, not the
        // Advertising of an unbonded device.
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connectable), from));
        // Back again: writes and notifications work.
        from = rig.statuses().size();
        central::ConnectOptions o;
        o.address = device_address();
        o.address_type = "public";
        o.own_address = "rpa";
        ASSERT_TRUE(central::connect("phone", o).ok);
        // Reached without pairing again, through the stored bond. Without `from`, the Connected
        // report of the first connection would satisfy this wait.
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected), from));
        second_write = rig.wait_op("phone", central::write("phone", handles[kHm10Rx].value, bytes("again"), true).op);
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kHm10Tx].value, "notify").op).value("ok", false));
        // Marked after the reconnect, so a leftover of the thirty values delivered from here on
        // would be taken as the note and fail the comparison with "fresh".
        size_t mark = rig.mark();
        ASSERT_TRUE(rig.client.update(5, 1, bytes("fresh"), 5000, &error)) << error;
        note = rig.wait_event("phone", "notification", mark);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_TRUE(second_write.value("ok", false)) << second_write.dump();
    EXPECT_EQ(note.value("text", ""), "fresh");
    // This message in the log would mean that a wait ran into its time limit instead of being
    // released by the disconnect.
    EXPECT_EQ(result.log.find("receive_sem timeout!"), std::string::npos) << result.log;
}

// Disable while a central is connected ends the connection first; Enable brings advertising back.
// A link that fails makes the status Error and stops the radio.
TEST(BleSystem, DisableWhileConnectedAndTheLinksEnd) {
    StorageFlashes flashes;
    central::remove_all();
    json gone;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_EQ(rig.connect("phone").value("type", ""), "connected");
        size_t mark = rig.mark();
        std::string error;
        ASSERT_TRUE(rig.client.disable(15000, &error)) << error;
        // The wait starts at the mark set before disable(), because the disconnection may be
        // recorded before that call returns.
        gone = rig.wait_event("phone", "disconnected", mark);
        ble::StatusReport report;
        ASSERT_TRUE(rig.client.get_status(5000, &report, &error)) << error;
        EXPECT_EQ(report.status, uint8_t(ble::Status::Ready));
        uint8_t status = 0;
        ASSERT_TRUE(rig.client.enable(15000, &status, &error)) << error;
        // This central never paired, so there is no bond and the device goes back to open
        // advertising.
        EXPECT_EQ(status, uint8_t(ble::Status::Advertising));
        ASSERT_EQ(rig.connect("phone").value("type", ""), "connected");
        rig.link.close();
        // Gives the device time to notice the dead link and stop the radio by itself; no further
        // command can reach it.
        rig.sleep_ms(20000);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    // 0x13 is the Bluetooth code for a connection ended by the remote user, which from the
    // central's side is the device.
    EXPECT_EQ(gone.value("reason", 0), 0x13) << "the device ended it: " << gone.dump();
    // One stop comes from disable(), the other from the closed link.
    EXPECT_EQ(count(result.log, line('I', "BleWorker", "BLE Stopped")), 2u) << result.log;
}

}  // namespace
