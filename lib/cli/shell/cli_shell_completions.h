// The shell's completion of command names: Tab collects the names that start with the word
// before the cursor; one match is inserted at once, several are shown in three columns below
// the line, where the cursor keys and Tab move the selection and Enter inserts it.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"
#include "vesk/core/vesk_string.h"

#define CLI_SHELL_COMPLETIONS_COLUMNS 3u
#define CLI_SHELL_COMPLETIONS_COLUMN_WIDTH 30u

typedef enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

// The part of slot 0 that completion works on.
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

typedef struct {
    CliRegistry* registries[CliShellRegistryIdCount];
    CliShell* shell;
    CliShellLine* line;
    VeskString** variants;
    size_t variants_count;
    size_t selected;
    bool is_displaying;
} CliShellCompletions;

CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
