/*
 * A state machine that takes one byte per call and remembers only how far into an escape sequence
 * it is, plus the modifiers read so far. Each call returns either a pending result or a finished
 * key, and finishing puts the parser back in its initial state. Plain bytes finish at once; ESC
 * opens a sequence whose later bytes choose the next state. The owner has to report silence
 * through the timeout call, as a lone ESC otherwise waits for the next byte.
 */
#include "cli/shell/cli_ansi_parser.h"

#include <stdlib.h>

#include "vesk/core/vesk_check.h"

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return (CliAnsiParser*)malloc(sizeof(CliAnsiParser));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    vesk_check(parser);
    free(parser);
}

// The key in this result carries no meaning; callers must look at is_done first.
static CliAnsiParserResult cli_ansi_parser_pending(void) {
    CliAnsiParserResult result = {false, {CliModKeyNo, CliKeyUnrecognized}};
    return result;
}

// Clearing the parser's modifiers does not disturb the result, even when the caller passes that
// same field, because the argument is already a copy.
static CliAnsiParserResult cli_ansi_parser_done(CliAnsiParser* parser, uint8_t modifiers, uint8_t key) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    CliAnsiParserResult result = {true, {modifiers, key}};
    return result;
}

static uint8_t cli_ansi_parser_key_by_letter(uint8_t letter) {
    switch(letter) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

// ESC ESC gives a single Esc key, and the second ESC opens no sequence. ESC followed by "b" gives
// Alt with "b".
static CliAnsiParserResult cli_ansi_parser_feed_escape(CliAnsiParser* parser, uint8_t byte) {
    if(byte == CliKeyEsc) {
        return cli_ansi_parser_done(parser, CliModKeyNo, CliKeyEsc);
    }
    if(byte == '[') {
        parser->state = CliAnsiParserStateEscapeBrace;
        return cli_ansi_parser_pending();
    }
    return cli_ansi_parser_done(parser, CliModKeyAlt, byte);
}

// Parameter bytes of a control sequence are 0x30 to 0x3F; its final byte is 0x40 to 0x7E.
static bool cli_ansi_parser_is_parameter(uint8_t byte) {
    return byte >= 0x30 && byte <= 0x3F;
}

static CliAnsiParserResult cli_ansi_parser_feed_brace(CliAnsiParser* parser, uint8_t byte) {
    // "1" is itself a parameter byte, so it must be tested before the general case, or the
    // modified cursor keys would be skipped as unknown.
    if(byte == '1') {
        parser->state = CliAnsiParserStateEscapeBraceOne;
        return cli_ansi_parser_pending();
    }
    // For ESC [ 3 ~ the "3" leads to the skipping state, and "~" (0x7E), being no parameter byte,
    // ends it as one unrecognized key.
    if(cli_ansi_parser_is_parameter(byte)) {
        parser->state = CliAnsiParserStateEscapeBraceParameters;
        return cli_ansi_parser_pending();
    }
    return cli_ansi_parser_done(parser, CliModKeyNo, cli_ansi_parser_key_by_letter(byte));
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, uint8_t byte) {
    vesk_check(parser);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(byte == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return cli_ansi_parser_pending();
        }
        return cli_ansi_parser_done(parser, CliModKeyNo, byte);
    case CliAnsiParserStateEscape:
        return cli_ansi_parser_feed_escape(parser, byte);
    case CliAnsiParserStateEscapeBrace:
        return cli_ansi_parser_feed_brace(parser, byte);
    case CliAnsiParserStateEscapeBraceOne:
        if(byte == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return cli_ansi_parser_pending();
        }
        return cli_ansi_parser_done(parser, CliModKeyNo, CliKeyUnrecognized);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // The terminal sends 1 + the bits of Shift (1), Alt (2), Ctrl (4) and Meta (8): without
        // bit 0 the codes 3, 5, 7 and 9 give Alt, Ctrl, Alt+Ctrl and Meta (and Shift's 2 reads as Alt).
        parser->modifiers = (uint8_t)((byte - '0') & ~1u);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return cli_ansi_parser_pending();
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        // ESC [ 1 ; 5 C arrives here with modifiers 4 (5 without bit 0) and "C", which gives
        // Ctrl+Right.
        return cli_ansi_parser_done(parser, parser->modifiers, cli_ansi_parser_key_by_letter(byte));
    case CliAnsiParserStateEscapeBraceParameters:
        if(cli_ansi_parser_is_parameter(byte)) {
            return cli_ansi_parser_pending();
        }
        return cli_ansi_parser_done(parser, CliModKeyNo, CliKeyUnrecognized);
    }
    // Every state of the enum returns above, so only a state value outside it gets here.
    vesk_crash("Unknown ANSI parser state");
}

// Harmless when nothing is pending: the state stays initial and the result is not done, so the
// owner may report any silence.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    vesk_check(parser);
    if(parser->state == CliAnsiParserStateEscape) {
        return cli_ansi_parser_done(parser, CliModKeyNo, CliKeyEsc);
    }
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return cli_ansi_parser_pending();
}
