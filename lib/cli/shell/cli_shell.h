// The shell: an interactive command interpreter over one end of a pipe.
//
// It decodes terminal keys, edits the command line in place with ANSI cursor control, keeps a
// short history, completes command names in a three-column list and runs commands of the
// system registry and of its own built-ins ("help", "?", "exit"), each in a thread of its own
// unless the command asks to run in the shell's thread. A shell runs once: it ends on "exit",
// Ctrl+D or a broken pipe; its owner then joins and frees it.
#pragma once

#include "cli/cli_registry.h"
#include "containers/pipe.h"

typedef struct CliShell CliShell;

// Prints the welcome text to standard output.
typedef void (*CliShellMotd)(void* context);

// Longest formatted prompt ("<text>>: ").
#define CLI_SHELL_PROMPT_MAX 30u

// `motd`, `pipe` and `registry` required. The shell thread "CliShell" is created, not started.
// `ext_config` (external commands) is carried for the command table's sake and not used.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry, void* ext_config);
// After cli_shell_join. The pipe end is freed by the shell only after cli_shell_free_pipe_on_exit.
void cli_shell_free(CliShell* shell);
// Before cli_shell_start: the prompt reads "<prompt>>: ".
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// Before cli_shell_start: the shell frees its pipe end when it ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
// Waits for the shell thread to end.
void cli_shell_join(CliShell* shell);

// The welcome text of this system's shell: greeting, manual address and the firmware version.
void cli_main_motd(void* context);
