// Terminal key decoder: turns the bytes a terminal sends into keys with modifiers, one byte at a
// time. Cursor keys arrive as ANSI sequences (ESC [ letter, or ESC [ 1 ; modifier letter); a
// lone ESC is told apart from the start of a sequence by a short silence, which the owner
// reports with cli_ansi_parser_feed_timeout.
#pragma once

#include <stdint.h>

typedef enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;  // any other byte value stands for itself

typedef enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;  // bit set

typedef struct {
    uint8_t modifiers;  // CliModKey bits
    uint8_t key;        // CliKey or a byte value
} CliKeyCombo;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    // ESC [ followed by other parameter bytes (the Delete key's ESC [ 3 ~, say): skipped up to
    // the sequence's final byte, so that no part of it reaches the line as text.
    CliAnsiParserStateEscapeBraceParameters = 6,
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    uint8_t modifiers;
} CliAnsiParser;

// Time without a byte after which a pending escape sequence ends.
#define CLI_ANSI_PARSER_TIMEOUT_MS 10u

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
// Feeds one byte. A finished key has is_done set (its key may be CliKeyUnrecognized).
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, uint8_t byte);
// The silence after the last byte: a pending lone ESC becomes the Esc key; any other pending
// sequence is dropped.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);
