/*
 * Edits one command line and keeps the commands entered before it. Slot 0 of the history holds the
 * line being typed and higher slots older commands; history_position selects the slot shown, and
 * line_position is the cursor in it. Cursor moves work on the shown slot, while typing and
 * deleting go through cli_shell_line_prepare_edit, which brings a recalled command into slot 0
 * first. The actions change the stored text and the terminal side by side, and Enter files the
 * line in the history before the shell runs it.
 */
#include "cli/shell/cli_shell_line.h"

#include <stdio.h>
#include <stdlib.h>

#include "vesk/core/vesk_check.h"

static const char* const cli_shell_line_trim_characters = " \n\r\t";

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    CliShellLine* line = (CliShellLine*)malloc(sizeof(CliShellLine));
    line->shell = shell;
    line->history[0] = vesk_string_alloc();
    // Slot 0 exists from the start and is counted, so history_entries is at least 1 and the oldest
    // command sits at history_entries - 1.
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    vesk_check(line);
    for(size_t i = 0; i < line->history_entries; i++) {
        vesk_string_free(line->history[i]);
    }
    free(line);
}

VeskString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}

// The recalled command replaces what was typed in slot 0, and its own slot stays as it was. The
// cursor is limited to the text's end, because the callers use line_position as an index into slot
// 0.
void cli_shell_line_prepare_edit(CliShellLine* line) {
    if(line->history_position != 0) {
        vesk_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    size_t size = vesk_string_size(line->history[0]);
    if(line->line_position > size) {
        line->line_position = size;
    }
}

static size_t cli_shell_line_column(CliShellLine* line, size_t position) {
    return cli_shell_get_prompt_length(line->shell) + position + 1;
}

// Word motion treats letters, digits and "_" as word characters, space as space, the rest as other.
typedef enum {
    CliShellLineCharClassWord = 0,
    CliShellLineCharClassSpace = 1,
    CliShellLineCharClassOther = 2,
} CliShellLineCharClass;

static CliShellLineCharClass cli_shell_line_char_class(char c) {
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
        return CliShellLineCharClassWord;
    }
    return c == ' ' ? CliShellLineCharClassSpace : CliShellLineCharClassOther;
}

// A run of one character class is a step, spaces included: in "gpio set" the cursor goes from 8 to
// 5, to 4 and to 0.
static size_t cli_shell_line_word_left(const VeskString* text, size_t position) {
    if(position == 0) {
        return 0;
    }
    CliShellLineCharClass start = cli_shell_line_char_class(vesk_string_get_char(text, position - 1));
    while(position > 0 && cli_shell_line_char_class(vesk_string_get_char(text, position - 1)) == start) {
        position--;
    }
    return position;
}

// Looks at the character under the cursor, not the one before it: in "gpio set" the stops after 0
// are 4, 5 and 8.
static size_t cli_shell_line_word_right(const VeskString* text, size_t position) {
    size_t size = vesk_string_size(text);
    if(position >= size) {
        return size;
    }
    CliShellLineCharClass start = cli_shell_line_char_class(vesk_string_get_char(text, position));
    while(position < size && cli_shell_line_char_class(vesk_string_get_char(text, position)) == start) {
        position++;
    }
    return position;
}

// The fallback for keys that no record handled. It takes plain printable ASCII, 0x20 to 0x7E; for
// the rest it returns false, and the key has no effect.
static bool cli_shell_line_insert(CliKeyCombo combo, void* component) {
    CliShellLine* line = (CliShellLine*)component;
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) {
        return false;
    }
    cli_shell_line_prepare_edit(line);
    VeskString* text = line->history[0];
    char c = (char)combo.key;
    if(line->line_position == vesk_string_size(text)) {
        vesk_string_push_back(text, c);
        putchar(c);
    } else {
        char inserted[2] = {c, '\0'};
        vesk_string_replace_at(text, line->line_position, 0, inserted);
        // Insert mode makes the terminal push the rest of the line to the right; it ends at once,
        // as the redraws elsewhere count on overwriting.
        printf("\e[4h%c\e[4l", c);
    }
    line->line_position++;
    return true;
}

static bool cli_shell_line_backspace(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    cli_shell_line_prepare_edit(line);
    if(line->line_position == 0) {
        putchar(CliKeyBell);
        return true;
    }
    VeskString* text = line->history[0];
    line->line_position--;
    vesk_string_replace_at(text, line->line_position, 1, "");
    const char* rest = vesk_string_get_cstr(text) + line->line_position;
    size_t rest_length = vesk_string_size(text) - line->line_position;
    // For "abc" with the cursor at 2 the text becomes "ac": one step left, "c" is written over
    // "b", the old last cell is erased, and the cursor goes back by 1.
    printf("\e[1D%s\e[0K", rest);
    if(rest_length > 0) {
        printf("\e[%zuD", rest_length);
    }
    return true;
}

static bool cli_shell_line_delete_word(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    cli_shell_line_prepare_edit(line);
    VeskString* text = line->history[0];
    // At position 0 the range is empty and the line is drawn again unchanged. In "gpio set" with
    // the cursor at 8 the range is 5 to 8, which leaves "gpio ".
    size_t start = cli_shell_line_word_left(text, line->line_position);
    vesk_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    size_t column = cli_shell_line_column(line, start);
    printf("\e[%zuG%s\e[0K\e[%zuG", column, vesk_string_get_cstr(text) + start, column);
    return true;
}

// Moving does not copy a recalled command into slot 0; the position carries over if an edit
// follows.
static bool cli_shell_line_cursor_left(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    if(line->line_position > 0) {
        line->line_position--;
        printf("\e[1D");
    }
    return true;
}

static bool cli_shell_line_cursor_right(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    if(line->line_position < vesk_string_size(cli_shell_line_get_selected(line))) {
        line->line_position++;
        printf("\e[1C");
    }
    return true;
}

static bool cli_shell_line_word_motion(CliShellLine* line, bool to_the_right) {
    VeskString* text = cli_shell_line_get_selected(line);
    line->line_position = to_the_right ? cli_shell_line_word_right(text, line->line_position)
                                       : cli_shell_line_word_left(text, line->line_position);
    printf("\e[%zuG", cli_shell_line_column(line, line->line_position));
    return true;
}

static bool cli_shell_line_word_left_action(CliKeyCombo combo, void* component) {
    (void)combo;
    return cli_shell_line_word_motion((CliShellLine*)component, false);
}

static bool cli_shell_line_word_right_action(CliKeyCombo combo, void* component) {
    (void)combo;
    return cli_shell_line_word_motion((CliShellLine*)component, true);
}

static bool cli_shell_line_home(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    line->line_position = 0;
    printf("\e[%zuG", cli_shell_line_column(line, 0));
    return true;
}

static bool cli_shell_line_end(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    line->line_position = vesk_string_size(cli_shell_line_get_selected(line));
    printf("\e[%zuG", cli_shell_line_column(line, line->line_position));
    return true;
}

// Up goes to older slots and Down back towards slot 0, whose text is kept until an edit replaces
// it. With 3 entries Up stops at slot 2; at either end nothing is drawn.
static bool cli_shell_line_history(CliKeyCombo combo, void* component) {
    CliShellLine* line = (CliShellLine*)component;
    size_t position = line->history_position;
    if(combo.key == CliKeyUp && position + 1 < line->history_entries) {
        position++;
    } else if(combo.key == CliKeyDown && position > 0) {
        position--;
    }
    if(position != line->history_position) {
        line->history_position = position;
        VeskString* text = cli_shell_line_get_selected(line);
        printf("\e[1G%s%s\e[0K", cli_shell_get_prompt(line->shell), vesk_string_get_cstr(text));
        line->line_position = vesk_string_size(text);
    }
    return true;
}

static bool cli_shell_line_clear_screen(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    printf("\e[2J\e[3J\e[1;1H%s%s\e[%zuG", cli_shell_get_prompt(line->shell),
           vesk_string_get_cstr(cli_shell_line_get_selected(line)), cli_shell_line_column(line, line->line_position));
    return true;
}

static bool cli_shell_line_cancel(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    // Only slot 0 is emptied: a recalled command that was on screen keeps its place in the
    // history.
    vesk_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_print_prompt(line->shell);
    return true;
}

static bool cli_shell_line_exit(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    line->about_to_exit = true;
    printf("^D");
    VeskString* command = vesk_string_alloc_set_str("exit");
    // Takes the same way as a typed "exit", registry lookup included, but puts nothing into the
    // history.
    cli_shell_execute_command(line->shell, command);
    vesk_string_free(command);
    return true;
}

// Removes slot `index` (1 or more); the later slots move up one.
static VeskString* cli_shell_line_take_slot(CliShellLine* line, size_t index) {
    // Saved before the shift overwrites it; the string is no longer in the history, so the caller
    // has to dispose of it.
    VeskString* taken = line->history[index];
    for(size_t i = index; i + 1 < line->history_entries; i++) {
        line->history[i] = line->history[i + 1];
    }
    line->history_entries--;
    return taken;
}

// An earlier command that is entered again moves to the newest place instead of being repeated.
static void cli_shell_line_commit(CliShellLine* line) {
    if(line->history_position == 0) {
        for(size_t i = 1; i < line->history_entries; i++) {
            if(vesk_string_equal(line->history[i], line->history[0])) {
                line->history_position = i;
                break;
            }
        }
    }
    if(line->history_position != 0) {
        // With slots "b", "c", "b" the older "b" is taken out, which leaves "b", "c"; the shift
        // below then gives "", "b", "c".
        vesk_string_move(line->history[0], cli_shell_line_take_slot(line, line->history_position));
    }
    // A full history gives up its oldest command, so the shift has a free slot at the end.
    if(line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        vesk_string_free(cli_shell_line_take_slot(line, CLI_SHELL_LINE_HISTORY_SIZE - 1));
    }
    // Runs from the end down, as each pointer has to be copied before its slot is overwritten.
    for(size_t i = line->history_entries; i > 0; i--) {
        line->history[i] = line->history[i - 1];
    }
    line->history[0] = vesk_string_alloc();
    line->history_entries++;
    line->history_position = 0;
    line->line_position = 0;
}

static bool cli_shell_line_enter(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    VeskString* text = cli_shell_line_get_selected(line);
    // Trimmed before the comparison in cli_shell_line_commit, so "help " and "help" are one
    // history entry.
    vesk_string_trim(text, cli_shell_line_trim_characters);
    if(vesk_string_empty(text)) {
        line->line_position = 0;
        cli_shell_print_prompt(line->shell);
        return true;
    }
    // The commit moves the strings between slots, so the text to run is copied first. Committing
    // before the run leaves an empty line for the next input whatever the command does.
    VeskString* command = vesk_string_alloc_set(text);
    cli_shell_line_commit(line);
    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    vesk_string_free(command);
    // The exit command sets the flag while it runs, so no prompt follows the last command.
    if(!line->about_to_exit) {
        cli_shell_print_prompt(line->shell);
    }
    return true;
}

// The control keys arrive as their ASCII codes: ETX is Ctrl+C, EOT Ctrl+D, FF Ctrl+L and ETB
// Ctrl+W. Backspace and DEL share an action, since terminals differ in which one their Backspace
// key sends.
static const CliShellKeyComboRecord cli_shell_line_key_combo_records[] = {
    {{CliModKeyNo, CliKeyETX}, cli_shell_line_cancel},
    {{CliModKeyNo, CliKeyEOT}, cli_shell_line_exit},
    {{CliModKeyNo, CliKeyCR}, cli_shell_line_enter},
    {{CliModKeyNo, CliKeyUp}, cli_shell_line_history},
    {{CliModKeyNo, CliKeyDown}, cli_shell_line_history},
    {{CliModKeyNo, CliKeyLeft}, cli_shell_line_cursor_left},
    {{CliModKeyNo, CliKeyRight}, cli_shell_line_cursor_right},
    {{CliModKeyNo, CliKeyHome}, cli_shell_line_home},
    {{CliModKeyNo, CliKeyEnd}, cli_shell_line_end},
    {{CliModKeyNo, CliKeyBackspace}, cli_shell_line_backspace},
    {{CliModKeyNo, CliKeyDEL}, cli_shell_line_backspace},
    {{CliModKeyNo, CliKeyFF}, cli_shell_line_clear_screen},
    {{CliModKeyCtrl, CliKeyLeft}, cli_shell_line_word_left_action},
    {{CliModKeyCtrl, CliKeyRight}, cli_shell_line_word_right_action},
    {{CliModKeyNo, CliKeyETB}, cli_shell_line_delete_word},
};

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_insert,
    sizeof(cli_shell_line_key_combo_records) / sizeof(cli_shell_line_key_combo_records[0]),
    cli_shell_line_key_combo_records,
};
