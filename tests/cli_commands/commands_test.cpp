// The system commands, each run as the shell runs it: in a thread of its own with the pipe as
// standard input and output, driven from the other end of the pipe.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "applications/services/cli_commands_common/cli_commands_common.h"
#include "sim/image/firmware_libc.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "tests/support/fw_thread.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread_list.h"

namespace {

// Runs system commands one at a time against a pipe and checks the text that reaches the
// terminal's side. CommandRun launches the thread in its constructor; read() lets simulated time
// pass and takes what has arrived, while finish() joins first, collects the rest and frees both
// pipe ends. Commands that end by themselves go straight to finish(). `top` in its refreshing form
// and `log` keep running until Ctrl+C arrives or the terminal's side is freed; in the second case
// the test joins the thread and frees the other side itself, since finish() would free the
// terminal again.
struct CommandRun {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    PipeSide* terminal = pipe.alices_side;
    std::unique_ptr<FwThread> thread;
    bool done = false;

    // The callback and arguments are captured by value, so the caller's string may go away. `this`
    // is captured for `done`, so the object must stay in place until the thread has ended.
    CommandRun(const char* name, CliCommandExecuteCallback command, const std::string& args) {
        PipeSide* end = pipe.bobs_side;
        thread = std::make_unique<FwThread>(name, [this, end, command, args] {
            // Done inside the new thread, because it is this thread's standard input and output
            // that must become the pipe.
            pipe_install_as_stdio(end);
            VeskString* arguments = vesk_string_alloc_set_str(args.c_str());
            command(end, arguments, nullptr);
            // Pushes out text that has no line ending yet, such as the uptime line, which finish()
            // would otherwise miss.
            vesk_thread_stdout_flush();
            vesk_string_free(arguments);
            // Set last: once true, the command has returned, its output is flushed and its
            // arguments are freed.
            done = true;
        }, 2048);
    }

    std::string read(uint32_t settle_ms = 50) {
        vesk_delay_ms(settle_ms);
        std::string text(pipe_bytes_available(terminal), '\0');
        // Cuts the string to the count actually received, so no filler zeros remain if that is
        // less than was asked for.
        text.resize(pipe_receive(terminal, text.data(), text.size()));
        return text;
    }

    // Waits for the command to end and returns what it printed last.
    std::string finish() {
        // Joining before reading means no settling time is needed: the command can print nothing
        // more.
        thread->join();
        std::string rest = read(0);
        pipe_free(terminal);
        pipe_free(pipe.bobs_side);
        return rest;
    }
};

// Splits at "\r\n" and keeps empty lines in between. For "a\r\nb" the loop finds 1, stores "a" and
// moves start to 3; the tail "b" is added after it. Text that ends in "\r\n" gives no extra empty
// entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for(size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        result.push_back(text.substr(start, end - start));
    }
    if(start < text.size()) result.push_back(text.substr(start));
    return result;
}

TEST(CliCommands, TopZeroPrintsOneScreenAndEnds) {
    fw_test_run_clean([] {
        // The time spent before the command prints must stay under a second, or the seconds in the
        // expected uptime would move on.
        vesk_delay_ms(3723 * 1000);  // 1 h 2 min 3 s
        CommandRun run("top", cli_command_top, "0");
        std::string screen = run.finish();
        EXPECT_TRUE(run.done);
        // A single screen does not move the cursor home; the refreshing form does so before each
        // screen.
        EXPECT_EQ(screen.find("\e[1;1H"), std::string::npos);
        std::vector<std::string> rows = lines(screen);
        // Summary, heap, blank row, column titles and at least one thread make five.
        ASSERT_GE(rows.size(), 5u) << screen;
        EXPECT_EQ(rows[0].rfind("Threads: ", 0), 0u) << rows[0];
        EXPECT_NE(rows[0].find(", ISR Time: "), std::string::npos);
        EXPECT_NE(rows[0].find("%, Uptime: 1h2m3s\e[0K"), std::string::npos) << rows[0];
        EXPECT_EQ(rows[1].rfind("Heap: total " + std::to_string(memmgr_get_total_heap()) + ", free ", 0), 0u);
        EXPECT_EQ(rows[2], "\e[0K");
        EXPECT_EQ(rows[3],
                  "AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  "
                  "%CPU\e[0K");
        // "Threads: " is 9 characters long, and stoul stops at the comma after the number.
        size_t threads = std::stoul(rows[0].substr(9));
        // Four rows of heading, one per thread, and a last one that holds just the erase sequence.
        ASSERT_EQ(rows.size(), 4 + threads + 1) << screen;
        bool saw_top = false;
        for(size_t i = 4; i < 4 + threads; i++) {
            // Fixed columns; the stack address has at least eight digits (more on a 64-bit host).
            size_t address = rows[i].find("   0x");
            // The widths of AppID, name, state and priority with a space between them,
            // 17+1+20+1+10+1+5, put the address cell at column 55.
            ASSERT_EQ(address, 17u + 1 + 20 + 1 + 10 + 1 + 5) << rows[i];
            // Skips the five characters of "   0x" and counts up to the next space.
            size_t digits = rows[i].find(' ', address + 5) - (address + 5);
            EXPECT_GE(digits, 8u);
            // After the address come cells of 6, 10, 7 and 5, each with a space before it, and the
            // 4-byte erase sequence. With eight digits a row is 104 characters long.
            EXPECT_EQ(rows[i].size(), address + 5 + digits + 1 + 6 + 1 + 10 + 1 + 7 + 1 + 5 + 4) << rows[i];
            EXPECT_EQ(rows[i].substr(rows[i].size() - 4), "\e[0K");
            if(rows[i].find(" top ") != std::string::npos) {
                saw_top = true;
                // The thread that prints the table is the one running while the states are
                // collected.
                EXPECT_NE(rows[i].find("Running"), std::string::npos) << rows[i];
                // The stack size CommandRun gives its thread.
                EXPECT_NE(rows[i].find(" 2048 "), std::string::npos) << rows[i];
            }
        }
        // Without this, a table that lacked the command's own row would skip the two checks above
        // unnoticed.
        EXPECT_TRUE(saw_top) << screen;
        EXPECT_EQ(rows.back(), "\e[0J");
    });
}

TEST(CliCommands, TopRefreshesUntilCtrlC) {
    fw_test_run_clean([] {
        CommandRun run("top", cli_command_top, "");
        std::string first = run.read(500);
        EXPECT_EQ(first.rfind("\e[1;1HThreads: ", 0), 0u);
        EXPECT_FALSE(run.done);
        // Covers roughly 500 to 1500 ms after the start, so the refresh at one second falls
        // inside. The first read emptied the pipe, so this text begins with the new screen.
        std::string second = run.read(1000);
        EXPECT_EQ(second.rfind("\e[1;1HThreads: ", 0), 0u) << "refreshed after the default second";
        pipe_send(run.terminal, "\x03", 1);
        // Waits longer than one refresh period, so the key is noticed even if the command looks
        // for it just once per period.
        run.read(1100);
        EXPECT_TRUE(run.done);
        run.finish();
    });
}

TEST(CliCommands, TopEndsWithTheSession) {
    fw_test_run_clean([] {
        CommandRun run("top", cli_command_top, "20");
        run.read(100);
        // No Ctrl+C is sent; the broken pipe alone has to end the command, or the join would not
        // return.
        pipe_free(run.terminal);
        run.thread->join();
        EXPECT_TRUE(run.done);
        pipe_free(run.pipe.bobs_side);
    });
}

TEST(CliCommands, Uptime) {
    struct Case {
        uint32_t seconds;
        const char* text;
    };
    // 90061 is 86400+3600+60+1, one of each unit. 1209599 is one second short of 14 days, which
    // puts hours, minutes and seconds at their highest.
    const Case cases[] = {{90061, "Uptime: 01d 01h 01m 01s"}, {0, "Uptime: 00d 00h 00m 00s"},
                          {1209599, "Uptime: 13d 23h 59m 59s"}};
    for(const Case& c : cases) {
        fw_test_run_clean([&] {
            uint32_t target = c.seconds * 1000;
            // The guard matters for the case of 0 seconds: if the tick count is already past the
            // target, the unsigned difference would wrap into a huge delay.
            if(vesk_get_tick() < target) vesk_delay_tick(target - vesk_get_tick());
            CommandRun run("uptime", cli_command_uptime, "");
            EXPECT_EQ(run.finish(), c.text);
        });
    }
}

TEST(CliCommands, Free) {
    fw_test_run_clean([] {
        CommandRun run("free", cli_command_free, "");
        std::vector<std::string> rows = lines(run.finish());
        ASSERT_EQ(rows.size(), 6u);
        const char* labels[] = {"Free heap size: ", "Total heap size: ", "Minimum heap size: ",
                                "Maximum heap block: ", "Pool free: ", "Maximum pool block: "};
        // rfind with position 0 tests for a prefix, since it can match at the start and nowhere
        // else.
        for(size_t i = 0; i < 6; i++) EXPECT_EQ(rows[i].rfind(labels[i], 0), 0u) << rows[i];
        EXPECT_EQ(rows[1], "Total heap size: " + std::to_string(memmgr_get_total_heap()));
        EXPECT_EQ(rows[4], "Pool free: " + std::to_string(memmgr_pool_get_free()));
        EXPECT_EQ(rows[5], "Maximum pool block: " + std::to_string(memmgr_pool_get_max_block()));
        // 16 and 19 are the lengths of the labels "Free heap size: " and "Minimum heap size: ".
        size_t free_bytes = std::stoul(rows[0].substr(16));
        size_t minimum = std::stoul(rows[2].substr(19));
        // The minimum is the lowest free size so far, so it cannot exceed the current one. These
        // figures change as threads come and go, hence bounds and not exact values.
        EXPECT_LE(minimum, free_bytes);
        EXPECT_LT(free_bytes, memmgr_get_total_heap());
    });
}

TEST(CliCommands, FreeBlocks) {
    fw_test_run_clean([] {
        CommandRun run("free_blocks", cli_command_free_blocks, "");
        std::vector<std::string> rows = lines(run.finish());
        ASSERT_FALSE(rows.empty());
        size_t total = 0;
        for(const std::string& row : rows) {
            ASSERT_EQ(row.rfind("A 0x", 0), 0u) << row;
            size_t size_at = row.find(" S ");
            // Must stop here on failure: npos + 3 would wrap to 2 and a number would be read from
            // the wrong place.
            ASSERT_NE(size_at, std::string::npos) << row;
            total += std::stoul(row.substr(size_at + 3));
        }
        EXPECT_LE(total, memmgr_get_total_heap());
        EXPECT_GT(total, 0u);
    });
}

TEST(CliCommands, Echo) {
    // Inner spaces are kept as typed, and an empty argument still prints a line ending.
    const std::pair<std::string, std::string> cases[] = {{"hello  world", "hello  world\r\n"}, {"", "\r\n"}};
    for(const auto& c : cases) {
        fw_test_run_clean([&] {
            CommandRun run("echo", cli_command_echo, c.first);
            EXPECT_EQ(run.finish(), c.second);
        });
    }
}

const std::string log_usage =
    "<log> \u2014 start logging using the current level from the system settings\r\n"
    "<log error> \u2014 only critical errors and other important messages\r\n"
    "<log warn> \u2014 non-critical errors and warnings including <log error>\r\n"
    "<log info> \u2014 non-critical information including <log warn>\r\n"
    "<log default> \u2014 the default system log level (equivalent to <log info>)\r\n"
    "<log debug> \u2014 debug information including <log info> (may impact system performance)\r\n"
    "<log trace> \u2014 system traces including <log debug> (may impact system performance)\r\n";

TEST(CliCommands, LogHelpLeavesTheLevelAlone) {
    // "Debug" is refused although "debug" is a valid level, so the names are case-sensitive.
    for(const char* args : {"?", "loud", "Debug"}) {
        fw_test_run_clean([&] {
            // A level other than the default, so that a reset to the default would show up as well
            // as a change to debug.
            vesk_log_set_level(VeskLogLevelWarn);
            CommandRun run("log", cli_command_log, args);
            EXPECT_EQ(run.finish(), log_usage) << args;
            EXPECT_EQ(vesk_log_get_level(), VeskLogLevelWarn);
        });
    }
}

TEST(CliCommands, LogShowsTheLiveLogAndRestoresTheLevelOnCtrlC) {
    FwTestResult result = fw_test_run_clean([] {
        vesk_log_set_level(VeskLogLevelInfo);
        CommandRun run("log", cli_command_log, "debug");
        EXPECT_EQ(run.read(), "Current log level: debug\r\nUse <log ?> to list available log levels\r\n"
                              "Press CTRL+C to stop...\r\n");
        EXPECT_EQ(vesk_log_get_level(), VeskLogLevelDebug);
        // Logged from the test's thread, which shows that the command passes on the whole system's
        // log and not just its own.
        VESK_LOG_D("Probe", "seen while logging");
        VESK_LOG_T("Probe", "below the level");
        std::string live = run.read();
        EXPECT_NE(live.find("[Probe] \e[0mseen while logging\r\n"), std::string::npos) << live;
        EXPECT_EQ(live.find("below the level"), std::string::npos);
        // The "x" ahead of Ctrl+C must be passed over without ending the command or blocking the
        // key behind it.
        pipe_send(run.terminal, "x\x03", 2);
        run.read(300);
        EXPECT_TRUE(run.done);
        EXPECT_EQ(vesk_log_get_level(), VeskLogLevelInfo);
        VESK_LOG_I("Probe", "after the command");
        // Nothing reaches the pipe after the command has ended, while the ordinary log still
        // receives the line, as checked below.
        EXPECT_EQ(run.finish(), "");
    });
    EXPECT_NE(result.log.find("after the command"), std::string::npos);
}

TEST(CliCommands, LogWithoutLevelAndEndOfSession) {
    fw_test_run_clean([] {
        vesk_log_set_level(VeskLogLevelDefault);
        CommandRun run("log", cli_command_log, "");
        EXPECT_EQ(run.read().rfind("Current log level: info\r\n", 0), 0u);
        vesk_log_set_level(VeskLogLevelWarn);  // changed meanwhile: not the command's to restore
        pipe_free(run.terminal);
        run.thread->join();
        EXPECT_TRUE(run.done);
        EXPECT_EQ(vesk_log_get_level(), VeskLogLevelWarn);
        // Freed after the join, when the command can no longer use it. The warning that follows
        // would reach a freed pipe end if the log handler were still registered.
        pipe_free(run.pipe.bobs_side);
        VESK_LOG_W("Probe", "the handler is gone");
    });
}

TEST(CliCommands, LogNeverHoldsTheSystemOnATerminalThatDoesNotRead) {
    fw_test_run_clean([] {
        vesk_log_set_level(VeskLogLevelInfo);
        CommandRun run("log", cli_command_log, "");
        // Empties the pipe of the opening text, so the flood below starts with all 1024 bytes
        // free.
        run.read();
        uint32_t start = vesk_get_tick();
        // Forty messages of about 50 characters come to some 2000 bytes even without the log's
        // prefixes, well over what the pipe holds.
        for(int i = 0; i < 40; i++) VESK_LOG_I("Probe", "line %d that nobody reads ...........................", i);
        // The pipe holds 1024 bytes; the rest is dropped after one bounded wait.
        EXPECT_LE(vesk_get_tick() - start, 150u);
        // With no settling time this takes just what is already in the pipe: the earliest lines
        // were kept and the latest dropped. It also makes room for the next line.
        std::string kept = run.read(0);
        EXPECT_NE(kept.find("line 0 that nobody reads"), std::string::npos);
        EXPECT_EQ(kept.find("line 39 that nobody reads"), std::string::npos);
        // Once the terminal reads again, new lines come through.
        VESK_LOG_I("Probe", "reading again");
        EXPECT_NE(run.read().find("reading again"), std::string::npos);
        pipe_free(run.terminal);
        run.thread->join();
        pipe_free(run.pipe.bobs_side);
    });
}

}  // namespace
