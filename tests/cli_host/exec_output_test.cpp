// What zorbel-host exec keeps of a session: the command's output without echo and prompt, plain
// line ends, and the exit status.
#include <gtest/gtest.h>

#include "host/zorbel_host/exec_output.h"

namespace {

// A parse splits one captured session in three: the echoed command line at the front is dropped,
// the prompt at the end is dropped, and the lines between them become the output.
TEST(ExecOutput, OutputAndStatus) {
    struct Case {
        const char* name;
        std::string session;
        std::string output;
        int status;
    };
    // A status comes from the last line made up of `RET: ` and a number, so `RET: 3` followed by
    // `RET: 0` gives 0, while `said RET: 4` and `RET: x` stay plain output. The RET lines are kept
    // in the output. The unknown-command message gives 127, and a session without either gives 0.
    const Case cases[] = {
        {"echo", "echo hi\r\nhi\r\n\r\n917>: ", "hi\n", 0},
        {"no line end", "uptime\r\nUptime: 00d 00h 00m 05s\r\n917>: ", "Uptime: 00d 00h 00m 05s\n", 0},
        {"no output", "free_blocks\r\n\r\n917>: ", "", 0},
        {"RET line", "crypto x\r\nworking\r\nRET: 3\r\n\r\n917>: ", "working\nRET: 3\n", 3},
        {"last RET line wins", "c\r\nRET: 3\r\nRET: 0\r\n917>: ", "RET: 3\nRET: 0\n", 0},
        {"RET inside a line is no status", "c\r\nsaid RET: 4\r\nRET: x\r\n917>: ", "said RET: 4\nRET: x\n", 0},
        {"unknown command", "nope\r\n\e[31mcould not find command `nope`, try `help`\e[0m\r\n917>: ",
         "\e[31mcould not find command `nope`, try `help`\e[0m\n", 127},
        {"session ended by the command", "exit\r\n", "", 0},
        {"cut short", "log\r\nCurrent log level: info\r\n1 [I]...", "Current log level: info\n1 [I]...\n", 0},
    };
    for(const Case& c : cases) {
        ExecResult result = exec_parse_output(c.session);
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST(ExecOutput, OnlyPrintableCommandsAreTyped) {
    EXPECT_TRUE(exec_command_is_valid("echo a b"));
    EXPECT_FALSE(exec_command_is_valid(""));
    EXPECT_FALSE(exec_command_is_valid("   "));
    EXPECT_FALSE(exec_command_is_valid("top\t0"));
    // A carriage return ends a line at the shell, so this text would run as two commands.
    EXPECT_FALSE(exec_command_is_valid("a\rb"));
}

}  // namespace
