/*
 * Runs an interactive session on a thread of its own: bytes that arrive on the pipe go through the
 * ANSI parser, and each recognised key is offered to the completion list first and to the line
 * editor second. Enter in the line editor comes back here to run a command line, looked up in the
 * system registry before the built-in one. The pipe serves as the shell thread's standard input
 * and output and is handed to a command's thread while one runs. Settings come before the start;
 * the thread builds and frees the event loop itself.
 */
#include "cli/shell/cli_shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/shell/cli_shell_completions.h"
#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#ifndef CLI_MANUAL_URL
#error "CLI_MANUAL_URL (the address of the command-line manual) is set by the build"
#endif

#define CLI_SHELL_THREAD_NAME "CliShell"
#define CLI_SHELL_THREAD_STACK_SIZE 4096u

static int32_t cli_shell_thread(void* context);

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry, void* ext_config) {
    vesk_check(motd);
    vesk_check(pipe);
    vesk_check(registry);
    CliShell* shell = (CliShell*)malloc(sizeof(CliShell));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    snprintf(shell->prompt, sizeof(shell->prompt), ">: ");
    shell->thread = vesk_thread_alloc_ex(CLI_SHELL_THREAD_NAME, CLI_SHELL_THREAD_STACK_SIZE, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    vesk_check(shell);
    vesk_thread_free(shell->thread);
    free(shell);
}

// The shell thread reads the prompt and the pipe flag without a lock, so the setters that call
// this accept changes only while the thread is stopped.
static void cli_shell_check_not_started(CliShell* shell) {
    vesk_check(shell);
    vesk_check(vesk_thread_get_state(shell->thread) == VeskThreadStateStopped);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    cli_shell_check_not_started(shell);
    vesk_check(prompt);
    // The suffix takes 3 of the 30 characters, so the text may have up to 27; "dev" gives "dev>:
    // ", 6 characters.
    vesk_check(strlen(prompt) + strlen(">: ") <= CLI_SHELL_PROMPT_MAX);
    snprintf(shell->prompt, sizeof(shell->prompt), "%s>: ", prompt);
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    cli_shell_check_not_started(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    vesk_check(shell);
    vesk_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    vesk_check(shell);
    vesk_thread_join(shell->thread);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    return shell->prompt;
}

// Counts bytes, and the components turn the result into screen columns, so each byte of a prompt
// has to fill one cell; a colour sequence in it would shift the cursor.
size_t cli_shell_get_prompt_length(CliShell* shell) {
    return strlen(shell->prompt);
}

void cli_shell_print_prompt(CliShell* shell) {
    printf("\r\n%s", shell->prompt);
}

// An action that returns false passes the key on, which is how the completion keys reach the line
// editor while no list is open.
bool cli_shell_key_combo_set_handle(const CliShellKeyComboSet* set, CliKeyCombo combo, void* component) {
    for(size_t i = 0; i < set->count; i++) {
        const CliShellKeyComboRecord* record = &set->records[i];
        if(record->combo.modifiers == combo.modifiers && record->combo.key == combo.key &&
           record->action(combo, component)) {
            return true;
        }
    }
    return set->fallback != NULL && set->fallback(combo, component);
}

// cli_shell_dispatch uses one index for this table and for shell->components, so the entries must
// stand in the order of CliShellComponent.
static const CliShellKeyComboSet* const cli_shell_key_combo_sets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

static void cli_shell_dispatch(CliShell* shell, CliAnsiParserResult result) {
    // In the middle of a sequence there is no key yet; an unrecognised one is dropped here, so it
    // does not even close an open completion list.
    if(!result.is_done || result.result.key == CliKeyUnrecognized) {
        return;
    }
    for(size_t i = 0; i < CliShellComponentCount; i++) {
        if(cli_shell_key_combo_set_handle(cli_shell_key_combo_sets[i], result.result, shell->components[i])) {
            return;
        }
    }
}

// The time-out stands for a silence on the line after the last byte. Bytes that have arrived
// meanwhile (the shell was kept from reading them, by threads of higher priority say) are no
// silence: they continue the sequence, and the first of them starts the time-out again.
static void cli_shell_on_ansi_timeout(void* context) {
    CliShell* shell = (CliShell*)context;
    if(pipe_bytes_available(shell->pipe) > 0) {
        return;
    }
    cli_shell_dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
    fflush(stdout);
}

static void cli_shell_on_data_arrived(PipeSide* pipe, void* context) {
    (void)pipe;
    CliShell* shell = (CliShell*)context;
    // Each byte starts the one-shot timer anew before it is parsed, so the time-out counts from
    // the latest byte of a sequence, not from its first.
    vesk_event_loop_timer_start(shell->ansi_parsing_timer, CLI_ANSI_PARSER_TIMEOUT_MS);
    char byte = 0;
    if(vesk_thread_stdin_read(&byte, 1, VeskWaitForever) == 1) {
        cli_shell_dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, (uint8_t)byte));
    }
    fflush(stdout);
}

// Input that arrived before the break is still processed.
static void cli_shell_on_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = (CliShell*)context;
    if(pipe_bytes_available(pipe) == 0) {
        vesk_event_loop_stop(shell->event_loop);
    }
}

// Used at the start of the session and again after each command that ran in its own thread, so it
// has to set up all that cli_shell_uninstall_pipe undoes.
static void cli_shell_install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_on_data_arrived, (VeskEventLoopEvent)0);
    pipe_set_broken_callback(shell->pipe, cli_shell_on_pipe_broken, (VeskEventLoopEvent)0);
}

static void cli_shell_uninstall_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    vesk_thread_set_stdout_callback(NULL, NULL);
    vesk_thread_set_stdin_callback(NULL, NULL);
}

// Lives on the stack of cli_shell_execute_command; the join in cli_shell_run_in_thread keeps that
// frame alive for as long as the command thread uses it.
typedef struct {
    CliRegistryCommand command;
    PipeSide* pipe;
    VeskString* args;
} CliShellCommandRun;

static int32_t cli_shell_command_thread(void* context) {
    CliShellCommandRun* run = (CliShellCommandRun*)context;
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) {
        pipe_install_as_stdio(run->pipe);
    }
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    fflush(stdout);
    return 0;
}

// The command owns the pipe until it ends; the shell reads no input meanwhile.
static void cli_shell_run_in_thread(CliShell* shell, const VeskString* name, CliShellCommandRun* run) {
    // Text the shell has printed so far, such as the line break after Enter, must go out before
    // the pipe stops being its standard output.
    fflush(stdout);
    cli_shell_uninstall_pipe(shell);
    VeskThread* thread = vesk_thread_alloc_ex(vesk_string_get_cstr(name), (uint32_t)run->command.stack_depth,
                                              cli_shell_command_thread, run);
    vesk_thread_start(thread);
    vesk_thread_join(thread);
    vesk_thread_free(thread);
    cli_shell_install_pipe(shell);
}

// The registries are searched in index order, system before built-in, so a system command named
// "help" would hide the built-in one.
static bool cli_shell_find_command(CliShell* shell, const VeskString* name, CliRegistryCommand* command) {
    for(size_t i = 0; i < CliShellRegistryIdCount; i++) {
        if(cli_registry_get_command(shell->registries[i], name, command)) {
            return true;
        }
    }
    return false;
}

void cli_shell_execute_command(CliShell* shell, const VeskString* command_line) {
    VeskString* name = vesk_string_alloc_set(command_line);
    VeskString* args = vesk_string_alloc();
    // Only the first space separates: "led r 255" splits at 3 into "led" and "r 255". Without a
    // space the name is the whole line and the arguments stay empty.
    size_t space = vesk_string_search_char(command_line, ' ', 0);
    if(space != VESK_STRING_FAILURE) {
        vesk_string_left(name, space);
        vesk_string_set_n(args, command_line, space + 1, vesk_string_size(command_line));
    }

    CliShellCommandRun run;
    memset(&run, 0, sizeof(run));
    if(!cli_shell_find_command(shell, name, &run.command)) {
        printf("\e[31mcould not find command `%s`, try `help`\e[0m", vesk_string_get_cstr(name));
    } else if(run.command.run_semaphore && vesk_semaphore_acquire(run.command.run_semaphore, 0) != VeskStatusOk) {
        printf("\e[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\e[0m",
               vesk_string_get_cstr(name));
    } else {
        // From here the semaphore, if there is one, is held. It was asked for with a wait of 0, so
        // a second instance gets the message at once.
        run.pipe = shell->pipe;
        run.args = args;
        // In the shell's thread a command keeps the shell's standard streams and may touch its
        // state, as the built-ins do; the event loop handles nothing until it returns.
        if(run.command.flags & CliCommandFlagUseShellThread) {
            run.command.execute_callback(shell->pipe, args, run.command.context);
        } else {
            cli_shell_run_in_thread(shell, name, &run);
        }
        if(run.command.run_semaphore) {
            vesk_check(vesk_semaphore_release(run.command.run_semaphore) == VeskStatusOk);
        }
    }
    vesk_string_free(args);
    vesk_string_free(name);
}

static void cli_shell_print_registry_names(CliRegistry* registry, size_t* printed) {
    cli_registry_lock(registry);
    const CliRegistryCommands* commands = cli_registry_get_commands(registry);
    for(size_t i = 0; i < cli_registry_commands_size(commands); i++) {
        printf("%-30s", cli_registry_commands_name_at(commands, i));
        // The count runs on from one registry to the next, so the built-ins continue the last row:
        // after 4 system names the first built-in is the second cell of row two.
        if(++*printed % 3 == 0) {
            printf("\r\n");
        }
    }
    cli_registry_unlock(registry);
}

static void cli_shell_command_help(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = (CliShell*)context;
    printf("Available commands:\r\n\e[32m");
    size_t printed = 0;
    for(size_t i = 0; i < CliShellRegistryIdCount; i++) {
        cli_shell_print_registry_names(shell->registries[i], &printed);
    }
    printf("\e[0m\r\nFind out more: %s", CLI_MANUAL_URL);
}

static void cli_shell_command_exit(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = (CliShell*)context;
    // Set while the command runs, so that cli_shell_line_enter prints no new prompt after it
    // returns.
    cli_shell_line_set_about_to_exit((CliShellLine*)shell->components[CliShellComponentLine]);
    vesk_event_loop_stop(shell->event_loop);
}

static CliRegistry* cli_shell_builtin_registry_alloc(CliShell* shell) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "help", CliCommandFlagUseShellThread, cli_shell_command_help, shell);
    cli_registry_add_command(registry, "?", CliCommandFlagUseShellThread, cli_shell_command_help, shell);
    cli_registry_add_command(registry, "exit", CliCommandFlagUseShellThread, cli_shell_command_exit, shell);
    return registry;
}

// The order matters: completions copy the registry pointers and keep the line, so both come first;
// the timer and the pipe need the event loop.
static void cli_shell_init(CliShell* shell) {
    shell->registries[CliShellRegistryIdBuiltinCommands] = cli_shell_builtin_registry_alloc(shell);
    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] = cli_shell_completions_alloc(shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = vesk_event_loop_alloc();
    shell->ansi_parsing_timer =
        vesk_event_loop_timer_alloc(shell->event_loop, cli_shell_on_ansi_timeout, VeskEventLoopTimerTypeOnce, shell);
    cli_shell_install_pipe(shell);
}

static void cli_shell_deinit(CliShell* shell) {
    cli_shell_completions_free((CliShellCompletions*)shell->components[CliShellComponentCompletions]);
    cli_shell_line_free((CliShellLine*)shell->components[CliShellComponentLine]);
    // The pipe leaves the loop and the timer is freed before the loop itself goes.
    cli_shell_uninstall_pipe(shell);
    vesk_event_loop_timer_free(shell->ansi_parsing_timer);
    vesk_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
    shell->registries[CliShellRegistryIdBuiltinCommands] = NULL;
}

static int32_t cli_shell_thread(void* context) {
    CliShell* shell = (CliShell*)context;
    // A session that ended before the shell ran still gives its pipe end back.
    if(pipe_state(shell->pipe) != PipeStateBroken) {
        cli_shell_init(shell);
        VESK_LOG_D(CLI_SHELL_LOG_TAG, "Started");
        shell->motd(shell->callback_context);
        cli_shell_print_prompt(shell);
        fflush(stdout);
        vesk_event_loop_run(shell->event_loop);
        VESK_LOG_D(CLI_SHELL_LOG_TAG, "Stopped");
        // The last output still needs the pipe as standard output, which cli_shell_deinit takes
        // away.
        fflush(stdout);
        cli_shell_deinit(shell);
    }
    if(shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
    }
    return 0;
}
