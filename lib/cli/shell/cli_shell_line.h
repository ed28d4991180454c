// The shell's line editor: the edited line, the cursor, and the history of earlier commands.
//
// History slot 0 is always the line being edited; slots 1 and up hold earlier commands, newest
// first, so at most CLI_SHELL_LINE_HISTORY_SIZE - 1 earlier commands are kept. Browsing selects
// an earlier slot; the first edit copies its text into slot 0.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_shell_i.h"
#include "vesk/core/vesk_string.h"

#define CLI_SHELL_LINE_HISTORY_SIZE 10u

typedef struct {
    size_t history_position;  // selected slot
    size_t line_position;     // cursor within the selected text
    VeskString* history[CLI_SHELL_LINE_HISTORY_SIZE];
    size_t history_entries;   // slots in use, at least 1
    CliShell* shell;
    bool about_to_exit;
} CliShellLine;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

// The text of the selected slot.
VeskString* cli_shell_line_get_selected(CliShellLine* line);
// Before any change of the text: makes slot 0 hold the selected text and selects it, and keeps
// the cursor within it.
void cli_shell_line_prepare_edit(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);
