// The SDK's operations on the network processor's BLE host: the GATT database's handles, the
// rules of advertising and of the lists, and the link's procedures as the peripheral sees them.
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>

#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "sim/kernel/host_kernel.h"
#include "sim/nwp/ble/ble_address.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_sim.h"
#include "tests/nwp_ble/ble_fixture.h"
#include "tests/nwp_ble/peripheral_driver.h"

using namespace testble;
namespace central = simble::central;

namespace {

// The size field tells which member of val is in use, here the two-byte one.
uuid_t uuid16(uint16_t v) {
    uuid_t u{};
    u.size = 2;
    u.val.val16 = v;
    return u;
}

// Hands back the SDK's status instead of asserting, so that a test can expect a refusal as well as
// a success. The value is a single zero byte, enough for checks that are about handles.
int32_t add(void* service, uint16_t handle, uint16_t type, uint8_t property = RSI_BLE_ATT_PROPERTY_READ) {
    rsi_ble_req_add_att_t a{};
    a.serv_handler = service;
    a.handle = handle;
    a.att_uuid = uuid16(type);
    a.property = property;
    a.data_len = 1;
    return rsi_ble_add_attribute(&a);
}

// Starts a connection from the named central to the simulated device's public address. The
// returned op goes to wait_event, which then waits for the event of this attempt.
uint32_t connect_to_device(const std::string& name) {
    simble::Address a;
    a.a = ble_sim_device_address();
    central::ConnectOptions o;
    o.address = a.text();
    o.address_type = "public";
    return central::connect(name, o).op;
}

// The BLE side shares the network processor with the Wi-Fi side: nothing answers before the
// firmware has started it, and its events come on the SDK's one event thread.
std::mutex connect_mutex;
// Written on the thread that delivers the SDK's events and read by the test, so every access holds
// connect_mutex.
std::string connect_callback_thread;

// The record is ignored; what counts is which task runs the callback.
void on_connect(rsi_ble_event_enhance_conn_status_t*) {
    std::lock_guard<std::mutex> guard(connect_mutex);
    connect_callback_thread = hk_task_name(hk_task_current());
}

std::string connect_thread() {
    std::lock_guard<std::mutex> guard(connect_mutex);
    return connect_callback_thread;
}

TEST(BleNwpApi, NothingAnswersBeforeTheProcessorStartsAndEventsComeOnTheSdksThread) {
    {
        // The braces release the lock before run() starts. Held any longer, it would block
        // on_connect while the body waits for the name that on_connect stores.
        std::lock_guard<std::mutex> guard(connect_mutex);
        connect_callback_thread.clear();
    }
    // The first checks need a processor that is not up yet, so the body calls start_nwp() itself;
    // the false after the body goes with that.
    run(
        [] {
            uint8_t address[6] = {};
            EXPECT_EQ(rsi_bt_get_local_device_address(address), RSI_ERROR_NOT_INITIALIZED);
            rsi_ble_resp_add_serv_t service{};
            EXPECT_EQ(rsi_ble_add_service(uuid16(0x180F), &service), RSI_ERROR_NOT_INITIALIZED);
            PeripheralDriver p;
            // setup() gives up at its first SDK query, the device address, so nothing is added to
            // the database and the second call below starts from an empty one.
            ASSERT_FALSE(p.setup());
            ASSERT_TRUE(start_nwp());
            EXPECT_EQ(rsi_bt_get_local_device_address(address), RSI_SUCCESS);
            EXPECT_EQ(memcmp(address, ble_sim_device_address().data(), 6), 0);
            set_pump([&] { p.pump(); });
            ASSERT_TRUE(p.setup());
            // The GAP callbacks replaced by one that notes the thread of the connection event.
            rsi_ble_gap_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, on_connect, nullptr,
                                           nullptr, nullptr);
            ASSERT_TRUE(p.advertise());
            uint32_t op = connect_to_device("phone");
            ASSERT_FALSE(wait_event("connected", op).is_null());
            // With the driver's connection callback replaced, p.connected cannot show the link, so
            // the wait watches the noted name instead.
            ASSERT_TRUE(wait_until([] { return !connect_thread().empty(); }));
        },
        false);
    EXPECT_EQ(connect_thread(), "SiAsyncEvents");
}

TEST(BleNwpApi, ServicesFollowEachOtherInTheHandleSpace) {
    run([] {
        rsi_ble_resp_add_serv_t s1{}, s2{}, s3{};
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x180F), &s1), 0);
        // The service declaration takes handle 1 itself, which is why its attributes start at 2.
        EXPECT_EQ(s1.start_handle, 1);
        // Battery Level and Battery Status as the firmware lays them out: h+1 .. h+6.
        for(uint16_t h = 2; h <= 7; h++) EXPECT_EQ(add(s1.serv_handler, h, h % 3 == 1 ? 0x2902 : 0x2803), 0) << h;
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x180A), &s2), 0);
        // Handles 2 to 7 are taken by the six attributes, so the next service is declared at 8.
        EXPECT_EQ(s2.start_handle, 8);
        EXPECT_NE(s1.serv_handler, s2.serv_handler);
        // Only the newest service grows, and only upwards.
        EXPECT_EQ(add(s1.serv_handler, 20, 0x2803), RSI_BLE_ERROR_INVALID_HANDLE);
        // Handle 8 is the service's own declaration, so it is not above the last one used. In the
        // line before, 20 was free and high enough, and the older service alone was the reason for
        // the refusal.
        EXPECT_EQ(add(s2.serv_handler, 8, 0x2803), RSI_BLE_ERROR_INVALID_HANDLE);
        EXPECT_EQ(add(nullptr, 9, 0x2803), RSI_BLE_ERROR_INVALID_HANDLE);
        // A gap is allowed: 9 to 11 stay unused.
        EXPECT_EQ(add(s2.serv_handler, 12, 0x2803), 0);
        ASSERT_EQ(rsi_ble_add_service(uuid16(0x1800), &s3), 0);
        // The next service follows the highest handle in use, 12, and not the number of attributes
        // added.
        EXPECT_EQ(s3.start_handle, 13);
        rsi_ble_req_add_att_t big{};
        big.serv_handler = s3.serv_handler;
        big.handle = 14;
        big.att_uuid = uuid16(0x2A00);
        // Handle 14 would fit right after the service at 13, so the length is what gets refused,
        // and with a parameter error instead of a handle error.
        big.data_len = 241;
        EXPECT_EQ(rsi_ble_add_attribute(&big), RSI_ERROR_INVALID_PARAM);
        // Ten services fit.
        for(int i = 3; i < 10; i++) EXPECT_EQ(rsi_ble_add_service(uuid16(uint16_t(0x1810 + i)), &s3), 0) << i;
        // Three services came first and the loop added seven, so this is the eleventh.
        EXPECT_EQ(rsi_ble_add_service(uuid16(0x1830), &s3), RSI_BLE_ERROR_DATABASE_FULL);
    });
}

TEST(BleNwpApi, AdvertisingAndListRules) {
    run([] {
        PeripheralDriver p;
        set_pump([&] { p.pump(); });
        ASSERT_TRUE(p.setup());
        rsi_ble_ae_adv_enable_t on{1, 1, 0, 0, 0};
        // Not configured yet.
        EXPECT_EQ(rsi_ble_start_ae_advertising(&on), RSI_BT_ERROR_COMMAND_DISALLOWED);
        rsi_ble_ae_data_t d{};
        d.type = RSI_BLE_AE_ADVERTISING_DATA;
        d.operation = 3;
        // The operation is the one the driver itself uses, so the 32-byte length is at fault here.
        d.data_len = 32;
        EXPECT_EQ(rsi_ble_set_ae_data(&d), RSI_BT_ERROR_INVALID_PARAMETERS);
        d.data_len = 3;
        // Now the length is acceptable and the operation is what gets refused.
        d.operation = 1;
        EXPECT_EQ(rsi_ble_set_ae_data(&d), RSI_BT_ERROR_INVALID_PARAMETERS);
        ASSERT_TRUE(p.advertise());
        uint8_t addr[6] = {1, 2, 3, 4, 5, 0xC6};
        // Neither the random address nor address resolution may change while advertising runs. The
        // same address is accepted below once advertising has stopped.
        EXPECT_EQ(rsi_ble_set_random_address_with_value(addr), RSI_BT_ERROR_COMMAND_DISALLOWED);
        EXPECT_EQ(rsi_ble_set_addr_resolution_enable(1, 900), RSI_BT_ERROR_COMMAND_DISALLOWED);
        ASSERT_TRUE(p.stop_advertising());
        EXPECT_EQ(rsi_ble_set_random_address_with_value(addr), 0);
        uint8_t size = 0;
        EXPECT_EQ(rsi_ble_get_resolving_list_size(&size), 0);
        EXPECT_EQ(size, 8);
        uint8_t irk[16] = {1};
        EXPECT_EQ(rsi_ble_resolvlist(1, 0, addr, irk, irk), 0);
        // The same identity again is an error, not an update of the entry.
        EXPECT_EQ(rsi_ble_resolvlist(1, 0, addr, irk, irk), RSI_BT_ERROR_INVALID_PARAMETERS);
        // Entries are matched by address type and address together: this one was added with type
        // 0, so type 1 finds nothing.
        EXPECT_EQ(rsi_ble_set_privacy_mode(1, addr, 0), RSI_BT_ERROR_UNKNOWN_CONNECTION);
        EXPECT_EQ(rsi_ble_set_privacy_mode(0, addr, 0), 0);
        EXPECT_EQ(rsi_ble_resolvlist(3, 0, nullptr, nullptr, nullptr), 0);
        // Operation 3 has just emptied the list, so removing the entry that was there finds
        // nothing.
        EXPECT_EQ(rsi_ble_resolvlist(2, 0, addr, nullptr, nullptr), RSI_BT_ERROR_UNKNOWN_CONNECTION);
        // Nobody is connected.
        EXPECT_EQ(rsi_ble_disconnect(reinterpret_cast<int8_t*>(addr)), RSI_BT_ERROR_UNKNOWN_CONNECTION);
        // addr doubles as the value here; one byte of it would be sent if there were a link.
        EXPECT_EQ(rsi_ble_notify_value(addr, p.battery_level, 1, addr), RSI_BT_ERROR_UNKNOWN_CONNECTION);
    });
}

TEST(BleNwpApi, ACentralWithoutLongPacketsOr2mKeepsTheBasics) {
    run([] {
        PeripheralDriver p;
        set_pump([&] { p.pump(); });
        ASSERT_TRUE(p.setup());
        ASSERT_TRUE(p.advertise());
        // The central's abilities have to be set before it connects, since the link's features are
        // reported from them.
        ASSERT_TRUE(central::configure("old", {{"le_2m", false}, {"data_length", false}}).ok);
        ASSERT_FALSE(wait_event("connected", connect_to_device("old")).is_null());
        // The features come in an event of their own, after the connection. Without the wait for a
        // nonzero value, the two checks below would pass on a mask that is still empty.
        ASSERT_TRUE(wait_until([&] { return p.connected && p.features != 0; }));
        // Bit 8 of the LE feature mask stands for the 2M PHY and bit 5 for data length extension,
        // the two things switched off above.
        EXPECT_FALSE(p.features & (1u << 8));
        EXPECT_FALSE(p.features & (1u << 5));
        // Clearing the field lets the wait below tell a fresh answer from an older value.
        p.tx_phy = 0;
        ASSERT_EQ(rsi_ble_setphy(reinterpret_cast<int8_t*>(p.peer.data()), 2, 2, 0), 0);
        ASSERT_EQ(rsi_ble_set_data_len(p.peer.data(), 251, 17040), 0);
        // The PHY request is answered (still LE 1M); the length does not change, so no event.
        ASSERT_TRUE(wait_until([&] { return p.tx_phy != 0; }));
        EXPECT_EQ(p.tx_phy, 1);
        // An event that must not come cannot be waited for, so the test gives it half a second and
        // then checks that the length is still 27, the size a link starts with.
        sleep_ms(500);
        EXPECT_EQ(p.tx_octets, 27);
    });
}

TEST(BleNwpApi, NotificationBuffersAndTheMoreDataEvent) {
    run([] {
        PeripheralDriver p;
        set_pump([&] { p.pump(); });
        ASSERT_TRUE(p.setup());
        ASSERT_TRUE(p.advertise());
        ASSERT_FALSE(wait_event("connected", connect_to_device("c")).is_null());
        ASSERT_TRUE(wait_until([&] { return p.connected; }));
        // Two buffers by default: the third notification waits for one.
        EXPECT_EQ(p.notify(p.battery_level, {1}), 0);
        EXPECT_EQ(p.notify(p.battery_level, {2}), 0);
        EXPECT_EQ(p.notify(p.battery_level, {3}), RSI_ERROR_BLE_DEV_BUF_FULL);
        // The refused value was not queued, so the test sends 3 again once the SDK reports free
        // buffers.
        ASSERT_TRUE(wait_until([&] { return p.more_data == 1; }));
        EXPECT_EQ(p.notify(p.battery_level, {3}), 0);
        ASSERT_EQ(rsi_ble_set_wo_resp_notify_buf_info(p.peer.data(), 1, 10), 0);
        // Ten is the upper limit, and the refused 11 leaves the setting at 10, as the count below
        // shows.
        EXPECT_EQ(rsi_ble_set_wo_resp_notify_buf_info(p.peer.data(), 1, 11), RSI_ERROR_INVALID_PARAM);
        // The connected event and three notifications make four, so the earlier values have
        // arrived before the burst starts.
        ASSERT_TRUE(wait_until([&] { return events().size() >= 4; }));
        int accepted = 0;
        // Each comparison adds 1 for an accepted value. Twelve are tried, 10 to 21, and ten get a
        // buffer, 10 to 19.
        for(int i = 0; i < 12; i++) accepted += p.notify(p.battery_level, {uint8_t(10 + i)}) == 0;
        EXPECT_EQ(accepted, 10);
        // Every accepted one arrives, in order.
        std::vector<std::string> values;
        ASSERT_TRUE(wait_until([&] {
            // The condition runs many times, so each pass has to collect from scratch.
            values.clear();
            for(const json& e : events())
                if(e["type"] == "notification") values.push_back(e["value"]);
            return values.size() == 13;
        }));
        // Three early values and ten from the burst make 13. Index 2 holds the 3 that was sent
        // again, index 3 the burst's first value, 10 or 0a, and index 12 its last accepted one, 19
        // or 13 in hex.
        EXPECT_EQ(values[2], "03");
        EXPECT_EQ(values[3], "0a");
        EXPECT_EQ(values[12], "13");
    });
}

TEST(BleNwpApi, DisconnectWhileAnIndicationWaitsAndPowerOff) {
    run([] {
        PeripheralDriver p;
        set_pump([&] { p.pump(); });
        ASSERT_TRUE(p.setup());
        ASSERT_TRUE(p.advertise());
        // Without automatic confirmation the first indication stays open, which is what makes the
        // second one fail below.
        ASSERT_TRUE(central::configure("c", {{"auto_confirm", false}}).ok);
        ASSERT_FALSE(wait_event("connected", connect_to_device("c")).is_null());
        ASSERT_TRUE(wait_until([&] { return p.connected; }));
        EXPECT_EQ(p.indicate(p.uart_tx, {1}), 0);
        ASSERT_FALSE(wait_event("indication").is_null());
        EXPECT_EQ(p.indicate(p.uart_tx, {2}), RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS);
        central::disconnect("c");
        ASSERT_TRUE(wait_until([&] { return p.disconnects == 1; }));
        // The low byte is the HCI reason 0x13, the remote user ended the connection.
        EXPECT_EQ(p.last_disconnect_reason, 0x4E13);
        // The indication cut off by the disconnect must not count as confirmed.
        EXPECT_EQ(p.indications_confirmed, 0);
        // A new connection indicates afresh; the central confirms by hand.
        clear_events();
        // No advertise() is needed here: the driver starts advertising again when it handles the
        // disconnect. It also cleared p.connected before counting the disconnect, so the wait
        // below cannot be met by the old link.
        ASSERT_FALSE(wait_event("connected", connect_to_device("c")).is_null());
        ASSERT_TRUE(wait_until([&] { return p.connected; }));
        EXPECT_EQ(p.indicate(p.uart_tx, {3}), 0);
        ASSERT_FALSE(wait_event("indication").is_null());
        EXPECT_TRUE(central::confirm("c").ok);
        // One indication takes one confirmation; the second finds nothing open.
        EXPECT_FALSE(central::confirm("c").ok);
        ASSERT_TRUE(wait_until([&] { return p.indications_confirmed == 1; }));
        // Power-off: the central's link times out; the SDK answers nothing until the next boot.
        ble_sim_power_off();
        // The event is looked up without waiting, so it has to be there when the power-off call
        // returns. 0x08 is the HCI reason for a connection timeout.
        EXPECT_EQ(find_event("disconnected").value("reason", 0), 0x08);
        uint8_t a[6];
        EXPECT_EQ(rsi_bt_get_local_device_address(a), RSI_ERROR_NOT_INITIALIZED);
        // The central's scan fails as well while the device is without power.
        EXPECT_FALSE(central::scan("c", true, 100, false).ok);
    });
}

}  // namespace
