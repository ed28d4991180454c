/*
 * Decodes in three layers: a character to a nibble, two nibbles to a byte, and a loop over pairs
 * that stops at the first failure.
 */
#include "toolbox/hex.h"

#include "vesk/core/vesk_check.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    if(c >= '0' && c <= '9') {
        *nibble = (uint8_t)(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = (uint8_t)(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = (uint8_t)(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char lo, uint8_t* value) {
    uint8_t high = 0;
    uint8_t low = 0;
    // Decoding into locals first leaves `value` untouched when either character is bad.
    if(!hex_char_to_hex_nibble(hi, &high) || !hex_char_to_hex_nibble(lo, &low)) {
        return false;
    }
    *value = (uint8_t)(high * 16u + low);
    return true;
}

bool hex_string_to_bytes(const char* string, uint8_t* bytes, size_t bytes_count, size_t* bytes_written) {
    vesk_check(string != NULL);
    size_t written = 0;
    // Stays false when the loop never runs, as for empty text or a zero `bytes_count`.
    bool result = false;
    // Stops before an odd last character: its pair would take the terminator.
    while(written < bytes_count && string[written * 2u] != '\0' && string[written * 2u + 1u] != '\0') {
        result = hex_char_to_uint8(string[written * 2u], string[written * 2u + 1u], &bytes[written]);
        if(!result) {
            break;
        }
        // Counts only valid pairs: "12G4" stores 0x12, then ends with written = 1 and false.
        written++;
    }
    if(bytes_written != NULL) {
        *bytes_written = written;
    }
    return result;
}
