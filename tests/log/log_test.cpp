// The log: line format, level filter, level names, handlers, raw output and its interrupt rule.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/kernel/host_kernel.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "tests/support/isr_call.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread.h"

namespace {

// A handler that records every chunk it receives.
struct Recorder {
    // Kept apart instead of joined, because several tests check in how many pieces the log hands
    // its output over.
    std::vector<std::string> chunks;
    std::string text() const {
        std::string all;
        for(const std::string& chunk : chunks) all += chunk;
        return all;
    }
};

// The length comes from size, not from a terminator, so zero bytes are kept. Each call copies its
// data into a string of its own, which stays valid after the log has moved on.
void record(const uint8_t* data, size_t size, void* context) {
    static_cast<Recorder*>(context)->chunks.emplace_back(reinterpret_cast<const char*>(data), size);
}

// The log identifies a handler by callback and context together, so a second call with the same
// recorder yields a value that removes the first. The recorder has to outlive its registration,
// which is why tests remove it before it goes out of scope.
VeskLogHandler handler_of(Recorder* recorder) {
    return VeskLogHandler{record, recorder};
}

// Builds the expected first piece of a line. Tick 25 at info level gives "25 ", the green colour
// code, "[I][LogTest] " and the colour reset, so that the message itself is printed uncoloured.
std::string prefix(uint32_t tick, const char* colour, const char* letter, const char* tag) {
    return std::to_string(tick) + " " + colour + "[" + letter + "][" + tag + "] \033[0m";
}

TEST(Log, LineFormatPerLevel) {
    struct Case {
        VeskLogLevel level;
        const char* colour;
        const char* letter;
    };
    const Case cases[] = {
        {VeskLogLevelError, "\033[0;31m", "E"}, {VeskLogLevelWarn, "\033[0;33m", "W"},
        {VeskLogLevelInfo, "\033[0;32m", "I"},  {VeskLogLevelDebug, "\033[0;34m", "D"},
        {VeskLogLevelTrace, "\033[0;35m", "T"},
    };
    fw_test_run_clean([&] {
        // The most permissive level, so that none of the five cases is filtered out.
        vesk_log_set_level(VeskLogLevelTrace);
        vesk_delay_ms(25);  // a tick that is not 0
        Recorder recorder;
        ASSERT_TRUE(vesk_log_add_handler(handler_of(&recorder)));
        for(const Case& c : cases) {
            recorder.chunks.clear();
            // Read directly before the print: the comparison of the prefix holds only if no tick
            // falls between the two.
            uint32_t tick = vesk_get_tick();
            vesk_log_print_format(c.level, "LogTest", "value %d of %s", 42, "answer");
            // Prefix, message and line end, each handed over as one piece.
            ASSERT_EQ(recorder.chunks.size(), 3u);
            EXPECT_EQ(recorder.chunks[0], prefix(tick, c.colour, c.letter, "LogTest"));
            EXPECT_EQ(recorder.chunks[1], "value 42 of answer");
            EXPECT_EQ(recorder.chunks[2], "\r\n");
        }
        // The recorder lives on this stack frame, so the log must let go of it before the lambda
        // ends.
        vesk_log_remove_handler(handler_of(&recorder));
    });
}

// Each search string runs from the level letter to the line end, so it proves that letter, tag and
// message belong to the same line. Tick and colour are left to the test above.
TEST(Log, ShorthandsUseTheirLevel) {
    fw_test_run_clean([] {
        vesk_log_set_level(VeskLogLevelTrace);
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        VESK_LOG_E("T", "e");
        VESK_LOG_W("T", "w");
        VESK_LOG_I("T", "i");
        VESK_LOG_D("T", "d");
        VESK_LOG_T("T", "no arguments");
        vesk_log_remove_handler(handler_of(&recorder));
        std::string text = recorder.text();
        EXPECT_NE(text.find("[E][T] \033[0me\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[W][T] \033[0mw\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[I][T] \033[0mi\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[D][T] \033[0md\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[T][T] \033[0mno arguments\r\n"), std::string::npos) << text;
    });
}

TEST(Log, LongMessageIsNotCut) {
    fw_test_run_clean([] {
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        std::string long_text(3000, 'x');
        // A distinct tail after 3000 equal characters: a message cut anywhere would lack it. The
        // whole text of 3003 characters must also arrive as one piece.
        long_text += "end";
        VESK_LOG_I("Long", "%s", long_text.c_str());
        vesk_log_remove_handler(handler_of(&recorder));
        ASSERT_EQ(recorder.chunks.size(), 3u);
        EXPECT_EQ(recorder.chunks[1], long_text);
    });
}

// Sends one line of each level through each setting and collects the letters of those that get
// through. A line passes when its level is no more detailed than the current one, and the default
// setting has to behave like info.
TEST(Log, LevelFilter) {
    const VeskLogLevel lines[] = {VeskLogLevelError, VeskLogLevelWarn, VeskLogLevelInfo, VeskLogLevelDebug,
                                  VeskLogLevelTrace};
    struct Case {
        VeskLogLevel current;
        const char* printed;  // letters of the lines that get through
    };
    const Case cases[] = {
        {VeskLogLevelNone, ""},     {VeskLogLevelError, "E"},    {VeskLogLevelWarn, "EW"},
        {VeskLogLevelInfo, "EWI"},  {VeskLogLevelDefault, "EWI"}, {VeskLogLevelDebug, "EWID"},
        {VeskLogLevelTrace, "EWIDT"},
    };
    fw_test_run_clean([&] {
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        for(const Case& c : cases) {
            recorder.chunks.clear();
            vesk_log_set_level(c.current);
            for(VeskLogLevel level : lines) vesk_log_print_format(level, "F", "x");
            std::string letters;
            for(const std::string& chunk : recorder.chunks) {
                // Only the prefix piece contains "][F]", so each printed line adds exactly one
                // letter. In "[E][F]" the match begins at the bracket after E, which puts the
                // letter at at - 1.
                size_t at = chunk.find("][F]");
                if(at != std::string::npos) letters += chunk[at - 1];
            }
            EXPECT_EQ(letters, c.printed) << "current level " << c.current;
        }
        vesk_log_remove_handler(handler_of(&recorder));
    });
}

// Default is not kept as a level of its own: setting it stores info, and that is what the getter
// reports. None and trace come back as they were set.
TEST(Log, LevelSetAndGet) {
    fw_test_run_clean([] {
        vesk_log_set_level(VeskLogLevelDefault);
        EXPECT_EQ(vesk_log_get_level(), VeskLogLevelInfo);
        vesk_log_set_level(VeskLogLevelNone);
        EXPECT_EQ(vesk_log_get_level(), VeskLogLevelNone);
        vesk_log_set_level(VeskLogLevelTrace);
        EXPECT_EQ(vesk_log_get_level(), VeskLogLevelTrace);
    });
}

// 7 is the first value past trace, which is 6. The setter treats it as a programming error and
// stops, whereas the name lookup below just returns false for the same value.
TEST(Log, LevelAboveTraceStops) {
    fw_test_expect_stop([] { vesk_log_set_level(static_cast<VeskLogLevel>(7)); }, "vesk_check failed");
}

// The position in this array is the numeric value of the level, and the description table has to
// keep that same order. Both directions are checked, from level to name and back.
TEST(Log, LevelNames) {
    const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    for(int level = 0; level <= 6; level++) {
        const char* text = nullptr;
        ASSERT_TRUE(vesk_log_level_to_string(static_cast<VeskLogLevel>(level), &text));
        EXPECT_STREQ(text, names[level]);
        // Starts at none, so for the other six names a parser that returned true without writing
        // its result would be caught.
        VeskLogLevel parsed = VeskLogLevelNone;
        ASSERT_TRUE(vesk_log_level_from_string(names[level], &parsed));
        EXPECT_EQ(parsed, level);
        EXPECT_STREQ(VESK_LOG_LEVEL_DESCRIPTIONS[level].text, names[level]);
        EXPECT_EQ(VESK_LOG_LEVEL_DESCRIPTIONS[level].level, level);
    }
    // On failure the output must stay untouched, so a caller can preset a fallback and skip the
    // error branch. The parser is held to the same rule below.
    const char* text = "unchanged";
    EXPECT_FALSE(vesk_log_level_to_string(static_cast<VeskLogLevel>(7), &text));
    EXPECT_STREQ(text, "unchanged");

    // Matching is exact: upper case, a shortened name and a trailing space are all refused.
    for(const char* wrong : {"Info", "INFO", "inf", "info ", ""}) {
        VeskLogLevel level = VeskLogLevelDebug;
        EXPECT_FALSE(vesk_log_level_from_string(wrong, &level)) << wrong;
        EXPECT_EQ(level, VeskLogLevelDebug) << wrong;
    }
}

TEST(Log, HandlersNewestFirstWithoutDuplicates) {
    fw_test_run_clean([] {
        std::vector<std::string> order;
        struct Named {
            std::vector<std::string>* order;
            const char* name;
        };
        Named first{&order, "first"};
        Named second{&order, "second"};
        // One callback serves both handlers, and the context alone tells them apart. This also
        // proves that the log hands each handler its own context.
        auto note = [](const uint8_t*, size_t, void* context) {
            Named* named = static_cast<Named*>(context);
            named->order->push_back(named->name);
        };
        VeskLogHandler a{note, &first};
        VeskLogHandler b{note, &second};
        EXPECT_TRUE(vesk_log_add_handler(a));
        EXPECT_TRUE(vesk_log_add_handler(b));
        // Refused because a is still registered. Accepting it again would make "first" appear
        // twice for one output.
        EXPECT_FALSE(vesk_log_add_handler(a));
        vesk_log_puts("x");
        // The handler added last is called first; other tests here rely on this order.
        EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));

        // The same callback with another context is another handler.
        Recorder recorder;
        EXPECT_TRUE(vesk_log_add_handler(handler_of(&recorder)));
        EXPECT_FALSE(vesk_log_add_handler(handler_of(&recorder)));
        vesk_log_puts("once");
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{"once"}));

        EXPECT_TRUE(vesk_log_remove_handler(a));
        // The second removal finds nothing and says so, without disturbing the handlers that
        // remain.
        EXPECT_FALSE(vesk_log_remove_handler(a));
        order.clear();
        vesk_log_puts("y");
        EXPECT_EQ(order, (std::vector<std::string>{"second"}));
        EXPECT_TRUE(vesk_log_remove_handler(b));
        EXPECT_TRUE(vesk_log_remove_handler(handler_of(&recorder)));
        order.clear();
        vesk_log_puts("z");
        EXPECT_TRUE(order.empty());
        // The recorder was still registered for "y" but not for "z", so it confirms the removal
        // independently of the order list.
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{"once", "y"}));
    });
}

// The callback is checked at registration, not at the first output. A null context is no problem
// by itself: the yielding handler further down is registered with one.
TEST(Log, NullHandlerCallbackStops) {
    fw_test_expect_stop([] { vesk_log_add_handler(VeskLogHandler{nullptr, nullptr}); }, "vesk_check failed");
}

TEST(Log, NullTextStops) {
    fw_test_expect_stop([] { vesk_log_puts(nullptr); }, "vesk_check failed");
}

// Numbers go out as bare digits, without padding, a 0x or a line end, and hex in lower case. The
// largest value would show up as -1 if it were formatted as signed.
TEST(Log, RawNumbers) {
    struct Case {
        uint32_t value;
        const char* decimal;
        const char* hex;
    };
    const Case cases[] = {
        {0, "0", "0"},
        {7, "7", "7"},
        {255, "255", "ff"},
        {4096, "4096", "1000"},
        {0xDEADBEEF, "3735928559", "deadbeef"},
        {4294967295u, "4294967295", "ffffffff"},
    };
    fw_test_run_clean([&] {
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        for(const Case& c : cases) {
            recorder.chunks.clear();
            vesk_log_putu32(c.value);
            vesk_log_puthex32(c.value);
            // Each number has to arrive as one piece, not digit by digit.
            ASSERT_EQ(recorder.chunks.size(), 2u);
            EXPECT_EQ(recorder.chunks[0], c.decimal);
            EXPECT_EQ(recorder.chunks[1], c.hex);
        }
        vesk_log_remove_handler(handler_of(&recorder));
    });
}

TEST(Log, RawBytesPassUnchanged) {
    fw_test_run_clean([] {
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        // The zero byte would end a C string and 0xFF is not text, so these four bytes reveal any
        // string handling on the way.
        const uint8_t bytes[] = {'a', 0, 'b', 0xFF};
        vesk_log_tx(bytes, sizeof(bytes));
        vesk_log_remove_handler(handler_of(&recorder));
        ASSERT_EQ(recorder.chunks.size(), 1u);
        // The explicit length is needed here too; without it the expected string would end after
        // "a".
        EXPECT_EQ(recorder.chunks[0], std::string("a\0b\xFF", 4));
    });
}

// An interrupt that arrives while a thread is inside the log must not mix its raw output into the
// thread's; once nobody holds the log, raw output from an interrupt goes through.
TEST(Log, RawOutputFromInterruptDroppedWhileAThreadLogs) {
    fw_test_run_clean([] {
        Recorder recorder;
        // Set while the interrupt is being raised, so the trigger cannot start a second one from
        // within the first.
        bool inside = false;
        struct Interrupting {
            Recorder* recorder;
            bool* inside;
        } interrupting{&recorder, &inside};
        // A handler that, during the thread's output, lets an interrupt write to the log.
        auto interrupt_inside = [](const uint8_t* data, size_t size, void* context) {
            Interrupting* self = static_cast<Interrupting*>(context);
            std::string chunk(reinterpret_cast<const char*>(data), size);
            if(chunk == "thread" && !*self->inside) {
                *self->inside = true;
                // Runs the write in interrupt context while the thread is still inside
                // vesk_log_puts. The result is checked because an interrupt that never ran would
                // also leave no "isr" behind, and the test would pass for the wrong reason.
                EXPECT_TRUE(test_run_in_isr([] { vesk_log_puts("isr"); })) << "the interrupt handler did not run";
                *self->inside = false;
            }
        };
        VeskLogHandler trigger{interrupt_inside, &interrupting};
        vesk_log_add_handler(handler_of(&recorder));
        // Added after the recorder and therefore called before it. Output that leaked from the
        // interrupt would be recorded ahead of "thread".
        vesk_log_add_handler(trigger);
        vesk_log_puts("thread");
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{"thread"}));

        // The same write again, now with no thread in the log. It gets through, so the earlier
        // loss came from the log being busy and not from a general ban on interrupts.
        EXPECT_TRUE(test_run_in_isr([] { vesk_log_puts("isr"); })) << "the interrupt handler did not run";
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{"thread", "isr"}));
        vesk_log_remove_handler(trigger);
        vesk_log_remove_handler(handler_of(&recorder));
    });
}

// Formatted lines follow a stricter rule than raw output: they are dropped in an interrupt even
// when nobody is using the log. Error is the level least likely to be filtered, so the level
// setting is not what keeps the recorder empty.
TEST(Log, FormattedOutputFromInterruptDropped) {
    fw_test_run_clean([] {
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        EXPECT_TRUE(test_run_in_isr([] { VESK_LOG_E("Isr", "from an interrupt"); })) << "the interrupt handler did not run";
        vesk_log_remove_handler(handler_of(&recorder));
        EXPECT_TRUE(recorder.chunks.empty()) << recorder.text();
    });
}

// Raw output with interrupts masked in a thread takes the interrupt rule, without the mutex.
TEST(Log, RawOutputWithInterruptsDisabled) {
    fw_test_run_clean([] {
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        bool previous = hk_irq_disable_all();
        vesk_log_puts("masked");
        // Restores the earlier state right after the one call under test, so that the remaining
        // log calls run under normal conditions.
        hk_irq_restore_all(previous);
        vesk_log_remove_handler(handler_of(&recorder));
        EXPECT_EQ(recorder.chunks, (std::vector<std::string>{"masked"}));
    });
}

// Lines of different threads never interleave, even when a thread is preempted in mid-line.
TEST(Log, LinesOfThreadsDoNotInterleave) {
    fw_test_run_clean([] {
        Recorder recorder;
        vesk_log_add_handler(handler_of(&recorder));
        // Yield inside every chunk, so that the other thread gets the CPU in the middle of a line.
        auto yielding = [](const uint8_t*, size_t, void*) { vesk_delay_tick(0); };
        VeskLogHandler yielder{yielding, nullptr};
        // Added last, so it runs before the recorder for each piece. The other thread therefore
        // gets its chance after a piece was handed out but before it is recorded, the worst moment
        // for a log that does not hold its lock over the whole line.
        vesk_log_add_handler(yielder);
        std::atomic<int> done{0};
        auto writer = [](void* context) -> int32_t {
            // Both writers use the same tag and text, so the check below looks at the shape of the
            // lines and not at which thread wrote them.
            for(int i = 0; i < 20; i++) VESK_LOG_I("W", "line %d", i);
            static_cast<std::atomic<int>*>(context)->fetch_add(1);
            return 0;
        };
        VeskThread* a = vesk_thread_alloc_ex("WriterA", 4096, writer, &done);
        VeskThread* b = vesk_thread_alloc_ex("WriterB", 4096, writer, &done);
        vesk_thread_start(a);
        vesk_thread_start(b);
        // Both threads must have ended before they are freed and before the handlers they print
        // through are removed.
        vesk_thread_join(a);
        vesk_thread_join(b);
        vesk_thread_free(a);
        vesk_thread_free(b);
        vesk_log_remove_handler(yielder);
        vesk_log_remove_handler(handler_of(&recorder));
        // Two threads, 20 lines each and three pieces per line make 120. The count has to be right
        // before the loop may index i + 1 and i + 2.
        ASSERT_EQ(recorder.chunks.size(), 2u * 20u * 3u);
        // Walks line by line: prefix, message, line end. If a thread broke into another's line, a
        // prefix would turn up where a message or a line end belongs.
        for(size_t i = 0; i < recorder.chunks.size(); i += 3) {
            EXPECT_NE(recorder.chunks[i].find("[I][W]"), std::string::npos) << i;
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a plain test for a leading "line ".
            EXPECT_EQ(recorder.chunks[i + 1].rfind("line ", 0), 0u) << i;
            EXPECT_EQ(recorder.chunks[i + 2], "\r\n") << i;
        }
    });
}

}  // namespace
