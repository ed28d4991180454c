// Hexadecimal text to numbers and bytes (either case).
#pragma once

#include <stddef.h>
#include <stdint.h>

// "0".."9", "A".."F", "a".."f" give 0..15; any other character gives false and leaves `nibble` alone.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
// Both characters must be hexadecimal; value = hi * 16 + lo.
bool hex_char_to_uint8(char hi, char lo, uint8_t* value);
// Converts the text's character pairs in order (an odd last character is ignored), stopping
// after `bytes_count` bytes, when the pairs run out or at the first invalid pair.
// `bytes_written` (may be null) receives the number of bytes converted. False when a pair was
// invalid or nothing was converted at all.
bool hex_string_to_bytes(const char* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written);
