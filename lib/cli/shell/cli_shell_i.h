// Shared inside the shell: the shell object, key tables and the services its components use.
#pragma once

#include <stddef.h>

#include "cli/cli_registry.h"
#include "cli/shell/cli_ansi_parser.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_thread.h"

typedef enum {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdCount,
} CliShellRegistryId;

// Components get keys in this order.
typedef enum {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount,
} CliShellComponent;

// Returns true when the key was handled.
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;  // tried when no record handled the key; may be null
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

#define CLI_SHELL_LOG_TAG "CliShell"

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdCount];
    void* ext_config;
    VeskThread* thread;
    char prompt[CLI_SHELL_PROMPT_MAX + 1];  // formatted
    VeskEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    VeskEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
};

// Tries the records matching `combo` in table order, then the fallback.
bool cli_shell_key_combo_set_handle(const CliShellKeyComboSet* set, CliKeyCombo combo, void* component);

const char* cli_shell_get_prompt(CliShell* shell);
size_t cli_shell_get_prompt_length(CliShell* shell);
// "\r\n" and the formatted prompt.
void cli_shell_print_prompt(CliShell* shell);
// Runs one command line: name up to the first space, arguments after it.
void cli_shell_execute_command(CliShell* shell, const VeskString* command);
