/*
 * Splits an argument string from the front. The string and integer readers measure the first word,
 * take it and cut it off, so repeated calls walk through the arguments; a failed read cuts
 * nothing. The hex reader only looks at the string.
 */
#include "cli/cli_args.h"

#include "toolbox/hex.h"
#include "toolbox/strint.h"
#include "vesk/core/vesk_check.h"

static const char* const cli_args_trim_characters = " \n\r\t";

size_t args_get_first_word_length(const VeskString* args) {
    vesk_check(args);
    size_t space = vesk_string_search_char(args, ' ', 0);
    return space == VESK_STRING_FAILURE ? vesk_string_size(args) : space;
}

// The trim must follow the cut: the separating space would otherwise lead the string and make the
// next word empty.
static void args_drop_word_and_trim(VeskString* args, size_t length) {
    vesk_string_right(args, length);
    vesk_string_trim(args, cli_args_trim_characters);
}

bool args_read_string_and_trim(VeskString* args, VeskString* word) {
    vesk_check(word);
    size_t length = args_get_first_word_length(args);
    if(length == 0) {
        return false;
    }
    vesk_string_set_n(word, args, 0, length);
    args_drop_word_and_trim(args, length);
    return true;
}

bool args_read_int_and_trim(VeskString* args, int32_t* value) {
    vesk_check(value);
    size_t length = args_get_first_word_length(args);
    if(length == 0) {
        return false;
    }
    int32_t parsed = 0;
    // Parsing may stop inside the word, yet the whole word is dropped afterwards: "12abc 7" gives
    // 12 and leaves "7".
    if(strint_to_int32(vesk_string_get_cstr(args), NULL, &parsed, 0) != StrintParseNoError) {
        return false;
    }
    *value = parsed;
    args_drop_word_and_trim(args, length);
    return true;
}

bool args_read_hex_bytes(const VeskString* args, uint8_t* bytes, size_t count) {
    size_t length = args_get_first_word_length(args);
    if(count == 0) {
        return true;
    }
    vesk_check(bytes);
    if(length != count * 2) {
        return false;
    }
    const char* text = vesk_string_get_cstr(args);
    // Pairs before a bad one are already stored on failure: "0aZZ" with `count` 2 writes 0x0A,
    // then returns false.
    for(size_t i = 0; i < count; i++) {
        if(!hex_char_to_uint8(text[2 * i], text[2 * i + 1], &bytes[i])) {
            return false;
        }
    }
    return true;
}
