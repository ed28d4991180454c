// Terminal key decoder: every transition of its table, the return to the initial state after a
// key, and the silence that ends a pending sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/shell/cli_ansi_parser.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"

namespace {

// Feeds byte strings to the key parser one byte at a time and checks what comes back after each
// byte, not just the final key. feed collects one Step per byte, and describe turns such a list
// into text so that expected and actual runs can be compared. The first test walks through
// complete sequences. The second stops in the middle of one and calls the timeout entry point.
// Each case allocates its own parser, so no state carries over from one row to the next.
struct Step {
    bool done;
    uint8_t modifiers;
    uint8_t key;
};

// Stands for a byte that finished no key. The zeros are filler, as describe prints "-" without
// looking at them.
const Step pending = {false, 0, 0};

// The parser keeps its state between calls, so a second feed on the same parser continues where
// the first one ended.
std::vector<Step> feed(CliAnsiParser* parser, const std::string& bytes) {
    std::vector<Step> steps;
    for(char c : bytes) {
        CliAnsiParserResult result = cli_ansi_parser_feed(parser, (uint8_t)c);
        // Modifiers and key are copied only from a finished result, so the tests do not depend on
        // what an unfinished one holds.
        steps.push_back(result.is_done ? Step{true, result.result.modifiers, result.result.key} : pending);
    }
    return steps;
}

// Step has no equality operator, so lists are compared as text, which also makes a failure
// readable. A pending byte followed by a plain 'b' gives "-(0,98)".
std::string describe(const std::vector<Step>& steps) {
    std::string text;
    for(const Step& step : steps) {
        text += step.done ? "(" + std::to_string(step.modifiers) + "," + std::to_string(step.key) + ")" : "-";
    }
    return text;
}

TEST(CliAnsiParser, Transitions) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Step> steps;
    };
    // In the modifier rows the digit after the semicolon counts with bit 0 cleared: 3 leaves 2
    // (Alt), 5 leaves 4 (Ctrl), 7 leaves 6 (both) and 9 leaves 8 (Meta).
    const Case cases[] = {
        {"plain byte", "a", {{true, CliModKeyNo, 'a'}}},
        {"control byte", "\x03", {{true, CliModKeyNo, CliKeyETX}}},
        {"DEL", "\x7f", {{true, CliModKeyNo, CliKeyDEL}}},
        {"ESC ESC", "\e\e", {pending, {true, CliModKeyNo, CliKeyEsc}}},
        {"ESC other is Alt", "\ex", {pending, {true, CliModKeyAlt, 'x'}}},
        {"up", "\e[A", {pending, pending, {true, CliModKeyNo, CliKeyUp}}},
        {"down", "\e[B", {pending, pending, {true, CliModKeyNo, CliKeyDown}}},
        {"right", "\e[C", {pending, pending, {true, CliModKeyNo, CliKeyRight}}},
        {"left", "\e[D", {pending, pending, {true, CliModKeyNo, CliKeyLeft}}},
        {"end", "\e[F", {pending, pending, {true, CliModKeyNo, CliKeyEnd}}},
        {"home", "\e[H", {pending, pending, {true, CliModKeyNo, CliKeyHome}}},
        {"unknown letter", "\e[Z", {pending, pending, {true, CliModKeyNo, CliKeyUnrecognized}}},
        {"ESC [ 1 other", "\e[1~", {pending, pending, pending, {true, CliModKeyNo, CliKeyUnrecognized}}},
        {"ctrl left", "\e[1;5D", {pending, pending, pending, pending, pending, {true, CliModKeyCtrl, CliKeyLeft}}},
        {"alt right", "\e[1;3C", {pending, pending, pending, pending, pending, {true, CliModKeyAlt, CliKeyRight}}},
        {"alt ctrl up", "\e[1;7A",
         {pending, pending, pending, pending, pending, {true, CliModKeyAlt | CliModKeyCtrl, CliKeyUp}}},
        {"meta home", "\e[1;9H", {pending, pending, pending, pending, pending, {true, CliModKeyMeta, CliKeyHome}}},
        // Code 2 (Shift) loses only bit 0 and reads as Alt.
        {"shift", "\e[1;2B", {pending, pending, pending, pending, pending, {true, CliModKeyAlt, CliKeyDown}}},
        {"modifier, unknown letter", "\e[1;5Q",
         {pending, pending, pending, pending, pending, {true, CliModKeyCtrl, CliKeyUnrecognized}}},
        {"delete key is swallowed whole", "\e[3~", {pending, pending, pending, {true, CliModKeyNo, CliKeyUnrecognized}}},
        {"page up is swallowed whole", "\e[5;5~",
         {pending, pending, pending, pending, pending, {true, CliModKeyNo, CliKeyUnrecognized}}},
        // Every finished key returns to the initial state.
        {"back to initial", "\e[Ab\exc",
         {pending, pending, {true, 0, CliKeyUp}, {true, 0, 'b'}, pending, {true, CliModKeyAlt, 'x'}, {true, 0, 'c'}}},
    };
    fw_test_run_clean([&] {
        for(const Case& c : cases) {
            CliAnsiParser* parser = cli_ansi_parser_alloc();
            // The position of each "-" matters too: a key reported one byte early or late fails
            // even if the key itself is right.
            EXPECT_EQ(describe(feed(parser, c.bytes)), describe(c.steps)) << c.name;
            cli_ansi_parser_free(parser);
        }
    });
}

TEST(CliAnsiParser, SilenceEndsAPendingSequence) {
    struct Case {
        const char* name;
        std::string before;
        bool done;
        // Compared only when done is true; the 0 in the other rows is filler.
        uint8_t key;
    };
    const Case cases[] = {
        {"lone ESC becomes the Esc key", "\e", true, CliKeyEsc},
        {"ESC [ is dropped", "\e[", false, 0},
        {"ESC [ 1 ; is dropped", "\e[1;", false, 0},
        {"nothing pending", "", false, 0},
        {"after a finished key", "a", false, 0},
    };
    fw_test_run_clean([&] {
        for(const Case& c : cases) {
            CliAnsiParser* parser = cli_ansi_parser_alloc();
            // The returned steps are ignored, since only the state left in the parser matters
            // here.
            feed(parser, c.before);
            // Silence is simulated by this direct call, so the test does not wait for real time to
            // pass.
            CliAnsiParserResult timeout = cli_ansi_parser_feed_timeout(parser);
            EXPECT_EQ(timeout.is_done, c.done) << c.name;
            if(c.done) {
                EXPECT_EQ(timeout.result.key, c.key) << c.name;
                EXPECT_EQ(timeout.result.modifiers, CliModKeyNo) << c.name;
            }
            // The next byte starts afresh.
            EXPECT_EQ(describe(feed(parser, "A")), describe({{true, CliModKeyNo, 'A'}})) << c.name;
            cli_ansi_parser_free(parser);
        }
    });
}

}  // namespace
