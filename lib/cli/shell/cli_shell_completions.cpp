/*
 * Completes the command name before the cursor in slot 0 of the line editor. Opening a list copies
 * the matching names out of the registries and draws them below the line; while is_displaying is
 * set, the cursor keys change only the selection, and a key without an entry in the table closes
 * the list before the line editor sees it. Since no edit can happen under an open list, inserting
 * can work out the prefix afresh. Between keys the terminal cursor stands on the edited line's
 * row; showing and redrawing go down to the list and come back up.
 */
#include "cli/shell/cli_shell_completions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"

// The registry pointers are copied, so both registries must exist by now; only the variants array
// and its strings belong to this object.
CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line) {
    CliShellCompletions* completions = (CliShellCompletions*)malloc(sizeof(CliShellCompletions));
    for(size_t i = 0; i < CliShellRegistryIdCount; i++) {
        completions->registries[i] = shell->registries[i];
    }
    completions->shell = shell;
    completions->line = line;
    return completions;
}

static void cli_shell_completions_clear(CliShellCompletions* completions) {
    for(size_t i = 0; i < completions->variants_count; i++) {
        vesk_string_free(completions->variants[i]);
    }
    if(completions->variants) {
        free(completions->variants);
    }
    completions->variants = NULL;
    completions->variants_count = 0;
    completions->selected = 0;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    vesk_check(completions);
    cli_shell_completions_clear(completions);
    free(completions);
}

// Terminal columns count from 1: with the prompt ">: " position 0 lies in column 4.
static size_t cli_shell_completions_column(CliShellCompletions* completions, size_t position) {
    return cli_shell_get_prompt_length(completions->shell) + position + 1;
}

// Slot 0 up to the cursor, without its leading spaces: the command prefix, unless a space
// follows, which puts the cursor in the arguments.
static CliShellCompletionSegment cli_shell_completions_get_segment(CliShellCompletions* completions) {
    // Reads slot 0 whatever history entry is selected, so cli_shell_line_prepare_edit has to come
    // first.
    const VeskString* text = completions->line->history[0];
    size_t cursor = completions->line->line_position;
    size_t start = 0;
    while(start < cursor && vesk_string_get_char(text, start) == ' ') {
        start++;
    }
    // "  he" with the cursor at 4 gives start 2 and length 2; "help x" with the cursor at 6 has a
    // space before it and counts as arguments.
    CliShellCompletionSegment segment = {CliShellCompletionSegmentTypeCommand, start, cursor - start};
    for(size_t i = start; i < cursor; i++) {
        if(vesk_string_get_char(text, i) == ' ') {
            segment.type = CliShellCompletionSegmentTypeArguments;
        }
    }
    return segment;
}

static void cli_shell_completions_add(CliShellCompletions* completions, const char* name) {
    // The array grows by one pointer per name. Each name becomes a string of its own, because the
    // registry's lock is released before the list is drawn.
    size_t bytes = (completions->variants_count + 1) * sizeof(VeskString*);
    completions->variants =
        (VeskString**)(completions->variants ? realloc(completions->variants, bytes) : malloc(bytes));
    completions->variants[completions->variants_count++] = vesk_string_alloc_set_str(name);
}

static void cli_shell_completions_collect(CliShellCompletions* completions, const char* prefix, size_t length) {
    for(size_t r = 0; r < CliShellRegistryIdCount; r++) {
        CliRegistry* registry = completions->registries[r];
        cli_registry_lock(registry);
        const CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for(size_t i = 0; i < cli_registry_commands_size(commands); i++) {
            const char* name = cli_registry_commands_name_at(commands, i);
            // The prefix is not terminated at the cursor, so the length bounds the comparison; a
            // length of 0 matches each name, and Tab on an empty line lists them all.
            if(strncmp(name, prefix, length) == 0) {
                cli_shell_completions_add(completions, name);
            }
        }
        cli_registry_unlock(registry);
    }
}

// Puts the selected name in place of the prefix.
static void cli_shell_completions_insert(CliShellCompletions* completions) {
    if(completions->variants_count == 0) {
        return;
    }
    CliShellLine* line = completions->line;
    CliShellCompletionSegment segment = cli_shell_completions_get_segment(completions);
    if(segment.type != CliShellCompletionSegmentTypeCommand) {
        return;
    }
    const VeskString* name = completions->variants[completions->selected];
    VeskString* text = line->history[0];
    // Text after the cursor is kept: "he -v" with the cursor at 2 becomes "help -v", and the
    // position moves to 0 + 4.
    vesk_string_replace_at(text, segment.start, segment.length, vesk_string_get_cstr(name));
    // Writes the whole line again and erases what is left of a longer one; the terminal cursor
    // ends after the text, and the caller places it.
    printf("\e[%zuG%s\e[0K", cli_shell_completions_column(completions, 0), vesk_string_get_cstr(text));
    // The prefix ends at the cursor, so the cursor moves by the name's length minus the prefix's.
    line->line_position = segment.start + vesk_string_size(name);
}

static void cli_shell_completions_show(CliShellCompletions* completions) {
    printf("\n\r");
    for(size_t i = 0; i < completions->variants_count; i++) {
        const char* name = vesk_string_get_cstr(completions->variants[i]);
        if(i == completions->selected) {
            printf("\e[7m%-30s\e[0m", name);
        } else {
            printf("%-30s", name);
        }
        if(i % CLI_SHELL_COMPLETIONS_COLUMNS == CLI_SHELL_COMPLETIONS_COLUMNS - 1) {
            printf("\r\n");
        }
    }
    if(completions->variants_count == 0) {
        printf("\e[31mno completions\e[0m");
    }
    // Goes back up by the rows printed: 4 names take a full row and one cell of the next, so 4 / 3
    // + 1 = 2. A relative move still fits when the rows made the screen scroll.
    printf("\e[0J\e[%zuA\e[%zuG", completions->variants_count / CLI_SHELL_COMPLETIONS_COLUMNS + 1,
           cli_shell_completions_column(completions, completions->line->line_position));
    completions->is_displaying = true;
}

static void cli_shell_completions_close(CliShellCompletions* completions) {
    CliShellLine* line = completions->line;
    // The erase runs from the cursor to the end of the screen, so it starts behind the text to
    // spare the line itself.
    printf("\e[%zuG\e[0J\e[%zuG", cli_shell_completions_column(completions, vesk_string_size(line->history[0])),
           cli_shell_completions_column(completions, line->line_position));
    cli_shell_completions_clear(completions);
    completions->is_displaying = false;
}

static void cli_shell_completions_open(CliShellCompletions* completions) {
    CliShellLine* line = completions->line;
    // A recalled command becomes the edited line first, as with every edit.
    cli_shell_line_prepare_edit(line);
    CliShellCompletionSegment segment = cli_shell_completions_get_segment(completions);
    cli_shell_completions_clear(completions);
    if(segment.type == CliShellCompletionSegmentTypeCommand) {
        const char* prefix = vesk_string_get_cstr(line->history[0]) + segment.start;
        cli_shell_completions_collect(completions, prefix, segment.length);
    }
    if(completions->variants_count == 1) {
        cli_shell_completions_insert(completions);
        // The line was redrawn up to its end; the cursor belongs after the inserted name.
        if(line->line_position != vesk_string_size(line->history[0])) {
            printf("\e[%zuG", cli_shell_completions_column(completions, line->line_position));
        }
        cli_shell_completions_clear(completions);
        return;
    }
    cli_shell_completions_show(completions);
}

// Rows of a column in the three-column layout.
static size_t cli_shell_completions_rows(size_t count, size_t column) {
    // With 5 names columns 0 and 1 have 2 rows and column 2 has 1.
    return count / CLI_SHELL_COMPLETIONS_COLUMNS + (column < count % CLI_SHELL_COMPLETIONS_COLUMNS ? 1 : 0);
}

// With 2 names only columns 0 and 1 hold cells. A column past them would have 0 rows, and the "-
// 1" in cli_shell_completions_up would wrap round.
static size_t cli_shell_completions_used_columns(size_t count) {
    return count < CLI_SHELL_COMPLETIONS_COLUMNS ? count : CLI_SHELL_COMPLETIONS_COLUMNS;
}

// From the top row the selection goes to the bottom of the column to the left, and from the first
// column to the last: among 5 names 3 goes to 0, 1 goes to 3 and 0 goes to 2.
static size_t cli_shell_completions_up(size_t index, size_t count) {
    size_t row = index / CLI_SHELL_COMPLETIONS_COLUMNS;
    size_t column = index % CLI_SHELL_COMPLETIONS_COLUMNS;
    if(row > 0) {
        return index - CLI_SHELL_COMPLETIONS_COLUMNS;
    }
    size_t previous = column == 0 ? cli_shell_completions_used_columns(count) - 1 : column - 1;
    return (cli_shell_completions_rows(count, previous) - 1) * CLI_SHELL_COMPLETIONS_COLUMNS + previous;
}

// The mirror of cli_shell_completions_up: below a column's last cell comes the top of the next
// column, and after the last column index 0. Among 5 names 0 goes to 3, 3 to 1 and 2 to 0.
static size_t cli_shell_completions_down(size_t index, size_t count) {
    size_t row = index / CLI_SHELL_COMPLETIONS_COLUMNS;
    size_t column = index % CLI_SHELL_COMPLETIONS_COLUMNS;
    if(row + 1 < cli_shell_completions_rows(count, column)) {
        return index + CLI_SHELL_COMPLETIONS_COLUMNS;
    }
    return column + 1 >= cli_shell_completions_used_columns(count) ? 0 : column + 1;
}

// Expects the cursor in the list's first row and leaves it in the cell's row, so the caller has to
// go back up. Index 4 is row 1, screen column 31.
static void cli_shell_completions_print_cell(size_t index, const char* name, bool selected) {
    size_t row = index / CLI_SHELL_COMPLETIONS_COLUMNS;
    size_t column = index % CLI_SHELL_COMPLETIONS_COLUMNS;
    // Terminals take a count of 0 as 1, so no move is sent for row 0.
    if(row != 0) {
        printf("\e[%zuB", row);
    }
    printf("\e[%zuG", column * CLI_SHELL_COMPLETIONS_COLUMN_WIDTH + 1);
    printf(selected ? "\e[7m%-30s\e[0m" : "%-30s", name);
}

// Redraws only the two cells whose selection changed.
static void cli_shell_completions_redraw_selection(CliShellCompletions* completions, size_t previous) {
    size_t selected = completions->selected;
    // The list starts one row below the line. After the old cell the cursor returns to that first
    // row, because the new cell's row is counted from there.
    printf("\n\r");
    cli_shell_completions_print_cell(previous, vesk_string_get_cstr(completions->variants[previous]), false);
    size_t previous_row = previous / CLI_SHELL_COMPLETIONS_COLUMNS;
    if(previous_row != 0) {
        printf("\e[%zuA", previous_row);
    }
    printf("\e[1G");
    cli_shell_completions_print_cell(selected, vesk_string_get_cstr(completions->variants[selected]), true);
    printf("\e[%zuA\e[%zuG", selected / CLI_SHELL_COMPLETIONS_COLUMNS + 1,
           cli_shell_completions_column(completions,
                                        vesk_string_size(cli_shell_line_get_selected(completions->line))));
}

typedef enum {
    CliShellCompletionsMoveLeft = 0,
    CliShellCompletionsMoveRight = 1,
    CliShellCompletionsMoveUp = 2,
    CliShellCompletionsMoveDown = 3,
} CliShellCompletionsMove;

// Left and right follow the index and wrap: among 5 names left of 0 is 4, and right of 4 is 0. Up
// and down go by the layout.
static void cli_shell_completions_move(CliShellCompletions* completions, CliShellCompletionsMove move) {
    size_t count = completions->variants_count;
    if(count == 0) {
        return;
    }
    size_t previous = completions->selected;
    size_t next = previous;
    switch(move) {
    case CliShellCompletionsMoveLeft:
        next = previous == 0 ? count - 1 : previous - 1;
        break;
    case CliShellCompletionsMoveRight:
        next = previous + 1 >= count ? 0 : previous + 1;
        break;
    case CliShellCompletionsMoveUp:
        next = cli_shell_completions_up(previous, count);
        break;
    case CliShellCompletionsMoveDown:
        next = cli_shell_completions_down(previous, count);
        break;
    }
    if(next >= count) {
        next = 0;
    }
    completions->selected = next;
    if(next != previous) {
        cli_shell_completions_redraw_selection(completions, previous);
    }
}

static bool cli_shell_completions_enter(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellCompletions* completions = (CliShellCompletions*)component;
    if(!completions->is_displaying) {
        return false;
    }
    // Only the name goes in; the command runs on the next Enter. Inserting comes first, since
    // closing frees the names and places the cursor by the new text.
    cli_shell_completions_insert(completions);
    cli_shell_completions_close(completions);
    return true;
}

static bool cli_shell_completions_navigate(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = (CliShellCompletions*)component;
    if(!completions->is_displaying) {
        return false;
    }
    switch(combo.key) {
    case CliKeyUp:
        cli_shell_completions_move(completions, CliShellCompletionsMoveUp);
        break;
    case CliKeyDown:
        cli_shell_completions_move(completions, CliShellCompletionsMoveDown);
        break;
    case CliKeyLeft:
        cli_shell_completions_move(completions, CliShellCompletionsMoveLeft);
        break;
    default:
        cli_shell_completions_move(completions, CliShellCompletionsMoveRight);
        break;
    }
    return true;
}

static bool cli_shell_completions_tab(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = (CliShellCompletions*)component;
    if(completions->is_displaying) {
        return cli_shell_completions_navigate(combo, component);
    }
    cli_shell_completions_open(completions);
    return true;
}

static bool cli_shell_completions_escape(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellCompletions* completions = (CliShellCompletions*)component;
    if(!completions->is_displaying) {
        return false;
    }
    cli_shell_completions_close(completions);
    return true;
}

// Any other key closes the list and goes on to the line editor.
static bool cli_shell_completions_fallback(CliKeyCombo combo, void* component) {
    cli_shell_completions_escape(combo, component);
    return false;
}

// The records match keys without modifiers: Ctrl+Left has none, so the fallback closes the list
// and the line editor moves by a word.
static const CliShellKeyComboRecord cli_shell_completions_key_combo_records[] = {
    {{CliModKeyNo, CliKeyCR}, cli_shell_completions_enter},
    {{CliModKeyNo, CliKeyUp}, cli_shell_completions_navigate},
    {{CliModKeyNo, CliKeyDown}, cli_shell_completions_navigate},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_completions_navigate},
    {{CliModKeyNo, CliKeyRight}, cli_shell_completions_navigate},
    {{CliModKeyNo, CliKeyTab}, cli_shell_completions_tab},
    {{CliModKeyNo, CliKeyEsc}, cli_shell_completions_escape},
};

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    cli_shell_completions_fallback,
    sizeof(cli_shell_completions_key_combo_records) / sizeof(cli_shell_completions_key_combo_records[0]),
    cli_shell_completions_key_combo_records,
};
