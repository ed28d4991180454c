// Command registry, the start-up hook, usage text, the Ctrl+C poll and the argument helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_args.h"
#include "cli/cli_registry.h"
#include "lib/firmware_applications_si917/applications.h"
#include "tests/cli/stdout_capture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_record.h"

namespace {

// Exercises the command registry and the small helpers that commands use to read their arguments
// and poll their pipe. The registry tests add commands, look them up by name into a
// CliRegistryCommand and list them under the registry lock; the start-up test does the same with
// the registry published as a record. The helper tests are mostly tables of input, expected result
// and what must remain of the argument string. Objects are allocated and freed inside the function
// handed to the test runner, except where a call is expected to stop the run.
void command_a(PipeSide*, VeskString*, void*) {}
// A second callback with its own address, so a lookup can show which of two registrations it
// returned.
void command_b(PipeSide*, VeskString*, void*) {}

// Copies the text, so that EXPECT_EQ compares characters rather than pointers.
std::string str(const VeskString* string) {
    return vesk_string_get_cstr(string);
}

// The lock is held from fetching the collection until the last name is copied, so size and indexes
// refer to the same contents. The returned strings are copies and stay valid after the unlock.
std::vector<std::string> names(CliRegistry* registry) {
    std::vector<std::string> result;
    cli_registry_lock(registry);
    const CliRegistryCommands* commands = cli_registry_get_commands(registry);
    for(size_t i = 0; i < cli_registry_commands_size(commands); i++) {
        result.push_back(cli_registry_commands_name_at(commands, i));
    }
    cli_registry_unlock(registry);
    return result;
}

TEST(CliRegistry, RegisterLookUpReplaceAndList) {
    fw_test_run_clean([] {
        CliRegistry* registry = cli_registry_alloc();
        // Only the addresses matter: they show whether the context was replaced along with the
        // callback.
        int context_a = 0, context_b = 0;
        cli_registry_add_command(registry, "uptime", CliCommandFlagDefault, command_a, &context_a);
        cli_registry_add_command_ex(registry, "echo", CliCommandFlagExclusive, command_a, &context_a, 2048);
        cli_registry_add_command(registry, "free", CliCommandFlagDefault, command_a, &context_a);
        // The second registration of a name replaces the first.
        cli_registry_add_command_ex(registry, "uptime", CliCommandFlagUseShellThread, command_b, &context_b, 1024);
        // Four registrations leave three names, in alphabetical order rather than in the order
        // they were added (uptime, echo, free).
        EXPECT_EQ(names(registry), (std::vector<std::string>{"echo", "free", "uptime"}));

        VeskString* name = vesk_string_alloc_set_str("uptime");
        CliRegistryCommand command = {};
        // A failed ASSERT returns from the lambda, so the fields below are not read after an
        // unsuccessful lookup.
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        EXPECT_EQ(command.execute_callback, command_b);
        EXPECT_EQ(command.context, &context_b);
        EXPECT_EQ(command.flags, CliCommandFlagUseShellThread);
        EXPECT_EQ(command.stack_depth, 1024u);
        // Without the exclusive flag a command carries no semaphore; echo below shows the other
        // case.
        EXPECT_EQ(command.run_semaphore, nullptr);

        vesk_string_set_str(name, "free");
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        // free was added through the call without a stack argument, so it gets the default size.
        EXPECT_EQ(command.stack_depth, CLI_REGISTRY_DEFAULT_STACK_SIZE);

        vesk_string_set_str(name, "echo");
        ASSERT_TRUE(cli_registry_get_command(registry, name, &command));
        ASSERT_NE(command.run_semaphore, nullptr);
        // A count of 1 means the exclusive command is free to run, and that looking it up did not
        // take the semaphore.
        EXPECT_EQ(vesk_semaphore_get_count(command.run_semaphore), 1u);

        // A prefix of a registered name is no match.
        vesk_string_set_str(name, "ech");
        EXPECT_FALSE(cli_registry_get_command(registry, name, &command));
        vesk_string_free(name);
        cli_registry_free(registry);
    });
}

TEST(CliRegistry, LookUpWhileListingFromTheSameThread) {
    fw_test_run_clean([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "top", CliCommandFlagDefault, command_a, nullptr);
        // The lookup below runs while this thread already holds the lock, so it must not wait for
        // that lock to be released.
        cli_registry_lock(registry);
        VeskString* name = vesk_string_alloc_set_str("top");
        CliRegistryCommand command = {};
        EXPECT_TRUE(cli_registry_get_command(registry, name, &command));
        cli_registry_unlock(registry);
        vesk_string_free(name);
        cli_registry_free(registry);
    });
}

TEST(CliRegistry, RefusedRegistrations) {
    struct Case {
        const char* name;
        CliCommandFlag flags;
        CliCommandExecuteCallback callback;
    };
    // Each row breaks one rule: a space in the name, two flags that may not be combined, no
    // callback, no name. The null context passed below is not the reason, as other tests register
    // with one.
    const Case cases[] = {
        {"two words", CliCommandFlagDefault, command_a},
        {"run", (CliCommandFlag)(CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio), command_a},
        {"nocallback", CliCommandFlagDefault, nullptr},
        {nullptr, CliCommandFlagDefault, command_a},
    };
    for(const Case& c : cases) {
        // One run per row, because the refusal ends the run. That is also why the registry is not
        // freed here: the add call is not expected to return.
        fw_test_expect_stop([&] {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, c.name, c.flags, c.callback, nullptr);
        }, "vesk_check failed", (c.name ? c.name : "(null)"));
    }
}

TEST(CliRegistry, StartupHookRegistersTheCommandTable) {
    fw_test_run_clean([] {
        cli_on_system_start();
        CliRegistry* registry = (CliRegistry*)vesk_record_open_ex(RECORD_CLI, 0);
        ASSERT_NE(registry, nullptr);
        // A repeated name in the table would replace the earlier entry and make this count too
        // small, so equality also shows that the table's names are distinct.
        EXPECT_EQ(names(registry).size(), OSTRA_CLI_COMMANDS_COUNT);
        for(size_t i = 0; i < OSTRA_CLI_COMMANDS_COUNT; i++) {
            VeskString* name = vesk_string_alloc_set_str(OSTRA_CLI_COMMANDS[i].name);
            CliRegistryCommand command = {};
            EXPECT_TRUE(cli_registry_get_command(registry, name, &command)) << OSTRA_CLI_COMMANDS[i].name;
            EXPECT_EQ(command.execute_callback, OSTRA_CLI_COMMANDS[i].callback);
            EXPECT_EQ(command.stack_depth, OSTRA_CLI_COMMANDS[i].stack_size);
            EXPECT_EQ(command.flags, OSTRA_CLI_COMMANDS[i].flags);
            // Commands from the table are registered without a context, so their callbacks must
            // not rely on one.
            EXPECT_EQ(command.context, nullptr);
            vesk_string_free(name);
        }
        // Balances the open above. The registry belongs to the record, so the test does not free
        // it.
        vesk_record_close(RECORD_CLI);
    });
}

TEST(CliHelpers, PrintUsage) {
    FwTestResult result = fw_test_run_clean([] {
        StdoutCapture with_arg;
        cli_print_usage("log", "[level]", "-x");
        EXPECT_EQ(with_arg.text(), "log: illegal option -- -x\r\nusage: log [level]");
    });
    result = fw_test_run([] {
        StdoutCapture without_arg;
        // With a null argument the "illegal option" line is left out and just the usage line is
        // printed, again without a line break at its end.
        cli_print_usage("top", "[interval]", nullptr);
        EXPECT_EQ(without_arg.text(), "usage: top [interval]");
    });
    expect_clean(result);
}

TEST(CliHelpers, PipeBrokenOrCtrlC) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        // An empty pipe with both sides alive is neither broken nor a Ctrl+C.
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        // Each poll takes one byte. The first reads 'q', returns false and leaves 1 byte; the
        // second reads 0x03, returns true and leaves 0. Input typed ahead of Ctrl+C is therefore
        // lost to the command that polls.
        pipe_send(pipe.alices_side, "q\x03", 2);
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);  // the "q" was consumed
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 0u);
        // Leaves an ordinary byte unread before the other side goes away, so the true result below
        // comes from the broken pipe and not from a Ctrl+C.
        pipe_send(pipe.alices_side, "w", 1);
        pipe_free(pipe.alices_side);
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        // The thread's standard streams were routed to this side of the pipe, so both callbacks
        // are removed before it is freed.
        vesk_thread_set_stdout_callback(nullptr, nullptr);
        vesk_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.bobs_side);
    });
}

TEST(CliArgs, FirstWordLength) {
    fw_test_run_clean([] {
        // The length runs up to the first space, or to the end if there is none. A leading space
        // gives 0, as spaces are not skipped.
        const std::pair<const char*, size_t> cases[] = {{"abc def", 3}, {"abc", 3}, {"", 0}, {" abc", 0}};
        for(const auto& c : cases) {
            VeskString* args = vesk_string_alloc_set_str(c.first);
            EXPECT_EQ(args_get_first_word_length(args), c.second) << c.first;
            vesk_string_free(args);
        }
    });
}

TEST(CliArgs, ReadString) {
    fw_test_run_clean([] {
        struct Case {
            const char* args;
            bool ok;
            const char* word;
            const char* rest;
        };
        // On success the word is cut off and the rest is trimmed at both ends, so "  world \r\n"
        // becomes "world". On failure the arguments stay as they were, including a leading space.
        const Case cases[] = {
            {"hello  world \r\n", true, "hello", "world"},
            {"one", true, "one", ""},
            {"", false, "", ""},
            {" leading", false, "", " leading"},
        };
        for(const Case& c : cases) {
            VeskString* args = vesk_string_alloc_set_str(c.args);
            VeskString* word = vesk_string_alloc();
            EXPECT_EQ(args_read_string_and_trim(args, word), c.ok) << c.args;
            EXPECT_EQ(str(word), c.word) << c.args;
            EXPECT_EQ(str(args), c.rest) << c.args;
            vesk_string_free(word);
            vesk_string_free(args);
        }
    });
}

TEST(CliArgs, ReadInt) {
    fw_test_run_clean([] {
        struct Case {
            const char* args;
            bool ok;
            int32_t value;
            const char* rest;
        };
        // The prefix sets the base: 0x1F is 16 + 15 = 31, 0b101 is 4 + 1 = 5 and 017 is 8 + 7 =
        // 15. In "12ms later" the number ends at 'm', but the whole first word is removed.
        // 2147483648 is one above the int32_t maximum and is refused.
        const Case cases[] = {
            {"0x1F next", true, 31, "next"},
            {"-5", true, -5, ""},
            {"letters only", false, 0, "letters only"},
            {"0b101 \tx", true, 5, "x"},
            {"017", true, 15, ""},
            {"0", true, 0, ""},
            {"12ms later", true, 12, "later"},
            {"2147483648", false, 0, "2147483648"},
            {" 5", false, 0, " 5"},
            {"", false, 0, ""},
        };
        for(const Case& c : cases) {
            VeskString* args = vesk_string_alloc_set_str(c.args);
            // A value that no row expects, so the check below can tell that a failed read leaves
            // the output untouched.
            int32_t value = -999;
            EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.args;
            EXPECT_EQ(value, c.ok ? c.value : -999) << c.args;
            EXPECT_EQ(str(args), c.rest) << c.args;
            vesk_string_free(args);
        }
    });
}

TEST(CliArgs, ReadHexBytes) {
    fw_test_run_clean([] {
        struct Case {
            const char* args;
            size_t count;
            bool ok;
            std::vector<uint8_t> bytes;
        };
        // count is in bytes, and the first word must have exactly two hex digits for each: with a
        // count of 2, "abc" is too short and "abcdef" too long. A count of 0 accepts an empty
        // string.
        const Case cases[] = {
            {"aB3f", 2, true, {0xAB, 0x3F}},
            {"aB3f rest", 2, true, {0xAB, 0x3F}},
            {"abc", 2, false, {}},
            {"abcdef", 2, false, {}},
            {"zz11", 2, false, {}},
            {"", 0, true, {}},
            {"00FF7e", 3, true, {0x00, 0xFF, 0x7E}},
        };
        for(const Case& c : cases) {
            VeskString* args = vesk_string_alloc_set_str(c.args);
            uint8_t bytes[8] = {};
            EXPECT_EQ(args_read_hex_bytes(args, bytes, c.count), c.ok) << c.args;
            // The buffer is compared on success only; the test makes no promise about its contents
            // after a failure.
            if(c.ok) {
                EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.count), c.bytes) << c.args;
            }
            // Unlike the string and integer readers, this one leaves the arguments in place even
            // on success, so a caller that wants the next word must remove this one itself.
            EXPECT_EQ(str(args), c.args) << "not consumed";
            vesk_string_free(args);
        }
    });
}

}  // namespace
