// The remote shell with the real host link on the virtual chip: the link service, the command
// registry and the remote shell started as the boot sequence starts them, the host side on the
// host-link UART in the same simulated time; sessions opened, used and ended over the
// command-line channel in every way the host or the device can end them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applications/services/cli_intercom/cli_intercom.h"
#include "cli/cli.h"
#include "host/link/link.h"
#include "host/zorbel_host/cli_client.h"
#include "sim/host_link/sim_platform.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

namespace {

using hostcli::CliClient;

const std::string prompt = "\r\n917>: ";

// The services as the boot sequence starts them (log level Debug, the command registry's hook,
// the remote shell before the link), then the host side's link and a client on the command-line
// channel.
struct Host {
    // `side` owns the link, `link` is a borrowed pointer to it, and `cli` is built on a reference
    // to it. Both are usable only until `side.link` is reset.
    TestHost side;
    hostlink::HostLink* link = nullptr;
    std::unique_ptr<CliClient> cli;

    // The level must be Debug before the services run, because tests look for `[D]` lines in the
    // log and expect `log` to report `debug`. A failed step is recorded but does not stop the
    // constructor, so later failures in a test may stem from here.
    Host() {
        vesk_log_set_level(VeskLogLevelDebug);
        cli_on_system_start();
        VeskThread* shell_service = vesk_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
        vesk_thread_set_appid(shell_service, "cli_intercom");
        vesk_thread_start(shell_service);
        intercom_test_start_service();
        side = intercom_test_host();
        link = side.link.get();
        EXPECT_TRUE(link->connect()) << link->error_message();
        cli = std::make_unique<CliClient>(*link);
        EXPECT_TRUE(cli->open(5000));
        // Waits up to 1000 for the remote shell's record, so that a test does not spawn a session
        // before the service has registered itself.
        EXPECT_NE(vesk_record_open_ex(RECORD_CLI_INTERCOM, 1000), nullptr);
    }
    // The client refers to the link, so it has to go first.
    ~Host() {
        cli.reset();
        side.link.reset();
    }

    // Spawns a session and returns its greeting up to and including the first prompt.
    std::string spawn() {
        // EXPECT is used here because a gtest ASSERT needs a function that returns void. When the
        // wait fails, the failure message takes the output, and the caller then gets what came
        // after it, usually an empty string.
        EXPECT_TRUE(cli->spawn(1000));
        EXPECT_TRUE(cli->wait_for_output(prompt, 3000)) << cli->take_output();
        return cli->take_output();
    }

    // Types `keys` and returns the output up to the next prompt.
    std::string run(const std::string& keys, uint32_t timeout_ms = 3000) {
        EXPECT_TRUE(cli->send_input(keys, 1000));
        EXPECT_TRUE(cli->wait_for_output(prompt, timeout_ms)) << cli->take_output();
        return cli->take_output();
    }

    // Lets simulated time pass without waiting for a particular text, which is how the tests show
    // that nothing was printed.
    std::string output_within(uint32_t ms) {
        hostlink::sim_platform().sleep_ms(ms);
        return cli->take_output();
    }
};

// Polls the log once per tick and returns the position of the text, or npos after the time-out.
// The search comes before the time check, so text already present is found at once, even with a
// time-out of 0. Tests pass the log size taken before an action as `from`, so that lines from
// earlier steps cannot match.
size_t log_find(const std::string& text, uint32_t timeout_ms = 3000, size_t from = 0) {
    uint32_t start = vesk_get_tick();
    for(;;) {
        size_t at = fw_test_log().find(text, from);
        if(at != std::string::npos || vesk_get_tick() - start >= timeout_ms) return at;
        vesk_delay_tick(1);
    }
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CliIntercom, SpawnGreetsWithTheWelcomeTextVersionAndPrompt) {
    FwTestResult result = fw_test_run([] {
        Host host;
        std::string greeting = host.spawn();
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // greeting begins with this text.
        EXPECT_EQ(greeting.rfind("\e[38;2;255;130;0m\r\n\e[97mWelcome to Zorbel \e[93m917\e[97m Command Line "
                                 "Interface!\r\nRead the manual: ",
                                 0),
                  0u)
            << greeting;
        size_t version = greeting.find("\r\n\e[0mFirmware version: ");
        ASSERT_NE(version, std::string::npos) << greeting;
        EXPECT_NE(greeting.find(" built on ", version), std::string::npos);
        // The prompt is 8 characters long, so this compares the last 11. The ASSERT on the version
        // line has already shown that the greeting is longer than that, which keeps the
        // subtraction from wrapping.
        EXPECT_EQ(greeting.substr(greeting.size() - 3 - prompt.size()), ")\r\n" + prompt);
        host.cli->disconnect(1000);
        EXPECT_TRUE(host.cli->wait_disconnected(1000));
    });
    expect_clean(result);
    EXPECT_TRUE(has(result.log, "[D][CliIntercom] \e[0mProtocolSpawn"));
    EXPECT_TRUE(has(result.log, "[D][CliIntercom] \e[0mProtocolDisconnect"));
}

TEST(CliIntercom, HelpArrivesInSmallDataMessages) {
    FwTestResult result = fw_test_run([] {
        Host host;
        host.spawn();
        // The client keeps the messages of the greeting too, so the count before `help` marks
        // where its answer begins.
        size_t before = host.cli->messages().size();
        std::string help = host.run("help\r");
        for(const char* name : {"top", "uptime", "echo", "free_blocks", "free", "log", "help", "?", "exit"}) {
            EXPECT_TRUE(has(help, std::string(name) + " ")) << name << "\n" << help;
        }
        EXPECT_TRUE(has(help, "Available commands:\r\n"));
        std::vector<std::vector<uint8_t>> messages = host.cli->messages();
        ASSERT_GT(messages.size() - before, 5u);
        for(size_t i = before; i < messages.size(); i++) {
            ASSERT_FALSE(messages[i].empty());
            // The first byte is a header with the type in its top two bits and the data length in
            // the low six. For example, 0x85 is type 2, Data, with 5 bytes behind it. Six bits
            // hold at most 63, which with the header makes the limit of 64 bytes.
            EXPECT_EQ(messages[i][0] >> 6, 2) << "Data";
            EXPECT_LE(messages[i].size(), 64u);
            EXPECT_EQ(messages[i].size(), 1u + (messages[i][0] & 0x3F));
        }
    });
    expect_clean(result);
}

TEST(CliIntercom, ExitEndsTheSessionAndANewSpawnStartsAfresh) {
    FwTestResult result = fw_test_run([] {
        Host host;
        host.spawn();
        host.run("echo first\r");
        EXPECT_TRUE(host.cli->send_input("exit\r", 1000));
        EXPECT_TRUE(host.cli->wait_disconnected(3000));
        std::vector<std::vector<uint8_t>> messages = host.cli->messages();
        // 0x40 is type 1 with length 0, a Disconnect. As the last message it shows that the shell
        // sent nothing after it.
        EXPECT_EQ(messages.back(), std::vector<uint8_t>{0x40});
        EXPECT_TRUE(has(host.cli->take_output(), "exit\r\n")) << "the shell's last output came before the Disconnect";

        std::string greeting = host.spawn();
        EXPECT_TRUE(has(greeting, "Welcome to Zorbel"));
        // This is the arrow-up key. A shell that had kept the history would answer by showing
        // `echo first`.
        EXPECT_TRUE(host.cli->send_input("\e[A", 1000));
        EXPECT_EQ(host.output_within(200), "") << "a fresh shell has no history";
        // The exact match also shows that the arrow key left nothing on the input line.
        EXPECT_EQ(host.run("echo second\r"), "echo second\r\nsecond\r\n" + prompt);
    });
    expect_clean(result);
}

TEST(CliIntercom, CtrlDEndsTheSession) {
    FwTestResult result = fw_test_run([] {
        Host host;
        host.spawn();
        EXPECT_TRUE(host.cli->send_input("\x04", 1000));
        EXPECT_TRUE(host.cli->wait_disconnected(3000));
        // Ctrl+D is echoed as `^D`, and the session ends without another line or prompt.
        EXPECT_EQ(host.cli->take_output(), "^D");
    });
    expect_clean(result);
}

TEST(CliIntercom, DisconnectWhileLogRunsRestoresTheLevel) {
    FwTestResult result = fw_test_run([] {
        Host host;
        host.spawn();
        // The command changes the log level while it runs and waits for Ctrl+C. The host leaves
        // without sending it, so the level has to be restored on the way out through the
        // disconnect.
        EXPECT_TRUE(host.cli->send_input("log error\r", 1000));
        EXPECT_TRUE(host.cli->wait_for_output("Press CTRL+C to stop...\r\n", 3000));
        EXPECT_TRUE(has(host.cli->take_output(), "Current log level: error\r\n"));
        // Taken once the command is running, so the `Stopped` found below belongs to this shell.
        size_t mark = fw_test_log().size();
        EXPECT_TRUE(host.cli->disconnect(1000));
        EXPECT_TRUE(host.cli->wait_disconnected(3000));
        EXPECT_NE(log_find("Stopped", 3000, mark), std::string::npos) << "the shell ended";

        host.spawn();
        // `log` without an argument reports the level in force, which must again be the Debug set
        // by Host. It keeps running like `log error` does, so Ctrl+C is typed right behind it to
        // bring back the prompt that `run` waits for.
        std::string log = host.run("log\r\x03", 3000);
        EXPECT_TRUE(has(log, "Current log level: debug\r\n")) << log;
    });
    expect_clean(result);
}

TEST(CliIntercom, ALinkFailureEndsTheSession) {
    FwTestResult result = fw_test_run([] {
        Host host;
        host.spawn();
        size_t mark = fw_test_log().size();
        // The initializer leaves the rest of the frame zero. The receiver does not accept it as a
        // frame and reports that the link lost sync.
        uint8_t corrupt[hostlink::kFrameSize] = {hostlink::ChannelCli, 1, 0, 0x80};
        EXPECT_TRUE(host.link->send_raw_frame(corrupt, 1000));
        // Both searches start at the same mark, so they show that the two lines appear but not in
        // which order.
        EXPECT_NE(log_find("[W][CliIntercom] \e[0mIntercom lost sync, signaling death", 3000, mark), std::string::npos);
        EXPECT_NE(log_find("[D][CliShell] \e[0mStopped", 3000, mark), std::string::npos);
        EXPECT_FALSE(host.cli->wait_disconnected(500)) << "the final Disconnect cannot be sent";
    });
    expect_clean(result);
}

TEST(CliIntercom, TopZeroPrintsOneScreen) {
    FwTestResult result = fw_test_run([] {
        Host host;
        host.spawn();
        std::string screen = host.run("top 0\r");
        EXPECT_EQ(screen.rfind("top 0\r\nThreads: ", 0), 0u) << screen;
        // This sequence moves the cursor to the top left corner, which a screen redrawn in place
        // would need.
        EXPECT_FALSE(has(screen, "\e[1;1H"));
        // The first and the last match are at the same place, so the header was printed once.
        EXPECT_EQ(screen.find("Threads: "), screen.rfind("Threads: "));
        for(const char* thread : {"CliIntercomSrv", "IntercomSrv", "CliIntercomTx", "CliShell", "top"}) {
            EXPECT_TRUE(has(screen, std::string(" ") + thread + " ")) << thread << "\n" << screen;
        }
        // The erase sequence `\e[0J` is 4 characters long and must stand directly before the
        // prompt, so nothing follows the one screen.
        EXPECT_EQ(screen.substr(screen.size() - prompt.size() - 4), "\e[0J" + prompt);
    });
    expect_clean(result);
}

TEST(CliIntercom, UptimeAfterADayAnHourAMinuteAndASecond) {
    FwTestResult result = fw_test_run([] {
        // The day passes before the services start (a day of heartbeats would take hours to
        // simulate); the session starts some twenty seconds before the mark.
        vesk_delay_tick(90041000u - vesk_get_tick());
        Host host;
        host.spawn();
        uint64_t now = hostlink::sim_platform().now_ms();
        // The difference below is unsigned. Past the mark it would wrap to a huge value, so a slow
        // start-up must stop the test here.
        ASSERT_LT(now, 90061000u);
        hostlink::sim_platform().sleep_ms(uint32_t(90061000u - now));
        std::string uptime = host.run("uptime\r");
        // The output has whole seconds, so the command has to answer before 90062 s.
        EXPECT_EQ(uptime, "uptime\r\nUptime: 01d 01h 01m 01s" + prompt);
    });
    expect_clean(result);
}

// What a host may get wrong: each is ignored with a warning, and the session goes on.
TEST(CliIntercom, MisbehavingHostMessagesAreIgnored) {
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        const char* warning;
    };
    // The headers decode as type and length: 0x01 is a Spawn with 1 byte, 0x42 a Disconnect with
    // 2, and 0xC0 is type 3. 0x85 announces 5 bytes, a message of 6 with its header, but the frame
    // carries 3; 0x81 announces a message of 2, and again 3 arrive.
    const Case cases[] = {
        {"spawn during a session", {0x00}, "Spawn while a session runs, ignored"},
        {"spawn with a length", {0x01, 'x'}, "Spawn with 1 data bytes ignored"},
        {"disconnect with a length", {0x42, 'x', 'y'}, "Disconnect with 2 data bytes ignored"},
        {"unknown type", {0xC0}, "Unknown message type 3 ignored"},
        {"frame shorter than its length", {0x85, 'e', 'c'}, "Frame of 3 bytes for a message of 6, ignored"},
        {"frame longer than its length", {0x81, 'e', 'c'}, "Frame of 3 bytes for a message of 2, ignored"},
    };
    FwTestResult result = fw_test_run([&] {
        Host host;
        host.spawn();
        for(const Case& c : cases) {
            // A fresh mark per case, so that a warning from an earlier case cannot satisfy this
            // one.
            size_t mark = fw_test_log().size();
            EXPECT_TRUE(host.cli->send_raw(c.message, 1000)) << c.name;
            EXPECT_NE(log_find(std::string("[W][CliIntercom] \e[0m") + c.warning, 1000, mark), std::string::npos)
                << c.name;
            // The bad message must not reach the shell either: typed bytes such as `ec` would be
            // echoed.
            EXPECT_EQ(host.output_within(100), "") << c.name;
        }
        // An exact echo shows that the session survived all the cases and that none of their data
        // bytes were left on the input line.
        EXPECT_EQ(host.run("echo still here\r"), "echo still here\r\nstill here\r\n" + prompt);
    });
    expect_clean(result);
}

TEST(CliIntercom, InputBeforeAndAfterASession) {
    FwTestResult result = fw_test_run([] {
        Host host;
        // Input without a session is dropped, so it cannot reach a later shell.
        EXPECT_TRUE(host.cli->send_input("echo stale\r", 1000));
        // Waiting for the warning makes sure that the input has been handled before the Spawn is
        // sent. Otherwise the Spawn could follow while the bytes were still on their way. `echo
        // stale\r` is 11 bytes.
        EXPECT_NE(log_find("[W][CliIntercom] \e[0mData without a session, 11 bytes dropped"), std::string::npos);
        // Input right behind the Spawn belongs to the new session.
        EXPECT_TRUE(host.cli->spawn(1000));
        // Sent without waiting for the prompt, so the bytes may arrive before the new shell reads
        // any input.
        EXPECT_TRUE(host.cli->send_input("echo fresh\r", 1000));
        // The greeting has a prompt of its own, so waiting for a prompt alone could return too
        // early. The echoed command is followed by its output and not by a prompt, so this text
        // matches at the end of the output.
        EXPECT_TRUE(host.cli->wait_for_output("fresh\r\n" + prompt, 3000)) << host.cli->take_output();
        EXPECT_FALSE(has(host.cli->take_output(), "stale"));
    });
    expect_clean(result);
}

}  // namespace
