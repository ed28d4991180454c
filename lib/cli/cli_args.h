// Argument helpers: a command's argument string is consumed word by word from the front.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk/core/vesk_string.h"

// Index of the first space, or the whole length when there is none.
size_t args_get_first_word_length(const VeskString* args);
// False when the first word is empty (the string is empty or starts with a space). Otherwise
// copies it into `word`, removes it from `args` and trims `args` of spaces, "\n", "\r" and "\t".
bool args_read_string_and_trim(VeskString* args, VeskString* word);
// False when the first word is empty or does not start with a number (decimal, "0x" hexadecimal,
// "0b" binary, leading "0" octal, optional sign; text after the digits is allowed). On success
// stores the value, removes the word and trims as above.
bool args_read_int_and_trim(VeskString* args, int32_t* value);
// The first word must be exactly 2 x `count` hexadecimal digits (either case); each pair gives a
// byte. `count` 0 is true at once. The argument string is not consumed.
bool args_read_hex_bytes(const VeskString* args, uint8_t* bytes, size_t count);
