// The radio side: the services' attributes in the network processor's database and the handle
// registry, advertising, the new connection's parameter steps, and the transport (chunks by the
// MTU, writes confirmed only once the host has them, indications with their retries and
// time-out, notifications throttled by the network processor's buffers), and the event handling.
#include <gtest/gtest.h>
#include <string.h>

#include "applications/services/ble/service/ble.h"
#include "applications/services/ble/worker/ble_advertise.h"
#include "applications/services/ble/worker/ble_device.h"
#include "applications/services/ble/worker/ble_nwp_core.h"
#include "applications/services/ble/worker/ble_service_registry.h"
#include "applications/services/ble/worker/ble_worker.h"
#include "sim/nwp/ble/ble_central.h"
#include "tests/ble/ble_rig.h"
#include "tests/crypto/storage_fixture.h"
#include "vesk/core/vesk_record.h"

using namespace bletest;
namespace central = simble::central;
namespace ble = hostlink::ble;

namespace {

const char* kUartRx = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
const char* kUartTx = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";
const char* kHm10Rx = "0000FFE2-0000-1000-8000-00805F9B34FB";
const char* kHm10Tx = "0000FFE1-0000-1000-8000-00805F9B34FB";

Ble* open_ble() { return static_cast<Ble*>(vesk_record_open(BLE_RECORD_NAME)); }

// Connects `name`, pairs it and waits until the device reports it.
bool connect_and_pair(Rig& rig, const std::string& name, uint16_t mtu = 247) {
    size_t from = rig.statuses().size();
    json connected = rig.connect(name, "rpa", mtu);
    if(connected.value("type", "") != "connected") {
        ADD_FAILURE() << connected.dump();
        return false;
    }
    json paired = rig.wait_op(name, central::pair(name, true).op);
    if(paired.value("type", "") != "paired") {
        ADD_FAILURE() << paired.dump();
        return false;
    }
    return rig.wait_status(uint8_t(ble::Status::Connected), from);
}

TEST(BleWorker, UuidConversionAndNameShortening) {
    FwTestResult result = fw_test_run([] {
        uuid_t uuid;
        const BleServiceConfig& uart = service_config[BleServiceIndexNordicUart];
        ble_service_registry_prepare_uuid(&uart.uuid, uart.uuid_size, &uuid);
        EXPECT_EQ(uuid.size, 16);
        EXPECT_EQ(uuid.val.val128.data1, 0x6E400001u);
        EXPECT_EQ(uuid.val.val128.data2, 0xB5A3);
        EXPECT_EQ(uuid.val.val128.data3, 0xF393);
        const uint8_t data4[8] = {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24};
        EXPECT_EQ(memcmp(uuid.val.val128.data4, data4, 8), 0);
        BleAdvertiseContext* advertise = ble_advertise_alloc();
        char shown[BLE_ADVERTISE_NAME_MAX + 1];
        ble_advertise_set_name(advertise, "123456789012345678901234567890");
        EXPECT_EQ(ble_advertise_get_name(advertise, shown), 29u);
        EXPECT_STREQ(shown, "12345678901234567890123456...");
        ble_advertise_set_name(advertise, "12345678901234567890123456789");
        EXPECT_EQ(ble_advertise_get_name(advertise, shown), 29u);
        EXPECT_STREQ(shown, "12345678901234567890123456789");
        EXPECT_EQ(advertise->local_name[0], 30) << "length byte: the name and its type";
        EXPECT_EQ(advertise->local_name[1], 0x09);
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

// Each service as the device writes it: declaration, value and descriptor handles after the
// service's own, and the registry that knows only values and descriptors.
TEST(BleWorker, RegistrationHandlesAndTheRegistry) {
    StorageFlashes flashes;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        Ble* instance = open_ble();
        BleServiceObject* battery = instance->services[BleServiceIndexBattery];
        uint16_t h = battery->handle;
        ASSERT_NE(h, 0);
        EXPECT_EQ(battery->chars[0]->handle, h + 2);
        EXPECT_EQ(battery->chars[0]->cccd_handle, h + 3);
        EXPECT_EQ(battery->chars[1]->handle, h + 5);
        EXPECT_EQ(battery->chars[1]->cccd_handle, h + 6);
        BleServiceObject* info = instance->services[BleServiceIndexDeviceInfo];
        for(int i = 0; i < 3; i++) {
            EXPECT_EQ(info->chars[i]->handle, info->handle + 2 + 2 * i);
            EXPECT_EQ(info->chars[i]->cccd_handle, 0);
        }
        BleServiceRegistry* registry = ble_worker_instance->device->registry;
        BleServiceRegistryEntry entry;
        ASSERT_TRUE(ble_service_registry_get_service_entry(registry, h + 3, &entry));
        EXPECT_EQ(entry.service, battery);
        EXPECT_EQ(entry.char_index, 0);
        ASSERT_TRUE(ble_service_registry_get_service_entry(registry, h + 5, &entry));
        EXPECT_EQ(entry.char_index, 1);
        EXPECT_FALSE(ble_service_registry_get_service_entry(registry, h, &entry)) << "the service declaration";
        EXPECT_FALSE(ble_service_registry_get_service_entry(registry, h + 1, &entry)) << "a characteristic declaration";
        // Thirteen values and five descriptors.
        EXPECT_EQ(ble_service_registry_size(registry), 18u);
        // What a central discovers matches.
        rig.connect("scout");
        auto handles = rig.discover("scout");
        EXPECT_EQ(handles["2A19"].value, h + 2);
        EXPECT_EQ(handles["2A19"].cccd, h + 3);
        EXPECT_EQ(handles["2BED"].value, h + 5);
        EXPECT_EQ(handles.size(), 13u);
        vesk_record_close(BLE_RECORD_NAME);
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

// Unbonded, the device advertises its name, appearance and company; the scan response names it.
TEST(BleWorker, OpenAdvertisingShowsTheName) {
    StorageFlashes flashes;
    central::remove_all();
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        size_t mark = rig.mark();
        ASSERT_TRUE(central::scan("scanner", true, 2000, false).ok);
        json adv = rig.wait_event("scanner", "advertisement", mark);
        central::scan_stop("scanner");
        ASSERT_FALSE(adv.is_null());
        EXPECT_EQ(adv["address"], device_address());
        EXPECT_EQ(adv["data"], "02010603028a3003198008" "03ffffff");
        EXPECT_EQ(adv["name"], "Zorbel test");
        EXPECT_EQ(adv["appearance"], 0x0880);
        EXPECT_FALSE(adv.value("private", false));
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

// A central with neither LE 2M nor long packets is reported after the first run of the steps;
// one that never gets LE 2M is reported when the steps give up, about 4.5 s after encryption.
TEST(BleWorker, ConnectionParameterSteps) {
    StorageFlashes flashes;
    central::remove_all();
    uint32_t plain_delay = 0, stubborn_delay = 0;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_TRUE(central::configure("plain", {{"le_2m", false}, {"data_length", false}}).ok);
        size_t from = rig.statuses().size();
        ASSERT_EQ(rig.connect("plain").value("type", ""), "connected");
        ASSERT_EQ(rig.wait_op("plain", central::pair("plain", true).op).value("type", ""), "paired");
        uint64_t paired_at = rig.now_ms();
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected), from));
        plain_delay = uint32_t(rig.now_ms() - paired_at);
        json conn = central::describe("plain").data["connection"];
        EXPECT_EQ(conn["tx_phy"], "1m");
        EXPECT_EQ(conn["tx_octets"], 27);
        std::string error;
        bool deleted = false;
        ASSERT_TRUE(rig.client.forget(15000, &deleted, &error)) << error;
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Advertising), from));
        // This one has LE 2M but keeps to LE 1M.
        from = rig.statuses().size();
        ASSERT_EQ(rig.connect("stubborn").value("type", ""), "connected");
        central::Reply phy = central::set_phy("stubborn", "1m", "1m");
        ASSERT_TRUE(phy.ok) << phy.error << "\n" << json(rig.events()).dump();
        rig.sleep_ms(500);
        ASSERT_EQ(rig.wait_op("stubborn", central::pair("stubborn", true).op).value("type", ""), "paired");
        paired_at = rig.now_ms();
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected), from, 15000));
        stubborn_delay = uint32_t(rig.now_ms() - paired_at);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_LT(plain_delay, 300u);
    EXPECT_NE(result.log.find(line('W', "BleConnection", "2MPhy not supported, skip")), std::string::npos);
    EXPECT_NE(result.log.find(line('W', "BleConnection", "Max retry count exceeded")), std::string::npos) << result.log;
    EXPECT_GE(stubborn_delay, 4000u);
    EXPECT_LE(stubborn_delay, 5000u);
}

// Values longer than the connection's payload go in chunks of MTU - 3; before the central
// exchanges the MTU, that is 20.
TEST(BleWorker, ValuesAreChunkedByTheMtu) {
    StorageFlashes flashes;
    central::remove_all();
    std::vector<size_t> sizes_100, sizes_default;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_TRUE(connect_and_pair(rig, "phone", 100));
        auto handles = rig.discover("phone");
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kHm10Tx].value, "notify").op).value("ok", false));
        size_t mark = rig.mark();
        std::string error;
        ASSERT_TRUE(rig.client.update(5, 1, std::vector<uint8_t>(237, 'a'), 5000, &error)) << error;
        rig.wait_until([&] {
            size_t total = 0;
            for(const json& e : rig.events())
                if(e.value("type", "") == "notification") total += e["value"].get<std::string>().size() / 2;
            return total >= 237;
        });
        std::vector<json> all = rig.events();
        for(size_t i = mark; i < all.size(); i++)
            if(all[i].value("type", "") == "notification") sizes_100.push_back(all[i]["value"].get<std::string>().size() / 2);
        ASSERT_TRUE(central::disconnect("phone").ok);
        rig.sleep_ms(200);
        // A bonded central comes back without exchanging the MTU.
        size_t from = rig.statuses().size();
        central::ConnectOptions o;
        o.address = device_address();
        o.address_type = "public";
        o.own_address = "rpa";
        ASSERT_TRUE(central::connect("phone", o).ok);
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected), from));
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kHm10Tx].value, "notify").op).value("ok", false));
        mark = rig.mark();
        ASSERT_TRUE(rig.client.update(5, 1, std::vector<uint8_t>(45, 'b'), 5000, &error)) << error;
        rig.sleep_ms(500);
        all = rig.events();
        for(size_t i = mark; i < all.size(); i++)
            if(all[i].value("type", "") == "notification") sizes_default.push_back(all[i]["value"].get<std::string>().size() / 2);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(sizes_100, (std::vector<size_t>{97, 97, 43}));
    EXPECT_EQ(sizes_default, (std::vector<size_t>{20, 20, 5}));
}

// A write by the central is answered once the host has acknowledged it; a write to a
// configuration descriptor at once, and also before the link is settled.
TEST(BleWorker, WritesWaitForTheHost) {
    StorageFlashes flashes;
    central::remove_all();
    double written_at = 0, paired_at = 0;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        size_t from = rig.statuses().size();
        ASSERT_EQ(rig.connect("phone", "public", 247).value("type", ""), "connected");
        auto handles = rig.discover("phone");
        // Before encryption: the descriptor write is answered, the value write waits.
        json sub = rig.wait_op("phone", central::subscribe("phone", handles[kHm10Tx].value, "notify").op);
        EXPECT_TRUE(sub.value("ok", false)) << sub.dump();
        uint32_t op = central::write("phone", handles[kHm10Rx].value, bytes("early"), true).op;
        ASSERT_TRUE(rig.wait_until([&] { return rig.writes().size() == 1; }));
        rig.sleep_ms(300);
        bool answered_early = false;
        for(const json& e : rig.events())
            if(e.contains("op") && e["op"] == op) answered_early = true;
        EXPECT_FALSE(answered_early) << "confirmed before the connection was settled";
        json paired = rig.wait_op("phone", central::pair("phone", true).op);
        ASSERT_EQ(paired.value("type", ""), "paired");
        json written = rig.wait_op("phone", op);
        ASSERT_TRUE(rig.wait_status(uint8_t(ble::Status::Connected), from));
        paired_at = paired.value("time_ms", 0.0);
        written_at = written.value("time_ms", 0.0);
        EXPECT_TRUE(written.value("ok", false)) << written.dump();
        EXPECT_EQ(rig.writes()[0].value, bytes("early"));
        // Settled: an empty write is taken at once and changes nothing; a write command is not taken.
        json empty = rig.wait_op("phone", central::write("phone", handles[kHm10Rx].value, {}, true).op);
        EXPECT_TRUE(empty.value("ok", false));
        central::write("phone", handles[kUartRx].value, bytes("cmd"), false);
        rig.sleep_ms(300);
        EXPECT_EQ(rig.writes().size(), 1u);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    // Confirmed when the link was settled: after the parameter steps, about a second on.
    EXPECT_GE(written_at, paired_at + 900);
    EXPECT_NE(result.log.find(line('W', "BleGATTEvent", "CMD event")), std::string::npos) << result.log;
    EXPECT_NE(result.log.find(line('W', "BleEvent", "Failed event: 10, sz: 251")), std::string::npos);
    EXPECT_NE(result.log.find("empty write to "), std::string::npos);
}

// Reads: long values from their offsets, the descriptor as two bytes.
TEST(BleWorker, ReadsAnswerFromTheValue) {
    StorageFlashes flashes;
    central::remove_all();
    std::string name(22, 'n');
    auto values = Rig::default_values();
    values[0][0] = bytes(name);
    values[4][1] = bytes(std::string(30, 't'));
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up(values));
        ASSERT_EQ(rig.connect("phone").value("type", ""), "connected");
        auto handles = rig.discover("phone");
        json read = rig.wait_op("phone", central::read("phone", handles["2A00"].value).op);
        EXPECT_EQ(read.value("text", ""), name) << "exactly MTU - 1: the next offset is the end";
        read = rig.wait_op("phone", central::read("phone", handles[kUartTx].value).op);
        EXPECT_EQ(read.value("text", ""), std::string(30, 't')) << "a long value from its offset";
        read = rig.wait_op("phone", central::read("phone", handles[kUartTx].cccd).op);
        EXPECT_EQ(read.value("value", ""), "0000");
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kUartTx].value, "indicate").op).value("ok", false));
        read = rig.wait_op("phone", central::read("phone", handles[kUartTx].cccd).op);
        EXPECT_EQ(read.value("value", ""), "0200");
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

// Indications wait for the central; one it does not confirm ends after a second, and the next
// one meets the network processor still waiting: retried four times, logged once, given up.
TEST(BleWorker, IndicationsRetriesAndTimeOut) {
    StorageFlashes flashes;
    central::remove_all();
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_TRUE(central::configure("phone", {{"auto_confirm", false}}).ok);
        ASSERT_TRUE(connect_and_pair(rig, "phone"));
        auto handles = rig.discover("phone");
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kUartTx].value, "indicate").op).value("ok", false));
        std::string error;
        uint64_t start = rig.now_ms();
        ASSERT_TRUE(rig.client.update(4, 1, bytes("one"), 5000, &error)) << error;
        EXPECT_GE(rig.now_ms() - start, 1000u) << "the host's answer waited for the indication";
        ASSERT_TRUE(rig.client.update(4, 1, bytes("two"), 5000, &error)) << error;
        ASSERT_TRUE(central::confirm("phone").ok);
        rig.sleep_ms(200);
        size_t mark = rig.mark();
        ASSERT_TRUE(rig.client.send_update(4, 1, bytes("three"), 5000, &error)) << error;
        json ind = rig.wait_event("phone", "indication", mark);
        EXPECT_EQ(ind.value("text", ""), "three");
        ASSERT_TRUE(central::confirm("phone").ok);
        ASSERT_TRUE(rig.client.wait_acknowledged(5000, &error)) << error;
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count(result.log, "Indicate timeout expired"), 1u) << result.log;
    EXPECT_EQ(count(result.log, "Indicate retry: "), 1u);
    EXPECT_NE(result.log.find("Indication failed: FFFFFFD9"), std::string::npos);
    EXPECT_NE(result.log.find("[W][BleDevice] \x1b[0m["), std::string::npos) << "Tx terminated";
}

// Many notifications at once: the network processor's buffers run out and free up again; the
// central gets every one, in order. A value nobody subscribed to still goes out.
TEST(BleWorker, NotificationsFollowTheBuffers) {
    StorageFlashes flashes;
    central::remove_all();
    std::vector<std::string> got;
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_TRUE(connect_and_pair(rig, "phone"));
        auto handles = rig.discover("phone");
        size_t mark = rig.mark();
        rig.client.set_window(6);
        std::string error;
        for(int i = 0; i < 40; i++) {
            std::vector<uint8_t> value(237, uint8_t('A' + i % 26));
            value[0] = uint8_t(i);
            ASSERT_TRUE(rig.client.send_update(5, 1, value, 5000, &error)) << error;
        }
        ASSERT_TRUE(rig.client.wait_acknowledged(10000, &error)) << error;
        rig.wait_until([&] {
            size_t n = 0;
            for(const json& e : rig.events())
                if(e.value("type", "") == "notification") n++;
            return n >= 40;
        });
        std::vector<json> all = rig.events();
        for(size_t i = mark; i < all.size(); i++)
            if(all[i].value("type", "") == "notification" && all[i]["handle"] == handles[kHm10Tx].value)
                got.push_back(all[i]["value"].get<std::string>().substr(0, 2));
    });
    EXPECT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(got.size(), 40u);
    for(size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i], hex_of({uint8_t(i)})) << i;
    }
    EXPECT_EQ(result.log.find("Notify timeout"), std::string::npos);
    EXPECT_EQ(result.log.find("failed to put in queue"), std::string::npos);
}

// Two system frames while the service thread is held up (an indication waits): the second finds
// the mailbox full and is reported lost.
TEST(BleWorker, ASystemFrameWhileTheLastIsUnhandledIsLost) {
    StorageFlashes flashes;
    central::remove_all();
    FwTestResult result = run([&](Rig& rig) {
        ASSERT_TRUE(rig.bring_up());
        ASSERT_TRUE(central::configure("phone", {{"auto_confirm", false}}).ok);
        ASSERT_TRUE(connect_and_pair(rig, "phone"));
        auto handles = rig.discover("phone");
        ASSERT_TRUE(rig.wait_op("phone", central::subscribe("phone", handles[kUartTx].value, "indicate").op).value("ok", false));
        std::string error;
        ASSERT_TRUE(rig.client.send_update(4, 1, bytes("slow"), 5000, &error)) << error;
        rig.sleep_ms(50);
        ble::Frame status = system_request(ble::SystemCommand::GetStatus);
        ASSERT_TRUE(send_frame(rig.link, status));
        ASSERT_TRUE(send_frame(rig.link, status));
        ASSERT_TRUE(rig.client.wait_acknowledged(5000, &error)) << error;
        central::confirm("phone");
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(count(result.log, line('W', "BLE", "Packet lost!")), 1u) << result.log;
}

// Events the peripheral does not use are logged; events while the worker is off are dropped.
TEST(BleWorker, UnusedAndLateEvents) {
    StorageFlashes flashes;
    FwTestResult result = run([&](Rig& rig) {
        std::string error;
        ASSERT_TRUE(rig.client.init(5000, &error)) << error;
        rsi_ble_event_adv_report_t report{};
        rsi_ble_gap_on_adv_report_event(&report);
        rsi_ble_event_mtu_t mtu{};
        mtu.mtu_size = 100;
        rsi_ble_gatt_on_mtu_event(&mtu);
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find(line('W', "BleNWP", "rsi_ble_gap_on_adv_report_event - not implemented!")),
              std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find(line('W', "BleEvent", "Processor stopped, discard event: 12")), std::string::npos);
}

}  // namespace
