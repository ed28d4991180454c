// The shell's line editor and history: the exact terminal output of every editing action, and
// the rules by which entered commands are kept, recalled and moved to the front.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/shell/cli_ansi_parser.h"
#include "tests/cli/shell_fixture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_thread.h"

namespace {

// What Ctrl+L redraws: the prompt, the selected text and the cursor's column.
std::string redraw(const std::string& text, size_t cursor) {
    return "\e[2J\e[3J\e[1;1H917>: " + text + "\e[" + std::to_string(6 + cursor + 1) + "G";
}

std::vector<std::string>* recorded = nullptr;

void record_command(PipeSide*, VeskString* args, void*) {
    recorded->push_back(vesk_string_get_cstr(args));
}

TEST(CliShell, StartsWithTheWelcomeTextAndThePrompt) {
    FwTestResult result = fw_test_run_clean([] {
        vesk_log_set_level(VeskLogLevelDebug);
        ShellFixture f;
        f.start();
        EXPECT_EQ(f.read(), "MOTD ctx\r\n917>: ");
        f.finish();
    });
    EXPECT_NE(result.log.find("[CliShell] \e[0mStarted"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("Stopped"), std::string::npos);
}

TEST(CliShell, EditingActions) {
    struct Case {
        const char* name;
        std::string setup;
        std::string action;
        std::string output;
        std::string text;
        size_t cursor;
    };
    using namespace keys;
    const Case cases[] = {
        {"append", "", "ab", "ab", "ab", 2},
        {"insert inside the line", "ac" + left, "b", "\e[4hb\e[4l", "abc", 2},
        {"backspace on an empty line rings", "", "\x7f", "\x07", "", 0},
        {"backspace at the start rings", "ab" + home, "\x08", "\x07", "ab", 0},
        {"backspace at the end", "abc", "\x7f", "\e[1D\e[0K", "ab", 2},
        {"backspace inside", "abc" + left, "\x08", "\e[1Dc\e[0K\e[1D", "ac", 1},
        {"ctrl+w deletes a word", "foo.bar baz", "\x17", "\e[15G\e[0K\e[15G", "foo.bar ", 8},
        {"ctrl+w deletes spaces", "foo.bar  ", "\x17", "\e[14G\e[0K\e[14G", "foo.bar", 7},
        {"ctrl+w deletes other characters", "foo..bar" + left + left + left, "\x17", "\e[10Gbar\e[0K\e[10G",
         "foobar", 3},
        {"ctrl+w deletes word characters", "a_1.b", "\x17\x17", "\e[11G\e[0K\e[11G\e[10G\e[0K\e[10G", "a_1", 3},
        {"ctrl+w at the start", "ab" + home, "\x17", "\e[7Gab\e[0K\e[7G", "ab", 0},
        {"home", "abc", home, "\e[7G", "abc", 0},
        {"end", "abc" + home, end, "\e[10G", "abc", 3},
        {"left", "abc", left, "\e[1D", "abc", 2},
        {"left at the start", "abc" + home, left, "", "abc", 0},
        {"right", "abc" + home, right, "\e[1C", "abc", 1},
        {"right at the end", "abc", right, "", "abc", 3},
        {"ctrl+left on one word", "hello", ctrl_left, "\e[7G", "hello", 0},
        {"ctrl+left over spaces", "ab  cd", ctrl_left, "\e[11G", "ab  cd", 4},
        {"ctrl+right", "ab  cd" + home, ctrl_right, "\e[9G", "ab  cd", 2},
        {"ctrl+right at the end", "ab", ctrl_right, "\e[9G", "ab", 2},
        {"ctrl+c cancels the line", "ab" + left, "\x03", "^C\r\n917>: ", "", 0},
        {"alt+key is ignored", "a", "\ex", "", "a", 1},
        {"line feed is ignored", "a", "\n", "", "a", 1},
        {"other control keys are ignored", "a", "\x01\x1f", "", "a", 1},
        {"delete key leaves no trace", "a", "\e[3~", "", "a", 1},
    };
    fw_test_run_clean([&] {
        for(const Case& c : cases) {
            ShellFixture f;
            f.start();
            f.read();
            f.keys(c.setup);
            EXPECT_EQ(f.keys(c.action), c.output) << c.name;
            EXPECT_EQ(f.keys("\x0c"), redraw(c.text, c.cursor)) << c.name;
            f.finish();
        }
    });
}

struct HistoryFixture : ShellFixture {
    std::vector<std::string> runs;
    HistoryFixture() {
        recorded = &runs;
        cli_registry_add_command(registry, "rec", CliCommandFlagUseShellThread, record_command, nullptr);
        start();
        read();
    }
    void enter(const std::string& line) { keys(line + "\r"); }
    std::string recall(const std::string& text) { return "\e[1G917>: " + text + "\e[0K"; }
};

TEST(CliShell, HistoryRecallStopsAtBothEnds) {
    fw_test_run_clean([] {
        HistoryFixture f;
        f.enter("rec 1");
        f.enter("rec 2");
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 2"));
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 1"));
        EXPECT_EQ(f.keys(keys::up), "");
        EXPECT_EQ(f.keys(keys::down), f.recall("rec 2"));
        EXPECT_EQ(f.keys(keys::down), f.recall(""));
        EXPECT_EQ(f.keys(keys::down), "");
        // The cursor is at the end of a recalled command.
        f.keys(keys::up);
        EXPECT_EQ(f.keys("\x0c"), redraw("rec 2", 5));
        f.finish();
    });
}

TEST(CliShell, EnteringARecalledCommandMovesItToTheFront) {
    fw_test_run_clean([] {
        HistoryFixture f;
        f.enter("rec 1");
        f.enter("rec 2");
        f.keys(keys::up + keys::up);
        EXPECT_EQ(f.keys("\r"), "\r\n\r\n917>: ");
        EXPECT_EQ(f.runs, (std::vector<std::string>{"1", "2", "1"}));
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 1"));
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 2"));
        EXPECT_EQ(f.keys(keys::up), "");
        f.finish();
    });
}

TEST(CliShell, TypingAnOlderCommandAgainDoesNotRepeatIt) {
    fw_test_run_clean([] {
        HistoryFixture f;
        f.enter("rec 1");
        f.enter("rec 2");
        f.enter("rec 3");
        f.enter("  rec 1 ");  // trimmed before it is compared
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 1"));
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 3"));
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 2"));
        EXPECT_EQ(f.keys(keys::up), "");
        f.finish();
    });
}

TEST(CliShell, OnlyTheNineNewestCommandsAreKept) {
    fw_test_run_clean([] {
        HistoryFixture f;
        for(int i = 0; i < 10; i++) f.enter("rec " + std::to_string(i));
        for(int i = 9; i >= 1; i--) EXPECT_EQ(f.keys(keys::up), f.recall("rec " + std::to_string(i)));
        EXPECT_EQ(f.keys(keys::up), "") << "the oldest command was dropped";
        f.finish();
    });
}

TEST(CliShell, EditingARecalledCommandLeavesTheHistoryAlone) {
    fw_test_run_clean([] {
        HistoryFixture f;
        f.enter("rec 1");
        f.keys(keys::up);
        EXPECT_EQ(f.keys("x"), "x");
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 1"));
        EXPECT_EQ(f.keys(keys::down), f.recall("rec 1x"));
        f.keys("\r");
        EXPECT_EQ(f.runs, (std::vector<std::string>{"1", "1x"}));
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 1x"));
        EXPECT_EQ(f.keys(keys::up), f.recall("rec 1"));
        f.finish();
    });
}

TEST(CliShell, EmptyLinesAreNotKept) {
    fw_test_run_clean([] {
        HistoryFixture f;
        EXPECT_EQ(f.keys("\r"), "\r\n917>: ");
        EXPECT_EQ(f.keys("   \r"), "   \r\n917>: ");
        EXPECT_EQ(f.keys(keys::up), "");
        EXPECT_EQ(f.keys("\x0c"), redraw("", 0));
        EXPECT_TRUE(f.runs.empty());
        f.finish();
    });
}

// A thread of higher priority that, once told, takes the processor from the next tick on for
// longer than the escape time-out.
struct ProcessorHog {
    VeskSemaphore* go = vesk_semaphore_alloc(1, 0);
    VeskSemaphore* done = vesk_semaphore_alloc(1, 0);
    bool stop = false;
    VeskThread* thread = nullptr;

    static int32_t run(void* context) {
        ProcessorHog* hog = static_cast<ProcessorHog*>(context);
        for(;;) {
            vesk_semaphore_acquire(hog->go, VeskWaitForever);
            if(hog->stop) return 0;
            vesk_delay_tick(1);
            uint32_t start = vesk_get_tick();
            while(vesk_get_tick() - start < CLI_ANSI_PARSER_TIMEOUT_MS + 2) {
            }
            vesk_semaphore_release(hog->done);
        }
    }
    ProcessorHog() {
        thread = vesk_thread_alloc_ex("Hog", 2048, run, this);
        vesk_thread_set_priority(thread, VeskThreadPriorityHigh);
        vesk_thread_start(thread);
    }
    ~ProcessorHog() {
        stop = true;
        vesk_semaphore_release(go);
        vesk_thread_join(thread);
        vesk_thread_free(thread);
        vesk_semaphore_free(go);
        vesk_semaphore_free(done);
    }
};

// The escape time-out tells a lone Esc from a sequence by a silence on the line. A key whose
// bytes have all arrived is that key, however late the shell gets to read them: a shell held up
// between the bytes of a sequence must not take its ESC for the Esc key and the rest for text.
// The hold-up starts at each point of the shell's reading of the sequence in turn (the kernel
// calls the terminal's side makes first move the next tick's place by one call each).
TEST(CliShell, ArrivedSequencesStayKeysWhileTheShellIsHeldUp) {
    FwTestResult result = fw_test_run([] {
        ShellFixture f;
        f.start();
        f.read();
        EXPECT_EQ(f.keys("ab"), "ab");
        ProcessorHog hog;
        constexpr uint64_t kCallCycles = 64;  // what one kernel call costs in simulated time
        for(uint64_t calls = 0; calls < 400; calls++) {
            // Just past a tick: the hog then waits for the next one, and the terminal's side waits
            // until `calls` kernel calls before it.
            uint32_t tick = vesk_get_tick();
            while(vesk_get_tick() == tick) {
            }
            uint64_t next_tick = hk_cycles() - kCallCycles + HK_CYCLES_PER_TICK;
            vesk_semaphore_release(hog.go);
            while(hk_cycles() + (calls + 1) * kCallCycles < next_tick) {
            }
            f.type(keys::left);
            std::string echo = f.read(2 * CLI_ANSI_PARSER_TIMEOUT_MS + 10);
            ASSERT_EQ(vesk_semaphore_acquire(hog.done, 1000), VeskStatusOk);
            ASSERT_EQ(echo, "\e[1D") << "held up " << calls << " kernel calls into the sequence";
            ASSERT_EQ(f.keys(keys::right), "\e[1C");
        }
        EXPECT_EQ(f.keys("\x0c"), redraw("ab", 2));
        f.finish();
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

}  // namespace
