// The virtual centrals' requests and events on the board-control endpoint.
#include <gtest/gtest.h>

#include "sim/board/board_control.h"
#include "sim/nwp/ble/ble_board.h"
#include "sim/nwp/ble/ble_sim.h"
#include "tests/board_control/board_client.h"
#include "tests/nwp_ble/ble_fixture.h"
#include "tests/nwp_ble/peripheral_driver.h"

namespace {

using json = nlohmann::json;

TEST(BleBoardRequests, RequestsAreCheckedAndEventsArrive) {
    std::string folder = board_test::make_temp_folder();
    std::string error;
    BoardControl* board = board_control_open("unix:" + folder + "/board.sock", &error);
    ASSERT_NE(board, nullptr) << error;
    testble::run([&] {
        // The endpoint takes the centrals' events from here on (instead of the fixture).
        ASSERT_TRUE(ble_board_attach(&error)) << error;
        board_test::Client client(folder + "/board.sock");
        ASSERT_TRUE(client.connected());
        json help = client.request({{"cmd", "help"}});
        EXPECT_TRUE(help["commands"].contains("ble_connect"));
        struct Case {
            json request;
            const char* error;
        } cases[] = {
            {{{"cmd", "ble_connect"}}, "missing field \"address\""},
            {{{"cmd", "ble_connect"}, {"address", "D4:17"}}, "\"address\" must look like D4:17:9E:00:00:01"},
            {{{"cmd", "ble_connect"}, {"address", "D4:17:9E:00:00:01"}, {"own_address", "secret"}}, "\"own_address\" must be public, static or rpa"},
            {{{"cmd", "ble_scan"}, {"colour", 1}}, "unknown field \"colour\""},
            {{{"cmd", "ble_write"}, {"handle", 3}}, "give the value as \"value\" (hexadecimal) or as \"text\""},
            {{{"cmd", "ble_write"}, {"handle", 3}, {"value", "xyz"}}, "\"value\" must be hexadecimal octets"},
            {{{"cmd", "ble_read"}, {"handle", 3}}, "not connected"},
            {{{"cmd", "ble_central"}, {"central", "no spaces"}}, "a central's name is 1 to 32 letters, digits, '-' or '_'"},
            {{{"cmd", "ble_central"}, {"io_capability", "telepathy"}},
             "unknown io_capability (display_only, display_yes_no, keyboard_only, no_input_no_output, keyboard_display)"},
        };
        // The refusals come in a fixed order: the ble_write cases fail on their value although
        // nothing is connected, while the ble_read case has valid fields and so gets as far as
        // "not connected".
        for(const Case& c : cases) {
            json reply = client.request(c.request);
            // The default of true makes a reply without "ok" fail the check.
            EXPECT_FALSE(reply.value("ok", true)) << c.request.dump();
            EXPECT_EQ(reply.value("error", ""), c.error) << c.request.dump();
        }
        // Names a central that the scan below uses again. The id comes back in the reply, which
        // lets a client match the two.
        json made = client.request({{"cmd", "ble_central"}, {"central", "phone"}, {"auto_confirm", false}, {"id", 7}});
        EXPECT_EQ(made["id"], 7);
        EXPECT_EQ(made["central"]["auto_confirm"], false);
        EXPECT_EQ(made["central"]["state"], "idle");

        testble::PeripheralDriver p;
        // From here on the peripheral handles its events during each turn of a wait, so it has to
        // outlive the waits in this body.
        testble::set_pump([&] { p.pump(); });
        ASSERT_TRUE(p.setup());
        ASSERT_TRUE(p.advertise());
        // Subscribing comes before the scan, so that the scan's events are sent to this client.
        EXPECT_EQ(client.request({{"cmd", "subscribe"}, {"events", {"ble"}}})["events"], json::array({"ble"}));
        EXPECT_TRUE(client.request({{"cmd", "ble_scan"}, {"central", "phone"}, {"duration_ms", 1000}})["ok"].get<bool>());
        // Simulated time, long enough for the 1000 ms scan to run out and report its end.
        testble::sleep_ms(1200);
        // Read from the endpoint's client, since the fixture's own list no longer receives events
        // once the endpoint is attached.
        json adv = client.wait_event([](const json& e) { return e["event"] == "ble" && e["type"] == "advertisement"; });
        ASSERT_FALSE(adv.is_null());
        EXPECT_EQ(adv["central"], "phone");
        EXPECT_EQ(adv["name"], "Zorbel");
        json stopped = client.wait_event([](const json& e) { return e["type"] == "scan_stopped"; });
        EXPECT_EQ(stopped["reason"], "duration");
    });
    // Taken down in reverse: first the source of the events, then the endpoint, then the folder
    // that holds its socket. A failed ASSERT inside the body does not skip this, as it leaves only
    // the lambda.
    ble_board_detach();
    board_control_close(board);
    board_test::remove_folder(folder);
}

}  // namespace
