// Strict integer parsing with error codes.
//
// Leading white space (characters 9 to 13 and space) is skipped, then one optional sign. A prefix
// "0x"/"0X" means base 16, "0b"/"0B" base 2, a leading "0" base 8, anything else base 10; a base
// of 0 uses that, any other base (2 to 36) is used as given, the prefix being consumed either
// way. Digits are "0".."9" and letters of either case (10 to 35); parsing stops at the first
// character that is not a digit of the base, and text after the digits is not an error. On
// success the value is stored in `out` and, when `end` is given, the position after the last
// digit; on error nothing is stored.
#pragma once

#include <stdint.h>

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,      // two signs, or "-" for an unsigned target
    StrintParseAbsentError = 2,    // no digit
    StrintParseOverflowError = 3,  // out of the target's range
} StrintParseError;

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
