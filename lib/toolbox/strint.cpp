/*
 * The public parsers share strint_parse, which scans sign, prefix and digits into an unsigned
 * magnitude and a sign flag, under limits passed for the target type. Each wrapper then converts
 * the magnitude and writes its result only on success. Keeping sign and magnitude apart lets one
 * uint32_t loop serve signed and unsigned targets.
 */
#include "toolbox/strint.h"

#include <stddef.h>

#include "vesk/core/vesk_check.h"

static bool strint_is_space(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

static bool strint_digit(char c, uint32_t base, uint32_t* digit) {
    uint32_t value = 0;
    if(c >= '0' && c <= '9') {
        value = (uint32_t)(c - '0');
    } else if(c >= 'a' && c <= 'z') {
        value = (uint32_t)(c - 'a') + 10u;
    } else if(c >= 'A' && c <= 'Z') {
        value = (uint32_t)(c - 'A') + 10u;
    } else {
        return false;
    }
    // Letters beyond the base end the number just like punctuation: 'f' is 15, a digit in base 16
    // but not in base 10.
    if(value >= base) {
        return false;
    }
    *digit = value;
    return true;
}

// Parses the absolute value; `limit(negative)` is the largest magnitude accepted.
static StrintParseError strint_parse(const char* str, char** end, uint32_t* magnitude, bool* negative,
                                     uint32_t positive_limit, uint32_t negative_limit, uint8_t base) {
    vesk_check(str != NULL);
    vesk_check(base == 0 || (base >= 2 && base <= 36));
    const char* cursor = str;
    while(strint_is_space(*cursor)) {
        cursor++;
    }
    bool minus = false;
    if(*cursor == '+' || *cursor == '-') {
        minus = *cursor == '-';
        cursor++;
        if(*cursor == '+' || *cursor == '-') {
            return StrintParseSignError;
        }
    }
    // A negative limit of 0 marks an unsigned target. The test comes before the digits, so even
    // "-0" is refused.
    if(minus && negative_limit == 0) {
        return StrintParseSignError;
    }

    uint32_t detected = 10;
    if(cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X')) {
        detected = 16;
        cursor += 2;
    } else if(cursor[0] == '0' && (cursor[1] == 'b' || cursor[1] == 'B')) {
        detected = 2;
        cursor += 2;
    } else if(cursor[0] == '0') {
        detected = 8;
        cursor += 1;
    }
    // The prefix is already skipped here, so "0x10" reads as 16 with base 0 but as 10 with base
    // 10.
    uint32_t radix = base == 0 ? detected : base;

    uint32_t limit = minus ? negative_limit : positive_limit;
    uint32_t value = 0;
    bool any = false;
    uint32_t digit = 0;
    while(strint_digit(*cursor, radix, &digit)) {
        // The division is tested first so that value * radix cannot wrap. With limit 65535 and
        // value 6553 in base 10, digit 5 passes (65530 > 65530 is false) and digit 6 overflows
        // (65530 > 65529).
        if(value > limit / radix || value * radix > limit - digit) {
            return StrintParseOverflowError;
        }
        value = value * radix + digit;
        any = true;
        cursor++;
    }
    // A lone "0" was taken as the octal prefix: it is the value 0.
    if(!any && detected != 8) {
        return StrintParseAbsentError;
    }
    *magnitude = value;
    *negative = minus;
    if(end != NULL) {
        *end = (char*)cursor;
    }
    return StrintParseNoError;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    uint32_t magnitude = 0;
    bool negative = false;
    // The negative side reaches one further: "-2147483648" has magnitude 0x80000000, which is
    // negated in unsigned arithmetic to avoid signed overflow.
    StrintParseError error = strint_parse(str, end, &magnitude, &negative, 0x7FFFFFFFu, 0x80000000u, base);
    if(error == StrintParseNoError) {
        *out = negative ? (int32_t)(0u - magnitude) : (int32_t)magnitude;
    }
    return error;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint32_t magnitude = 0;
    bool negative = false;
    StrintParseError error = strint_parse(str, end, &magnitude, &negative, 0xFFFFFFFFu, 0, base);
    if(error == StrintParseNoError) {
        *out = magnitude;
    }
    return error;
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    uint32_t magnitude = 0;
    bool negative = false;
    // The 0xFFFF limit is what makes the narrowing cast below lossless.
    StrintParseError error = strint_parse(str, end, &magnitude, &negative, 0xFFFFu, 0, base);
    if(error == StrintParseNoError) {
        *out = (uint16_t)magnitude;
    }
    return error;
}
