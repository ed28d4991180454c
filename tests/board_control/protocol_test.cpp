// The board-control endpoint's requests, replies and events over its socket, without a running
// co-processor (or with its power only marked on): contacts, pins, light, power, errors, clients.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim/chip/chip.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_pwm.h"
#include "tests/board_control/board_client.h"

namespace {

using board_test::BoardFixture;
using board_test::Client;
using board_test::json;

// The pad at which a contact can be seen on the chip. The name doubles as the request's argument
// and as the key in the replies. A pin number means something only together with its domain.
struct ContactPin {
    const char* name;
    ChipGpioDomain domain;
    uint32_t pin;
};

const ContactPin kButtons[] = {
    {"ok", ChipGpioDomainUulp, 1}, {"back", ChipGpioDomainUulp, 3}, {"start", ChipGpioDomainUulp, 2}};
// The positions are spread over three pin domains, so stepping through them checks the endpoint's
// mapping in each domain. The first entry is the position the switch has when the endpoint opens.
const ContactPin kPositions[] = {{"zorbel", ChipGpioDomainHp, 50},
                                 {"status", ChipGpioDomainUlp, 7},
                                 {"off", ChipGpioDomainUulp, 0},
                                 {"apps", ChipGpioDomainUlp, 6},
                                 {"settings", ChipGpioDomainHp, 51}};

using BoardProtocol = BoardFixture;

// Checks each press and release twice: as a level on the chip's pad, and as the "state" reply
// tells it. The levels are read straight after the reply, without waiting, so the change must have
// taken effect by the time the endpoint answers.
TEST_F(BoardProtocol, ButtonsCloseTheirContactsActiveLow) {
    Client c(path_);
    ASSERT_TRUE(c.connected());
    for(const ContactPin& b : kButtons) {
        EXPECT_TRUE(chip_gpio_level(b.domain, b.pin)) << b.name << " open reads high";
        EXPECT_EQ(c.request({{"cmd", "press"}, {"button", b.name}}), json({{"ok", true}}));
        EXPECT_FALSE(chip_gpio_level(b.domain, b.pin)) << b.name;
        json state = c.request({{"cmd", "state"}});
        EXPECT_TRUE(state["buttons"][b.name].get<bool>()) << b.name;
        EXPECT_EQ(c.request({{"cmd", "release"}, {"button", b.name}})["ok"], true);
        EXPECT_TRUE(chip_gpio_level(b.domain, b.pin)) << b.name;
        EXPECT_FALSE(c.request({{"cmd", "state"}})["buttons"][b.name].get<bool>());
    }
}

TEST_F(BoardProtocol, TheSwitchHasExactlyOneContactClosed) {
    Client c(path_);
    EXPECT_EQ(c.request({{"cmd", "state"}})["switch"], "zorbel");
    for(const ContactPin& target : kPositions) {
        json reply = c.request({{"cmd", "switch"}, {"position", target.name}});
        EXPECT_EQ(reply, json({{"ok", true}, {"position", target.name}}));
        // A closed contact pulls its pad low, so the expected level is true for the entries other
        // than the target. At "status", ULP pin 7 must read low and the other four pads high.
        // Comparing addresses works because both loops refer to elements of the same array.
        for(const ContactPin& p : kPositions)
            EXPECT_EQ(chip_gpio_level(p.domain, p.pin), &p != &target) << "at " << target.name << ": " << p.name;
        EXPECT_EQ(c.request({{"cmd", "state"}})["switch"], target.name);
        json contacts = c.request({{"cmd", "pins"}})["contacts"];
        // In the "contacts" object true means closed, the opposite sense of the pad level above.
        for(const ContactPin& p : kPositions) EXPECT_EQ(contacts[p.name].get<bool>(), &p == &target);
    }
}

// Holds "back" and leaves "start" alone, so that one reply shows both a pad driven from outside
// and one that is not.
TEST_F(BoardProtocol, PinsReportLevelsAndWhoDrivesThem) {
    Client c(path_);
    c.request({{"cmd", "press"}, {"button", "back"}});
    json pins = c.request({{"cmd", "pins"}})["pins"];
    ASSERT_TRUE(pins.is_array());
    EXPECT_EQ(pins.size(), 17u);
    json back, start;
    // Looks the pins up by name, so their order in the reply does not matter. If a name were
    // missing, its variable would stay null and the comparisons below would fail.
    for(const json& p : pins) {
        if(p["pin"] == "sw_back") back = p;
        if(p["pin"] == "sw_start_pause") start = p;
    }
    EXPECT_EQ(back["domain"], "uulp");
    EXPECT_EQ(back["number"], 3);
    EXPECT_EQ(back["level"], 0);
    EXPECT_EQ(back["driven_outside"], true);
    EXPECT_EQ(start["level"], 1);
    EXPECT_EQ(start["driven_outside"], false);
}

TEST_F(BoardProtocol, AContactClosedBeforePowerOnStaysClosedThroughTheReset) {
    Client c(path_);
    c.request({{"cmd", "press"}, {"button", "start"}});
    // The reset comes after the press, so a low level read below has outlasted it. The switch
    // contact was never touched here and must hold as well.
    chip_power_on_reset();
    EXPECT_FALSE(chip_gpio_level(ChipGpioDomainUulp, 2));
    EXPECT_FALSE(chip_gpio_level(ChipGpioDomainHp, 50));  // the switch at zorbel
    // Unpowered, a bounced change goes to its final state at once.
    c.request({{"cmd", "press"}, {"button", "ok"}, {"bounce_ms", 20}});
    EXPECT_FALSE(chip_gpio_level(ChipGpioDomainUulp, 1));
}

TEST_F(BoardProtocol, BadRequestsGetAnErrorAndTheConnectionStays) {
    struct Case {
        std::string line;
        std::string error;  // the start of the expected message
    };
    // The rows also fix the order of the checks. The fixture leaves the power off, yet the faulty
    // "turn" requests must report their bad field; the well-formed one alone reaches the power
    // check. A column counts from 1: the unfinished power request has 14 characters, so its error
    // is at column 15, just past the end.
    const Case cases[] = {
        {"hello", "not valid JSON (column 1): syntax error while parsing value - invalid literal"},
        {"{\"cmd\":\"power\"", "not valid JSON (column 15): syntax error while parsing object"},
        {"{\"cmd\":\"power\",\"cmd\":\"press\",\"button\":\"ok\"}", "duplicate field \"cmd\""},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"bounce_ms\":NaN}", "NaN is not a number in JSON"},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"bounce_ms\":Infinity}", "Infinity is not a number in JSON"},
        {"{\"cmd\":\"turn\",\"steps\":-Infinity}", "-Infinity is not a number in JSON"},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"hold_ms\":1e400}", "the number 1e400 is out of range"},
        {"[1,2]", "a request is a JSON object"},
        {"{\"button\":\"ok\"}", "missing field \"cmd\""},
        {"{\"cmd\":5}", "\"cmd\" must be a string"},
        {"{\"cmd\":\"jump\"}", "unknown command \"jump\""},
        {"{\"cmd\":\"press\"}", "missing field \"button\""},
        {"{\"cmd\":\"press\",\"button\":1}", "\"button\" must be a string"},
        {"{\"cmd\":\"press\",\"button\":\"menu\"}", "unknown button \"menu\""},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"bounce\":3}", "unknown field \"bounce\""},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"bounce_ms\":\"3\"}", "\"bounce_ms\" must be a number"},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"bounce_ms\":-1}", "\"bounce_ms\" must be from 0 to 1000"},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"bounce_ms\":5,\"bounce_interval_ms\":0}", "\"bounce_interval_ms\" must be from 0.05 to 100"},
        {"{\"cmd\":\"press\",\"button\":\"ok\",\"hold_ms\":1e9}", "\"hold_ms\" must be from 0 to 600000"},
        {"{\"cmd\":\"switch\"}", "missing field \"position\""},
        {"{\"cmd\":\"switch\",\"position\":\"on\"}", "unknown switch position \"on\""},
        {"{\"cmd\":\"turn\"}", "missing field \"steps\""},
        {"{\"cmd\":\"turn\",\"steps\":1.5}", "\"steps\" must be a whole number"},
        {"{\"cmd\":\"turn\",\"steps\":0}", "\"steps\" must not be 0"},
        {"{\"cmd\":\"turn\",\"steps\":200000}", "\"steps\" must be from -100000 to 100000"},
        {"{\"cmd\":\"turn\",\"steps\":3,\"speed\":0}", "\"speed\" must be from 1 to 1000000"},
        {"{\"cmd\":\"turn\",\"steps\":3}", "the co-processor is off"},
        {"{\"cmd\":\"state\",\"verbose\":true}", "unknown field \"verbose\""},
        {"{\"cmd\":\"subscribe\",\"events\":\"light\"}", "\"events\" must be a list"},
        {"{\"cmd\":\"subscribe\",\"events\":[\"light\",\"smell\"]}", "unknown event \"smell\""},
    };
    // One connection serves the whole table, so an endpoint that hung up after an error would fail
    // at the next row.
    Client c(path_);
    for(const Case& k : cases) {
        json reply = c.request_line(k.line);
        // Stops the test when no reply came, as request_line then returns null and the later rows
        // would be sent to an endpoint that no longer answers.
        ASSERT_TRUE(reply.is_object()) << k.line;
        EXPECT_EQ(reply["ok"], false) << k.line;
        std::string error = reply.value("error", "");
        // Compares just as many characters as the table gives, so the rest of a longer message,
        // such as the parser's own details, is free to differ.
        EXPECT_EQ(error.compare(0, k.error.size(), k.error), 0) << k.line << " -> " << error;
    }
    // Nothing was pressed by the rejected requests, and the connection still serves.
    EXPECT_TRUE(chip_gpio_level(ChipGpioDomainUulp, 1));
    EXPECT_EQ(c.request({{"cmd", "power"}}), json({{"ok", true}, {"powered", false}}));
}

// `levels` arrays inside each other, as the request's "id".
std::string nested_id(int levels) {
    // For example, nested_id(2) gives {"cmd":"power","id":[[]]}, which is three levels deep with
    // the request object counted.
    return "{\"cmd\":\"power\",\"id\":" + std::string(size_t(levels), '[') + std::string(size_t(levels), ']') + "}";
}

TEST_F(BoardProtocol, NestingDeeperThanSixteenLevelsIsRefused) {
    Client c(path_);
    // The request object and 15 levels inside it are what a request may use.
    json reply = c.request_line(nested_id(15));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_TRUE(reply["id"].is_array());
    // 16 arrays make 17 levels with the request object, the first depth past the limit. 32000
    // arrays make a line of 64021 characters, still under the 65536-byte limit on a request, so
    // the refusal must come from the depth and not from the length.
    for(int levels : {16, 32000}) {
        reply = c.request_line(nested_id(levels));
        // The whole reply is compared, so it must not carry the "id" of the refused request.
        EXPECT_EQ(reply, json({{"ok", false}, {"error", "nested deeper than 16 levels"}})) << levels;
    }
    EXPECT_EQ(c.request({{"cmd", "power"}}), json({{"ok", true}, {"powered", false}}));
}

TEST_F(BoardProtocol, AnOverlongLineIsRefusedAndTheNextOneServed) {
    Client c(path_);
    // 70000 bytes are over the limit of 65536. The endpoint must drop the line up to its newline
    // and answer it once; a second refusal would take the place of the power reply read below.
    c.send_raw(std::string(70000, 'x') + "\n");
    json reply = c.request({{"cmd", "power"}});
    // The refusal comes first, then the reply to the request after it.
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "request longer than 65536 bytes");
    // next_event returns the next line whether or not it is an event, so it can fetch a second
    // reply that request() left unread.
    json next = c.next_event(2000);
    EXPECT_EQ(next, json({{"ok", true}, {"powered", false}}));
}

TEST_F(BoardProtocol, RepliesCarryTheRequestIdAndComeInOrder) {
    Client c(path_);
    std::string batch;
    // Odd numbers ask for "power" and succeed, even ones for the unknown "jump" and fail, so
    // errors must keep their id and place too. The lines end in CR LF, so a carriage return before
    // the newline must be accepted.
    for(int i = 0; i < 20; i++) batch += json({{"cmd", i % 2 ? "power" : "jump"}, {"id", i}}).dump() + "\r\n";
    c.send_raw(batch);
    for(int i = 0; i < 20; i++) {
        json reply = c.next_event(2000);
        EXPECT_EQ(reply["id"], i);
        EXPECT_EQ(reply["ok"], i % 2 == 1);
    }
    // An id need not be a number: an object comes back unchanged.
    EXPECT_EQ(c.request({{"cmd", "help"}, {"id", {{"any", "thing"}}}})["id"], json({{"any", "thing"}}));
}

TEST_F(BoardProtocol, HelpNamesEveryCommand) {
    Client c(path_);
    // "commands" must be an object keyed by command name, since contains() with a string is false
    // for an array. Further commands in it would not fail the test.
    json commands = c.request({{"cmd", "help"}})["commands"];
    for(const char* name : {"help", "state", "press", "release", "switch", "turn", "light", "pins", "power", "link",
                            "line", "subscribe", "unsubscribe"})
        EXPECT_TRUE(commands.contains(name)) << name;
}

// Puts the light's three outputs on the PWM as the board layer does, with the given duties.
void show_duties(uint32_t red, uint32_t green, uint32_t blue, bool pins_on_pwm = true) {
    // The three arrays go together by index: red is channel 0 on pin 7, green is channel 2 on pin
    // 11, blue is channel 3 on pin 15.
    const uint32_t channels[3] = {0, 2, 3};
    const uint32_t pins[3] = {7, 11, 15};
    const uint32_t duties[3] = {red, green, blue};
    for(int i = 0; i < 3; i++) {
        // With a period of 60000, a duty of 30000 is half brightness and 59999 is the highest duty
        // the tests use.
        chip_pwm_write(ChipPwmRegPeriod, channels[i], 60000);
        chip_pwm_write(ChipPwmRegDuty, channels[i], duties[i]);
        chip_pwm_write(ChipPwmRegCounterReset, channels[i], 0);
        chip_pwm_write(ChipPwmRegRun, channels[i], 1);
        // Push-pull output (direction bit clear) with the PWM function, or a plain input.
        chip_gpio_write(ChipGpioRegHpPin, pins[i], pins_on_pwm ? 10u : CHIP_GPIO_PIN_INPUT);
    }
}

TEST_F(BoardProtocol, TheLightShowsTheDutiesAsTheEyeSeesThem) {
    struct Case {
        uint32_t red, green, blue;
        bool on_pwm;
        const char* color;
        int level;
    };
    // A colour byte is duty / 60000 * 255, rounded: 12000 gives 51 (33), 24000 gives 102 (66), and
    // 6000 gives 25.5, which becomes 26 (1a). The level is the brightest channel in percent, here
    // 24000 / 60000 = 40. A duty of 3 rounds to 0 and counts as dark. In the last row the pins are
    // inputs, so nothing shows whatever the duties are.
    const Case cases[] = {
        {59999, 0, 0, true, "#ff0000", 100},
        {0, 30000, 0, true, "#008000", 50},
        {0, 0, 3, true, "#000000", 0},
        {12000, 24000, 6000, true, "#33661a", 40},
        {59999, 59999, 59999, false, "#000000", 0},
    };
    board_control_set_powered(board_, true);
    Client c(path_);
    for(const Case& k : cases) {
        show_duties(k.red, k.green, k.blue, k.on_pwm);
        json light = c.request({{"cmd", "light"}})["light"];
        EXPECT_EQ(light["color"], k.color);
        EXPECT_EQ(light["level"], k.level);
        // The duty is reported as the register holds it, even in the row where the pin is not an
        // output and the colour is black.
        EXPECT_EQ(light["channels"]["green"]["duty"], k.green);
        EXPECT_EQ(light["channels"]["green"]["period"], 60000);
        EXPECT_EQ(light["channels"]["red"]["output"], k.on_pwm);
        EXPECT_EQ(light["on"], std::string(k.color) != "#000000");
    }
    show_duties(59999, 0, 0);
    json light = c.request({{"cmd", "light"}})["light"];
    EXPECT_EQ(light["r"], 255);
    // The fraction is not rounded as the colour is: 59999 of 60000 gives 255 in "r" but stays just
    // below 1 here.
    EXPECT_NEAR(light["channels"]["red"]["fraction"].get<double>(), 59999.0 / 60000.0, 1e-9);
    // An unpowered co-processor shows nothing, whatever its registers last held.
    board_control_set_powered(board_, false);
    EXPECT_EQ(c.request({{"cmd", "light"}})["light"]["color"], "#000000");
}

TEST_F(BoardProtocol, SubscribersGetTheEventsTheyAskedFor) {
    board_control_set_powered(board_, true);
    show_duties(0, 0, 0);
    // The third client never subscribes. Were an event sent to it, request() would set it aside
    // and the check with next_event further down would find it.
    Client contacts(path_), lights(path_), quiet(path_);
    EXPECT_EQ(contacts.request({{"cmd", "subscribe"}, {"events", {"contact"}}})["events"], json({"contact"}));
    EXPECT_EQ(lights.request({{"cmd", "subscribe"}, {"events", {"light", "power"}}})["events"], json({"light", "power"}));
    // The light as it stands now, before the change below.
    lights.request({{"cmd", "light"}});

    // The press comes from another connection than the one that subscribed, so the event has to
    // cross from client to client.
    EXPECT_EQ(quiet.request({{"cmd", "press"}, {"button", "ok"}})["ok"], true);
    json event = contacts.next_event();
    EXPECT_EQ(event["event"], "contact");
    EXPECT_EQ(event["contact"], "ok");
    EXPECT_EQ(event["closed"], true);

    show_duties(0, 0, 59999);
    // show_duties writes its registers one after the other, so a light event from partway through
    // may come first and is passed over. The kind is tested before "light" is read because [] on a
    // const json requires the key to exist, and a power event has no such key.
    json light = lights.wait_event([](const json& e) { return e["event"] == "light" && e["light"]["b"] == 255; });
    ASSERT_TRUE(light.is_object());
    EXPECT_EQ(light["light"]["color"], "#0000ff");

    board_control_set_powered(board_, false);
    json power = lights.wait_event([](const json& e) { return e["event"] == "power"; });
    EXPECT_EQ(power, json({{"event", "power"}, {"powered", false}}));

    // Contact events went to their subscriber only; after unsubscribing nothing comes.
    EXPECT_TRUE(quiet.next_event(200).is_null());
    // Without an "events" list the request ends the whole subscription, and the reply shows the
    // empty list that is left.
    EXPECT_EQ(contacts.request({{"cmd", "unsubscribe"}})["events"], json::array());
    quiet.request({{"cmd", "release"}, {"button", "ok"}});
    EXPECT_TRUE(contacts.next_event(200).is_null());
}

TEST_F(BoardProtocol, PowerAndTheLinkStateFollowWhatTheProgramSays) {
    Client c(path_);
    EXPECT_EQ(c.request({{"cmd", "link"}})["link"]["state"], "off");
    // Unpowered, the three times are exactly zero in both directions, so the whole reply can be
    // compared. Once the power is on they are checked just for being numbers.
    const json no_time = {{"busy_ms", 0}, {"empty_ms", 0}, {"held_ms", 0}};
    EXPECT_EQ(c.request({{"cmd", "line"}}),
              json({{"ok", true}, {"powered", false}, {"to_host", no_time}, {"from_host", no_time}}));
    EXPECT_EQ(c.request({{"cmd", "line"}, {"way", "up"}})["ok"], false);
    // This marks the power on without running a program, so the link goes from "off" to "waiting"
    // and its frame count stays 0.
    board_control_set_powered(board_, true);
    json line = c.request({{"cmd", "line"}});
    EXPECT_EQ(line["powered"], true);
    for(const char* way : {"to_host", "from_host"})
        for(const char* part : {"busy_ms", "empty_ms", "held_ms"}) EXPECT_TRUE(line[way][part].is_number()) << way << part;
    EXPECT_TRUE(board_control_is_powered(board_));
    EXPECT_EQ(c.request({{"cmd", "power"}})["powered"], true);
    json link = c.request({{"cmd", "state"}})["link"];
    EXPECT_EQ(link["state"], "waiting");
    EXPECT_EQ(link["frames"], 0);
    EXPECT_EQ(link["host"], false);
    // A host that asserts its RTS pulls the CTS pad low.
    chip_gpio_drive(ChipGpioDomainHp, 56, false);
    EXPECT_EQ(c.request({{"cmd", "link"}})["link"]["host"], true);
    // Ends the outside drive, so that the test does not leave the pad held low.
    chip_gpio_release(ChipGpioDomainHp, 56);
}

TEST_F(BoardProtocol, ManyClientsAtOnceAndOneLeavingDoesNotDisturbTheOthers) {
    std::vector<std::unique_ptr<Client>> clients;
    for(int i = 0; i < 12; i++) clients.push_back(std::make_unique<Client>(path_));
    // One client leaves before it has sent anything and another in the middle of a line, which the
    // endpoint must discard without a newline ever coming.
    clients[3].reset();
    clients[7]->send_raw("{\"cmd\":\"power\"");  // half a request, then gone
    clients[7].reset();
    for(size_t i = 0; i < clients.size(); i++) {
        if(!clients[i]) continue;
        // The id is the client's index, so a reply delivered to the wrong connection would be
        // noticed.
        EXPECT_EQ(clients[i]->request({{"cmd", "power"}, {"id", i}})["id"], i);
    }
}

// Uses no fixture, because a program can have one endpoint open at a time and the fixture's own
// would make the opens below fail.
TEST(BoardEndpoint, SocketRules) {
    std::string folder = board_test::make_temp_folder();
    std::string path = folder + "/board.sock";
    std::string error;
    EXPECT_EQ(board_control_open("tcp:127.0.0.1:4000", &error), nullptr);
    EXPECT_EQ(error, "the board-control endpoint is unix:PATH, not tcp:127.0.0.1:4000");
    { std::ofstream(folder + "/file") << "x"; }
    // An ordinary file at the path is refused, whereas a leftover socket is replaced, as the end
    // of the test shows.
    EXPECT_EQ(board_control_open("unix:" + folder + "/file", &error), nullptr);
    EXPECT_NE(error.find("is not a socket"), std::string::npos) << error;

    BoardControl* board = board_control_open("unix:" + path, &error);
    ASSERT_NE(board, nullptr) << error;
    EXPECT_EQ(board_control_describe(board), "unix:" + path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Mode 0600 keeps other users from connecting, since connecting to a Unix socket on Linux
    // needs write permission on its file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The path differs from the open one, so the refusal is about the second endpoint and not
    // about a path in use.
    EXPECT_EQ(board_control_open("unix:" + folder + "/other.sock", &error), nullptr);
    EXPECT_EQ(error, "a board-control endpoint is open already");
    board_control_close(board);
    // Closing must remove the socket file. The bind below relies on it too, as bind fails on a
    // path that exists.
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A socket file left over by a program that has gone is replaced.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Closing a bound Unix socket leaves its file behind, which gives the state wanted here: a
    // socket at the path with nobody listening.
    close(stale);
    board = board_control_open("unix:" + path, &error);
    ASSERT_NE(board, nullptr) << error;
    board_control_close(board);
    board_test::remove_folder(folder);
}

}  // namespace
