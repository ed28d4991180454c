// The shell running commands: in a thread of their own or in the shell's, with or without the
// pipe as standard I/O, exclusive commands across shells, the built-ins, the welcome text, and
// the ways a shell ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cli/shell/cli_shell.h"
#include "tests/cli/shell_fixture.h"
#include "tests/cli/stdout_capture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "version/version.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_thread.h"

namespace {

// Drives a real shell through a pipe and compares the exact bytes it prints, using small probe
// commands that leave a record of each run. A probe calls note, which appends a Seen entry to the
// vector behind the global `seen`; building an ExecFixture points that global at the fixture's own
// `runs` and registers the probes. Tests then start the shell, read away the welcome text and
// prompt, send keys, and end the session before they look at heap use. Where the pipe breaks early
// or the registry is shared, the session is taken down by hand instead of through finish().
struct Seen {
    std::string thread;
    std::string args;
    PipeSide* pipe = nullptr;
    void* context = nullptr;
};

// Set by the latest ExecFixture and not reset when it dies, so a probe may run only while that
// fixture lives.
std::vector<Seen>* seen = nullptr;

// Copies the thread name and arguments into host strings, so an entry stays readable after the
// command's thread has ended. The pipe and context are kept as bare pointers, for comparing
// identity.
void note(PipeSide* pipe, VeskString* args, void* context) {
    seen->push_back({vesk_thread_get_name(vesk_thread_get_current()), vesk_string_get_cstr(args), pipe, context});
}

// The brackets make leading spaces and empty arguments visible. No line ending is printed, so the
// one before the next prompt comes from the shell.
void talker(PipeSide* pipe, VeskString* args, void* context) {
    note(pipe, args, context);
    fw_printf("ran [%s]", vesk_string_get_cstr(args));
}

void asker(PipeSide* pipe, VeskString* args, void* context) {
    note(pipe, args, context);
    // Two statements fix the order of the reads; as arguments of one call they could be evaluated
    // in either order.
    int first = fw_getchar();
    int second = fw_getchar();
    fw_printf("got %c%c\r\n", first, second);
}

void raw(PipeSide* pipe, VeskString* args, void* context) {
    note(pipe, args, context);
    fw_printf("this goes to the log\n");
    pipe_send(pipe, "direct", 6);
}

// Atomic because the test's thread sets it while the command's thread polls it.
std::atomic<bool> solo_release{false};

// Records the run before waiting, so an entry exists as soon as the command has begun. The delay
// in the loop lets other threads run meanwhile.
void solo(PipeSide* pipe, VeskString* args, void* context) {
    note(pipe, args, context);
    while(!solo_release) vesk_delay_ms(5);
    fw_printf("solo done");
}

struct ExecFixture : ShellFixture {
    std::vector<Seen> runs;
    // Its address is what matters: a probe that receives &context got the pointer given at
    // registration.
    int context = 0;
    // Registers commands without starting the shell, so a test can still alter the set-up first,
    // for example by breaking the pipe.
    ExecFixture() {
        seen = &runs;
        cli_registry_add_command_ex(registry, "talk", CliCommandFlagDefault, talker, &context, 2048);
        cli_registry_add_command(registry, "inshell", CliCommandFlagUseShellThread, talker, &context);
        cli_registry_add_command(registry, "ask", CliCommandFlagDefault, asker, nullptr);
        cli_registry_add_command(registry, "raw", CliCommandFlagDontAttachStdio, raw, nullptr);
        cli_registry_add_command(registry, "solo", CliCommandFlagExclusive, solo, nullptr);
    }
};

TEST(CliShellExec, CommandsRunInTheirOwnThreadOrInTheShells) {
    fw_test_run_clean([] {
        ExecFixture f;
        f.start();
        f.read();
        // One space after the name is taken as separator and the trailing one is trimmed: "talk  a
        // b " leaves " a b".
        EXPECT_EQ(f.keys("talk  a b \r"), "talk  a b \r\nran [ a b]\r\n917>: ");
        EXPECT_EQ(f.keys("inshell x\r"), "inshell x\r\nran [x]\r\n917>: ");
        EXPECT_EQ(f.keys("talk\r"), "talk\r\nran []\r\n917>: ");
        // Stops the body here if a run is missing, before the indexing below could go out of
        // range.
        ASSERT_EQ(f.runs.size(), 3u);
        EXPECT_EQ(f.runs[0].thread, "talk");
        EXPECT_EQ(f.runs[0].args, " a b");
        EXPECT_EQ(f.runs[0].pipe, f.pipe.bobs_side);
        EXPECT_EQ(f.runs[0].context, &f.context);
        EXPECT_EQ(f.runs[1].thread, "CliShell");
        EXPECT_EQ(f.runs[2].args, "");
        f.finish();
    });
}

TEST(CliShellExec, ACommandReadsTheInputWhileItRuns) {
    fw_test_run_clean([] {
        ExecFixture f;
        f.start();
        f.read();
        // No prompt follows the echo, because the command is still waiting for its two characters.
        EXPECT_EQ(f.keys("ask\r"), "ask\r\n");
        // These bytes would be keys for the shell; the command takes them.
        EXPECT_EQ(f.keys("\x03q"), "got \x03q\r\n\r\n917>: ");
        // The shell has its input back and echoes a typed key again.
        EXPECT_EQ(f.keys("x"), "x");
        f.finish();
    });
}

TEST(CliShellExec, ACommandWithoutStandardIoUsesThePipeDirectly) {
    FwTestResult result = fw_test_run_clean([] {
        ExecFixture f;
        f.start();
        f.read();
        EXPECT_EQ(f.keys("raw\r"), "raw\r\ndirect\r\n917>: ");
        f.finish();
    });
    EXPECT_NE(result.log.find("this goes to the log"), std::string::npos) << result.log;
}

TEST(CliShellExec, UnknownCommand) {
    fw_test_run_clean([] {
        ExecFixture f;
        f.start();
        f.read();
        // Just the first word is quoted in the message; the argument is left out.
        EXPECT_EQ(f.keys("nope arg\r"), "nope arg\r\n\e[31mcould not find command `nope`, try `help`\e[0m\r\n917>: ");
        f.finish();
    });
}

TEST(CliShellExec, AnExclusiveCommandRunsOnceAcrossShells) {
    fw_test_run_clean([] {
        // The flag keeps its value between runs in one process. Left true, it would let the first
        // `solo` end before the second shell tries it.
        solo_release = false;
        ExecFixture first;
        first.start();
        first.read();
        ShellFixture second;
        // The fixture has already allocated a registry of its own. It is freed before the pointer
        // is replaced, or it would leak; then both shells share one set of commands.
        cli_registry_free(second.registry);
        second.registry = first.registry;
        second.start();
        second.read();

        // The settling time inside keys() lets this run get going before the second shell asks for
        // the same command.
        first.keys("solo\r");
        EXPECT_EQ(second.keys("solo\r"), "solo\r\n\e[31mcommand `solo` can only be run once, try closing other "
                                         "instances of the CLI shell\e[0m\r\n917>: ");
        solo_release = true;
        EXPECT_EQ(first.read(), "solo done\r\n917>: ");
        EXPECT_EQ(second.keys("solo\r"), "solo\r\nsolo done\r\n917>: ");
        // The refused attempt left no entry. Both accepted runs are in first.runs, since `second`
        // is a plain ShellFixture and did not move `seen`.
        EXPECT_EQ(first.runs.size(), 2u);

        // Not second.finish(): that would free the shared registry, which the first shell still
        // uses and first.finish() frees.
        pipe_free(second.terminal);
        cli_shell_join(second.shell);
        cli_shell_free(second.shell);
        first.finish();
    });
}

// Fills a name up to a 30-character column: "help" gets 26 spaces. A name over 30 characters would
// make the unsigned subtraction wrap.
std::string padded(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

TEST(CliShellExec, HelpListsAllCommandsInThreeColumns) {
    fw_test_run_clean([] {
        ExecFixture f;
        f.start();
        f.read();
        // Eight names fill rows of three, three and two, the short row without filler. The
        // registry's commands come in alphabetical order here, not in the order they were
        // registered.
        std::string expected = "\r\nAvailable commands:\r\n\e[32m" + padded("ask") + padded("inshell") + padded("raw") +
                               "\r\n" + padded("solo") + padded("talk") + padded("?") + "\r\n" + padded("exit") +
                               padded("help") + "\e[0m\r\nFind out more: " CLI_MANUAL_URL "\r\n917>: ";
        EXPECT_EQ(f.keys("help\r"), "help" + expected);
        EXPECT_EQ(f.keys("?\r"), "?" + expected);
        f.finish();
    });
}

TEST(CliShellExec, EndingTheShell) {
    struct Case {
        const char* name;
        std::string keys;
        std::string output;
    };
    const Case cases[] = {
        {"exit", "exit\r", "exit\r\n"},
        {"ctrl+d", "ab\x04", "ab^D"},
    };
    for(const Case& c : cases) {
        FwTestResult result = fw_test_run([&] {
            // Taken before the fixture exists, so the comparison at the end covers the pipe,
            // registry and shell together.
            size_t free_before = memmgr_get_free_heap();
            ExecFixture f;
            f.start();
            f.read();
            f.type(c.keys);
            cli_shell_join(f.shell);
            EXPECT_EQ(f.read(), c.output) << c.name;
            // The terminal's side must stay open until here, which is why finish() is not used: it
            // frees that side first.
            EXPECT_EQ(pipe_state(f.terminal), PipeStateBroken) << "the shell gave its pipe end back";
            pipe_free(f.terminal);
            cli_shell_free(f.shell);
            cli_registry_free(f.registry);
            EXPECT_EQ(memmgr_get_free_heap(), free_before) << c.name;
        });
        expect_clean(result, c.name);
    }
}

TEST(CliShellExec, ABrokenPipeEndsTheShellAfterTheInputLeftInIt) {
    fw_test_run_clean([] {
        size_t free_before = memmgr_get_free_heap();
        ExecFixture f;
        f.start();
        f.read();
        f.type("talk last\r");
        // Breaks the pipe with the command line possibly still unread in it, then joins, so `runs`
        // is final when it is checked.
        f.finish();
        ASSERT_EQ(f.runs.size(), 1u);
        EXPECT_EQ(f.runs[0].args, "last");
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(CliShellExec, AShellOnABrokenPipeEndsAtOnce) {
    FwTestResult result = fw_test_run_clean([] {
        size_t free_before = memmgr_get_free_heap();
        ExecFixture f;
        // Frees the terminal before the shell starts. finish() would free it a second time, so the
        // remaining steps are written out below.
        pipe_free(f.terminal);
        f.start();
        cli_shell_join(f.shell);
        cli_shell_free(f.shell);
        cli_registry_free(f.registry);
        EXPECT_EQ(memmgr_get_free_heap(), free_before) << "the shell freed its pipe end";
    });
    EXPECT_EQ(result.log.find("Started"), std::string::npos);
}

TEST(CliShellExec, PromptRules) {
    fw_test_run_clean([] {
        ShellFixture f;
        f.start(std::string(27, 'p').c_str());  // "ppp...>: " is exactly 30 characters
        EXPECT_EQ(f.read(), "MOTD ctx\r\n" + std::string(27, 'p') + ">: ");
        f.finish();
    });
    const std::function<void()> misuse[] = {
        [] {
            // No host allocation may be pending when the firmware stops.
            static const char too_long[] = "pppppppppppppppppppppppppppp";
            // With the three characters of ">: " this prompt makes 31, one over the longest
            // accepted.
            static_assert(sizeof(too_long) - 1 == 28);
            ShellFixture f;
            f.start(too_long);
        },
        [] {
            ShellFixture f;
            f.start();
            // The prompt can be set between allocation and start; once the shell runs, the call
            // stops the firmware.
            cli_shell_set_prompt(f.shell, "late");
        },
    };
    for(const auto& body : misuse) {
        fw_test_expect_stop(body, "vesk_check failed");
    }
}

TEST(CliShellExec, WelcomeTextOfTheSystem) {
    fw_test_run_clean([] {
        StdoutCapture capture;
        cli_main_motd(nullptr);
        std::string expected =
            "\e[38;2;255;130;0m\r\n\e[97mWelcome to Zorbel \e[93m917\e[97m Command Line Interface!\r\n"
            "Read the manual: " CLI_MANUAL_URL "\r\nRun `help` or `?` to list available commands\r\n\r\n\e[0m";
        // A null version is allowed for: the expected text then ends with the welcome part.
        const Version* version = version_get();
        if(version) {
            expected += std::string("Firmware version: ") + version->git_branch + " " + version->version + " (" +
                        version->git_hash + (version->build_is_dirty ? "-dirty" : "") + " built on " +
                        version->build_date + ")\r\n";
        }
        EXPECT_EQ(capture.text(), expected);
    });
}

}  // namespace
