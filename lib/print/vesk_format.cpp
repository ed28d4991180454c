// The compact formatter.
//
// Floating-point values are converted exactly: a double is m × 2^e, so its decimal expansion is
// the integer m × 2^e (e ≥ 0) or m × 5^-e scaled by 10^e (e < 0). That integer is kept in base
// 10^9 limbs, rounded once at the last digit the conversion shows, and then read digit by digit.
#include "print/vesk_format.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

// Expands a printf-style format and hands the characters one by one to a callback, so no output
// buffer is needed. vesk_format walks the text, parses each directive in the order flags, width,
// precision, length, and passes the resulting FormatSpec to format_convert, which takes the
// argument and picks a converter. A converter must know its body length up front, because
// format_field_begin emits the left padding first and returns what is owed on the right. Output
// goes through one FormatSink, whose count becomes the return value. The argument list is shared
// by pointer, so arguments must be consumed in directive order.
typedef enum {
    FormatLengthNone,
    FormatLengthChar,
    FormatLengthShort,
    FormatLengthLong,
    FormatLengthLongLong,
    FormatLengthSize,
    FormatLengthIntmax,
    FormatLengthPtrdiff,
    FormatLengthLongDouble,
} FormatLength;

// One parsed directive. It starts zeroed with precision -1, because precision 0 is a valid request
// with its own meaning.
typedef struct {
    bool left;
    bool plus;
    bool space;
    bool alternate;
    // Only a wish: format_field_begin ignores it for left-aligned fields and when the converter
    // forbids zero padding.
    bool zero;
    size_t width;
    int precision;  // -1: none given
    FormatLength length;
    char conversion;
} FormatSpec;

// Carries the callback and the running total through the converters. It is passed by pointer so
// that the total survives each call.
typedef struct {
    VeskFormatOutput out;
    void* context;
    size_t count;
} FormatSink;

// The only place that calls the callback, which keeps the count equal to the characters handed
// out, whatever the callback does with them.
static void format_put(FormatSink* sink, char c) {
    sink->out(c, sink->context);
    sink->count++;
}

static void format_repeat(FormatSink* sink, char c, size_t count) {
    for(size_t i = 0; i < count; i++) {
        format_put(sink, c);
    }
}

static void format_write(FormatSink* sink, const char* text, size_t length) {
    for(size_t i = 0; i < length; i++) {
        format_put(sink, text[i]);
    }
}

// Emits the left padding, the prefix (sign, "0x") and the leading zeros of a field whose body
// follows; returns the spaces still owed after the body.
static size_t format_field_begin(FormatSink* sink, const FormatSpec* spec, const char* prefix, size_t zeros,
                                 size_t body_length, bool zero_padding) {
    size_t prefix_length = strlen(prefix);
    size_t length = prefix_length + zeros + body_length;
    // The comparison comes first because the subtraction is unsigned: a body wider than the field
    // would otherwise give a huge padding. A width never truncates.
    size_t padding = spec->width > length ? spec->width - length : 0;
    if(!spec->left) {
        if(zero_padding && spec->zero) {
            // Zero padding goes between prefix and body, so -42 with %06d becomes "-00042": prefix
            // 1, body 2, padding 3. Spaces go before the prefix instead.
            zeros += padding;
        } else {
            format_repeat(sink, ' ', padding);
        }
        // The padding has been spent on the left, so nothing is owed after the body.
        padding = 0;
    }
    format_write(sink, prefix, prefix_length);
    format_repeat(sink, '0', zeros);
    return padding;
}

static void format_text_field(FormatSink* sink, const FormatSpec* spec, const char* text, size_t length) {
    size_t trailing = format_field_begin(sink, spec, "", 0, length, false);
    format_write(sink, text, length);
    format_repeat(sink, ' ', trailing);
}

// A minus sign beats '+', and '+' beats the space flag.
static const char* format_sign(const FormatSpec* spec, bool negative) {
    if(negative) {
        return "-";
    }
    if(spec->plus) {
        return "+";
    }
    return spec->space ? " " : "";
}

// ---------------------------------------------------------------------------------------------
// Integers

static void format_unsigned_digits(uint64_t value, unsigned base, bool upper, char* digits, size_t* count) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t n = 0;
    // Zero yields no digits at all. Each caller adds the zeros it needs, which lets format_integer
    // print nothing for value 0 with precision 0.
    while(value != 0) {
        digits[n++] = set[value % base];
        value /= base;
    }
    *count = n;
}

static void format_integer(FormatSink* sink, const FormatSpec* spec, uint64_t magnitude, bool negative) {
    // 64 bits need at most 22 digits, in octal, so 24 is enough for each base used here.
    char digits[24];  // reversed: least significant first
    size_t count = 0;
    unsigned base = 10;
    bool upper = spec->conversion == 'X';
    if(spec->conversion == 'x' || spec->conversion == 'X' || spec->conversion == 'p') {
        base = 16;
    } else if(spec->conversion == 'o') {
        base = 8;
    }
    format_unsigned_digits(magnitude, base, upper, digits, &count);

    // Without a precision at least one digit is shown, which is how the value 0 becomes "0". With
    // %.5d, 42 has count 2 and gets 3 zeros: "00042".
    size_t minimum = spec->precision < 0 ? 1u : (size_t)spec->precision;
    size_t zeros = minimum > count ? minimum - count : 0;
    const char* prefix = "";
    // Only signed conversions show a sign here; the plus and space flags have no effect on u, x, X
    // and o.
    if(spec->conversion == 'd' || spec->conversion == 'i') {
        prefix = format_sign(spec, negative);
    } else if(spec->conversion == 'p') {
        prefix = spec->plus ? "+0x" : (spec->space ? " 0x" : "0x");
    } else if(spec->alternate && magnitude != 0 && base == 16) {
        // This branch needs a nonzero value, so %#x of 0 prints a plain "0".
        prefix = upper ? "0X" : "0x";
    } else if(spec->alternate && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != '0')) {
        // The '#' flag promises a leading 0 in octal: 8 becomes "010". Zeros already added by the
        // precision satisfy it, and 0 with precision 0 still prints "0".
        zeros = 1;
    }

    // An explicit precision switches off the '0' flag: %08.3d of 5 is padded with spaces to "
    // 005".
    size_t trailing = format_field_begin(sink, spec, prefix, zeros, count, spec->precision < 0);
    while(count > 0) {
        format_put(sink, digits[--count]);
    }
    format_repeat(sink, ' ', trailing);
}

// The type named in va_arg must match what the caller passed after promotion. char and short
// arrive as int, so they are read at that size and then cut down: %hhu of 300 prints 44.
static uint64_t format_take_unsigned(const FormatSpec* spec, va_list* args) {
    switch(spec->length) {
    case FormatLengthChar:
        return (unsigned char)va_arg(*args, unsigned int);
    case FormatLengthShort:
        return (unsigned short)va_arg(*args, unsigned int);
    case FormatLengthLong:
        return va_arg(*args, unsigned long);
    case FormatLengthLongLong:
    case FormatLengthLongDouble:
        return va_arg(*args, unsigned long long);
    case FormatLengthSize:
        return va_arg(*args, size_t);
    case FormatLengthIntmax:
        return va_arg(*args, uintmax_t);
    case FormatLengthPtrdiff:
        // Going through uintptr_t keeps a negative difference at pointer width; a direct
        // conversion would extend its sign to 64 bits.
        return (uint64_t)(uintptr_t)va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, unsigned int);
    }
}

// Signed counterpart of format_take_unsigned. The narrowing casts bring back the sign of the short
// types, so %hhd of 255 prints -1.
static int64_t format_take_signed(const FormatSpec* spec, va_list* args) {
    switch(spec->length) {
    case FormatLengthChar:
        return (signed char)va_arg(*args, int);
    case FormatLengthShort:
        return (short)va_arg(*args, int);
    case FormatLengthLong:
        return va_arg(*args, long);
    case FormatLengthLongLong:
    case FormatLengthLongDouble:
        return va_arg(*args, long long);
    case FormatLengthSize:
        // size_t is unsigned, so it is reinterpreted at pointer width first; otherwise an all-ones
        // 32-bit value would show as 4294967295 instead of -1.
        return (intptr_t)va_arg(*args, size_t);
    case FormatLengthIntmax:
        return va_arg(*args, intmax_t);
    case FormatLengthPtrdiff:
        return va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, int);
    }
}

// ---------------------------------------------------------------------------------------------
// Floating point

#define FORMAT_LIMB_BASE 1000000000u
// 2^-1074 needs 751 decimal digits, a full 53-bit mantissa 16 more: 86 limbs, one more for the
// carry of the rounding.
#define FORMAT_BIG_LIMBS 90u

// An unsigned integer of variable length. Limbs at or above count are not initialised and must not
// be read. The top limb in use is nonzero between operations, which format_big_digits relies on.
typedef struct {
    uint32_t limb[FORMAT_BIG_LIMBS];  // least significant first, each below 10^9
    size_t count;                     // 0: the value 0
} FormatBig;

static const uint32_t format_pow10[9] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u};

// Schoolbook multiplication in place. A limb below 10^9 times a 32-bit factor plus the carry fits
// in 64 bits. Example: limb 500000000 times 4 leaves 0 and carries 2 into a new limb.
static void format_big_multiply(FormatBig* big, uint32_t factor) {
    uint64_t carry = 0;
    for(size_t i = 0; i < big->count; i++) {
        uint64_t product = (uint64_t)big->limb[i] * factor + carry;
        big->limb[i] = (uint32_t)(product % FORMAT_LIMB_BASE);
        carry = product / FORMAT_LIMB_BASE;
    }
    // The carry can exceed one limb, since the factor may be larger than 10^9, hence a loop. The
    // bound keeps the writes inside the array.
    while(carry != 0 && big->count < FORMAT_BIG_LIMBS) {
        big->limb[big->count++] = (uint32_t)(carry % FORMAT_LIMB_BASE);
        carry /= FORMAT_LIMB_BASE;
    }
}

// Limbs below the top one count as nine digits each, leading zeros included. Limbs {5, 12} stand
// for 12000000005: 9 + 2 = 11 digits.
static long format_big_digits(const FormatBig* big) {
    if(big->count == 0) {
        return 0;
    }
    long digits = (long)(big->count - 1u) * 9;
    for(uint32_t top = big->limb[big->count - 1u]; top != 0; top /= 10u) {
        digits++;
    }
    return digits;
}

// The decimal digit of weight 10^index (index 0 is the least significant); 0 outside the value.
static unsigned format_big_digit(const FormatBig* big, long index) {
    // Reading outside the number is intended: the layouts use it for zeros between the point and
    // the first digit and for zeros past the last exact digit. The sign test must come first,
    // since -1 / 9 is 0 and would select a real limb.
    if(index < 0 || (size_t)(index / 9) >= big->count) {
        return 0;
    }
    return (big->limb[index / 9] / format_pow10[index % 9]) % 10u;
}

// Tells an exact tie from a value just above it. Whole limbs under the index are tested first,
// then the lower part of the limb holding it. The index must not be negative.
static bool format_big_nonzero_below(const FormatBig* big, long index) {
    size_t limb = (size_t)(index / 9);
    for(size_t i = 0; i < limb && i < big->count; i++) {
        if(big->limb[i] != 0) {
            return true;
        }
    }
    return limb < big->count && big->limb[limb] % format_pow10[index % 9] != 0;
}

// Restores the rule that the top limb is nonzero, with count 0 for the value 0.
static void format_big_trim(FormatBig* big) {
    while(big->count > 0 && big->limb[big->count - 1u] == 0) {
        big->count--;
    }
}

// Drops the `cut` least significant digits, rounding to nearest with ties to even.
static void format_big_round(FormatBig* big, long cut) {
    // Nothing lies below the last shown digit, so the value is already exact there.
    if(cut <= 0) {
        return;
    }
    long digits = format_big_digits(big);
    // When cut equals the digit count the value can still round up to one unit, as 9 with cut 1
    // becomes 10, so only a larger cut is settled here.
    if(cut > digits) {
        big->count = 0;  // below half a unit of the last digit shown
        return;
    }
    unsigned first_dropped = format_big_digit(big, cut - 1);
    bool rest = format_big_nonzero_below(big, cut - 1);
    unsigned last_kept = format_big_digit(big, cut);
    // The digits are judged before anything is cleared. With cut 1, 25 is a tie with an even last
    // digit and goes down to 20, while 35 goes up to 40.
    bool up = first_dropped > 5u || (first_dropped == 5u && (rest || (last_kept & 1u) != 0));

    size_t limb = (size_t)(cut / 9);
    // Dropped digits are set to zero, not shifted out, so digit positions and the caller's scale
    // stay valid.
    for(size_t i = 0; i < limb; i++) {
        big->limb[i] = 0;
    }
    if(limb < big->count) {
        big->limb[limb] -= big->limb[limb] % format_pow10[cut % 9];
    }
    if(up) {
        // If every existing digit is cut, the rounding unit can lie one limb above the number;
        // zero limbs are added so that the addition has a place to land.
        while(big->count <= limb && big->count < FORMAT_BIG_LIMBS) {
            big->limb[big->count++] = 0;
        }
        // Adds one unit of the last kept digit and lets it ripple upwards. 999999999 with cut 1
        // first becomes 999999990, then limb 0 turns 0 and a new limb 1 is created.
        uint32_t carry = format_pow10[cut % 9];
        for(size_t i = limb; carry != 0 && i < FORMAT_BIG_LIMBS; i++) {
            if(i == big->count) {
                big->limb[big->count++] = 0;
            }
            uint32_t sum = big->limb[i] + carry;
            big->limb[i] = sum % FORMAT_LIMB_BASE;
            carry = sum / FORMAT_LIMB_BASE;
        }
    }
    format_big_trim(big);
}

// Sets `big` and `scale` so that value = big × 10^-scale. `value` is finite and not negative.
static void format_big_from_double(FormatBig* big, long* scale, double value) {
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    int exponent_bits = (int)((bits >> 52) & 0x7FFu);
    uint64_t mantissa = bits & ((1ull << 52) - 1u);
    // Subnormals have no implicit leading bit and share the smallest exponent. For the others,
    // 1075 is the bias 1023 plus the 52 fraction bits, which makes the mantissa an integer.
    int exponent = -1074;
    if(exponent_bits != 0) {
        mantissa |= 1ull << 52;
        exponent = exponent_bits - 1075;
    }
    *scale = 0;
    big->count = 0;
    if(mantissa == 0) {
        return;
    }
    // Making the mantissa odd gives the smallest scale and the fewest multiplications. It ends
    // because the mantissa is nonzero here.
    while((mantissa & 1u) == 0) {
        mantissa >>= 1;
        exponent++;
    }
    while(mantissa != 0) {
        big->limb[big->count++] = (uint32_t)(mantissa % FORMAT_LIMB_BASE);
        mantissa /= FORMAT_LIMB_BASE;
    }
    // Powers of two are applied in steps that fit the 32-bit factor: an exponent of 40 takes 2^29
    // and then 2^11.
    for(; exponent >= 29; exponent -= 29) {
        format_big_multiply(big, 1u << 29);
    }
    if(exponent > 0) {
        format_big_multiply(big, 1u << exponent);
    }
    // A division by 2^n equals a multiplication by 5^n with the point moved n places. 0.75 is 3 ×
    // 2^-2, so big becomes 3 × 25 = 75 with scale 2.
    if(exponent < 0) {
        *scale = -exponent;
        long fives = -exponent;
        // 5^13 is the largest power of five that fits in 32 bits. At most twelve fives remain for
        // the last factor.
        for(; fives >= 13; fives -= 13) {
            format_big_multiply(big, 1220703125u);  // 5^13
        }
        uint32_t factor = 1;
        for(; fives > 0; fives--) {
            factor *= 5u;
        }
        format_big_multiply(big, factor);
    }
}

// How a converted value is laid out: integer digits (none: a single 0), fraction digits and an
// optional exponent. Digit positions are indices into the big number.
typedef struct {
    const FormatBig* big;
    long integer_first;  // index of the most significant integer digit
    long integer_count;
    long fraction_first;  // index of the first digit after the point
    long fraction_count;
    bool point;
    bool exponent;
    long exponent_value;
    char exponent_char;
} FormatFloatLayout;

// An exponent shows at least two digits, so 5 counts as 2 and 100 as 3. format_layout_emit pads by
// the same rule.
static size_t format_exponent_digits(long value) {
    size_t digits = 0;
    for(unsigned long magnitude = (unsigned long)(value < 0 ? -value : value); magnitude != 0; magnitude /= 10u) {
        digits++;
    }
    return digits < 2u ? 2u : digits;
}

// Must match format_layout_emit character for character, since the field padding is computed from
// it before the body goes out.
static size_t format_layout_length(const FormatFloatLayout* layout) {
    size_t length = layout->integer_count > 0 ? (size_t)layout->integer_count : 1u;
    length += layout->point ? 1u : 0u;
    length += (size_t)layout->fraction_count;
    if(layout->exponent) {
        // The 2 stands for the exponent letter and its sign.
        length += 2u + format_exponent_digits(layout->exponent_value);
    }
    return length;
}

static void format_layout_emit(FormatSink* sink, const FormatFloatLayout* layout) {
    // Values below 1 have no integer digits in fixed notation but still show a 0 before the point.
    if(layout->integer_count == 0) {
        format_put(sink, '0');
    }
    for(long i = 0; i < layout->integer_count; i++) {
        format_put(sink, (char)('0' + format_big_digit(layout->big, layout->integer_first - i)));
    }
    if(layout->point) {
        format_put(sink, '.');
    }
    for(long i = 0; i < layout->fraction_count; i++) {
        format_put(sink, (char)('0' + format_big_digit(layout->big, layout->fraction_first - i)));
    }
    if(layout->exponent) {
        char digits[24];
        size_t count = 0;
        long value = layout->exponent_value;
        format_put(sink, layout->exponent_char);
        format_put(sink, value < 0 ? '-' : '+');
        format_unsigned_digits((uint64_t)(value < 0 ? -value : value), 10, false, digits, &count);
        // Exponent 0 produces no digits, so both zeros of "e+00" come from this loop.
        for(size_t i = count; i < 2u; i++) {
            format_put(sink, '0');
        }
        while(count > 0) {
            format_put(sink, digits[--count]);
        }
    }
}

// Fixed notation with `precision` fraction digits of big × 10^-scale (already rounded there).
static void format_layout_fixed(FormatFloatLayout* layout, long scale, long precision) {
    long digits = format_big_digits(layout->big);
    layout->integer_count = digits > scale ? digits - scale : 0;
    layout->integer_first = scale + layout->integer_count - 1;
    layout->fraction_first = scale - 1;
    layout->fraction_count = precision;
    layout->exponent = false;
}

// Exponent notation with `precision` digits after the first one (already rounded there).
static void format_layout_exponent(FormatFloatLayout* layout, long scale, long precision, char exponent_char) {
    long digits = format_big_digits(layout->big);
    long top = digits > 0 ? digits - 1 : 0;
    layout->integer_count = 1;
    layout->integer_first = top;
    layout->fraction_first = top - 1;
    layout->fraction_count = precision;
    layout->exponent = true;
    // Zero has no leading digit to measure from and is given exponent 0.
    layout->exponent_value = digits > 0 ? top - scale : 0;
    layout->exponent_char = exponent_char;
}

// Only shortens the count, from the last fraction digit backwards; integer digits are never
// touched. It can reach 0, and then the point goes too unless '#' is given.
static void format_layout_strip_zeros(FormatFloatLayout* layout) {
    while(layout->fraction_count > 0 &&
          format_big_digit(layout->big, layout->fraction_first - (layout->fraction_count - 1)) == 0) {
        layout->fraction_count--;
    }
}

static void format_float_layout(FormatFloatLayout* layout, FormatBig* big, long scale, const FormatSpec* spec) {
    char conversion = spec->conversion;
    bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G';
    long precision = spec->precision < 0 ? 6 : spec->precision;
    layout->big = big;
    if(conversion == 'f' || conversion == 'F') {
        // Of the scale digits behind the point, precision are kept. A negative result means that
        // there are fewer exact digits than asked for, and nothing is rounded.
        format_big_round(big, scale - precision);
        format_layout_fixed(layout, scale, precision);
    } else if(conversion == 'e' || conversion == 'E') {
        format_big_round(big, format_big_digits(big) - (precision + 1));
        format_layout_exponent(layout, scale, precision, upper ? 'E' : 'e');
    } else {
        // For %g the precision counts significant digits, and 0 is treated as 1.
        long significant = precision == 0 ? 1 : precision;
        format_big_round(big, format_big_digits(big) - significant);
        long digits = format_big_digits(big);
        long exponent = digits > 0 ? digits - 1 - scale : 0;
        // The choice uses the exponent after rounding. With the default 6 digits, 100000 has
        // exponent 5 and prints in full, while 1000000 has exponent 6 and prints as "1e+06". At
        // the small end 0.0001 stays fixed and 0.00001 becomes "1e-05".
        if(significant > exponent && exponent >= -4) {
            format_layout_fixed(layout, scale, significant - 1 - exponent);
        } else {
            format_layout_exponent(layout, scale, significant - 1, upper ? 'E' : 'e');
        }
        if(!spec->alternate) {
            format_layout_strip_zeros(layout);
        }
    }
    // Set last, because stripping zeros may have removed the whole fraction.
    layout->point = layout->fraction_count > 0 || spec->alternate;
}

// Hexadecimal floating point (%a, %A): the significand's hexadecimal digits as they are stored,
// with a leading 1 (0 for zero and subnormals, which carry the exponent -1022) and a binary
// exponent in decimal. A precision below the 13 stored digits rounds to nearest, ties to even;
// a carry into the leading digit makes it 2 (or 1), as the C library shows it, not renormalised.
static void format_hex_double(FormatSink* sink, const FormatSpec* spec, bool negative, uint64_t bits) {
    bool upper = spec->conversion == 'A';
    int exponent_bits = (int)((bits >> 52) & 0x7FFu);
    uint64_t significand = bits & ((1ull << 52) - 1u);
    long exponent = 0;
    if(exponent_bits != 0) {
        significand |= 1ull << 52;
        exponent = exponent_bits - 1023;
    } else if(significand != 0) {
        exponent = -1022;
    }
    long digits = 13;
    if(spec->precision < 0) {
        // Fraction digit k sits at bit 52 - 4k. Trailing zero digits are dropped, so 1.5 prints as
        // "0x1.8p+0" and 1.0 as "0x1p+0".
        while(digits > 0 && ((significand >> (52 - 4 * digits)) & 0xFu) == 0) {
            digits--;
        }
    } else if(spec->precision < 13) {
        digits = spec->precision;
        // With a precision of 0 to 12 the shift lies between 52 and 4, so the half below is always
        // well defined.
        unsigned shift = (unsigned)(52 - 4 * digits);
        uint64_t dropped = significand & ((1ull << shift) - 1u);
        uint64_t half = 1ull << (shift - 1u);
        significand >>= shift;
        if(dropped > half || (dropped == half && (significand & 1u) != 0)) {
            significand++;
        }
        // Shifting back puts the remaining digits where the output loop expects them.
        significand <<= shift;
    }
    long zeros = spec->precision > 13 ? spec->precision - 13 : 0;
    bool point = digits + zeros > 0 || spec->alternate;

    char exponent_digits[24];
    size_t exponent_count = 0;
    unsigned long magnitude = (unsigned long)(exponent < 0 ? -exponent : exponent);
    format_unsigned_digits(magnitude, 10, false, exponent_digits, &exponent_count);
    // format_unsigned_digits gives nothing for 0, but this exponent needs one digit, unlike the
    // two of %e.
    if(exponent_count == 0) {
        exponent_digits[exponent_count++] = '0';
    }
    // Room for one sign character, "0x" and the terminator. The prefix holds both so that zero
    // padding lands after the x: %08a of 1.0 gives "0x001p+0".
    char prefix[4];
    const char* sign = format_sign(spec, negative);
    size_t sign_length = strlen(sign);
    memcpy(prefix, sign, sign_length);
    prefix[sign_length] = '0';
    prefix[sign_length + 1u] = upper ? 'X' : 'x';
    prefix[sign_length + 2u] = '\0';
    size_t body = 1u + (point ? 1u : 0u) + (size_t)(digits + zeros) + 2u + exponent_count;

    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t trailing = format_field_begin(sink, spec, prefix, 0, body, true);
    format_put(sink, set[significand >> 52]);
    if(point) {
        format_put(sink, '.');
    }
    for(long i = 1; i <= digits; i++) {
        format_put(sink, set[(significand >> (52 - 4 * i)) & 0xFu]);
    }
    format_repeat(sink, '0', (size_t)zeros);
    format_put(sink, upper ? 'P' : 'p');
    format_put(sink, exponent < 0 ? '-' : '+');
    while(exponent_count > 0) {
        format_put(sink, exponent_digits[--exponent_count]);
    }
    format_repeat(sink, ' ', trailing);
}

// Out of line: only floating-point conversions pay for the big number on the stack, so that
// printf from a thread with a small stack stays small.
__attribute__((noinline)) static void format_double(FormatSink* sink, const FormatSpec* spec, double value) {
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    // The sign is taken from the bit, not from a comparison, so that -0.0 keeps its minus sign.
    bool negative = (bits >> 63) != 0;
    const char* sign = format_sign(spec, negative);
    bool upper = spec->conversion == 'F' || spec->conversion == 'E' || spec->conversion == 'G' ||
                 spec->conversion == 'A';
    // An all-ones exponent marks infinity or NaN. Both must leave before the conversion, which
    // expects a finite value, and they are padded with spaces even under the '0' flag.
    if(((bits >> 52) & 0x7FFu) == 0x7FFu) {
        bool nan = (bits & ((1ull << 52) - 1u)) != 0;
        const char* text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        size_t trailing = format_field_begin(sink, spec, sign, 0, 3, false);
        format_write(sink, text, 3);
        format_repeat(sink, ' ', trailing);
        return;
    }
    if(spec->conversion == 'a' || spec->conversion == 'A') {
        format_hex_double(sink, spec, negative, bits);
        return;
    }

    FormatBig big;
    long scale = 0;
    format_big_from_double(&big, &scale, negative ? -value : value);
    FormatFloatLayout layout;
    format_float_layout(&layout, &big, scale, spec);
    size_t trailing = format_field_begin(sink, spec, sign, 0, format_layout_length(&layout), true);
    format_layout_emit(sink, &layout);
    format_repeat(sink, ' ', trailing);
}

// ---------------------------------------------------------------------------------------------
// Strings, characters, pointers

static void format_string(FormatSink* sink, const FormatSpec* spec, const char* text) {
    if(text == NULL) {
        // As the host's C library does: a precision too small for the marker prints nothing.
        text = spec->precision < 0 || spec->precision >= 6 ? "(null)" : "";
    }
    // With a precision, no more than that many bytes are examined, so such a text needs no
    // terminator.
    size_t length = spec->precision < 0 ? strlen(text) : strnlen(text, (size_t)spec->precision);
    format_text_field(sink, spec, text, length);
}

// Wide text: each character's low byte, as far as the precision allows.
static void format_wide_string(FormatSink* sink, const FormatSpec* spec, const wchar_t* text) {
    if(text == NULL) {
        // Leaves the null marker and its precision rule to format_string.
        format_string(sink, spec, NULL);
        return;
    }
    size_t length = 0;
    while(text[length] != 0 && (spec->precision < 0 || length < (size_t)spec->precision)) {
        length++;
    }
    size_t trailing = format_field_begin(sink, spec, "", 0, length, false);
    for(size_t i = 0; i < length; i++) {
        format_put(sink, (char)text[i]);
    }
    format_repeat(sink, ' ', trailing);
}

static void format_pointer(FormatSink* sink, const FormatSpec* spec, const void* pointer) {
    if(pointer == NULL) {
        // A null pointer is printed as a word without "0x", and as text it is never zero-padded.
        format_text_field(sink, spec, "(nil)", 5);
        return;
    }
    format_integer(sink, spec, (uint64_t)(uintptr_t)pointer, false);
}

// ---------------------------------------------------------------------------------------------
// The directive parser

static size_t format_parse_number(const char** cursor) {
    size_t value = 0;
    while(**cursor >= '0' && **cursor <= '9') {
        if(value < 100000000u) {
            value = value * 10u + (size_t)(**cursor - '0');
        }
        (*cursor)++;
    }
    return value;
}

// Flags may come in any order and may repeat. A leading 0 is always taken here, so a width starts
// with a nonzero digit.
static void format_parse_flags(FormatSpec* spec, const char** cursor) {
    for(;; (*cursor)++) {
        switch(**cursor) {
        case '-':
            spec->left = true;
            break;
        case '+':
            spec->plus = true;
            break;
        case ' ':
            spec->space = true;
            break;
        case '#':
            spec->alternate = true;
            break;
        case '0':
            spec->zero = true;
            break;
        default:
            return;
        }
    }
}

static void format_parse_width(FormatSpec* spec, const char** cursor, va_list* args) {
    if(**cursor != '*') {
        spec->width = format_parse_number(cursor);
        return;
    }
    (*cursor)++;
    int width = va_arg(*args, int);
    if(width < 0) {
        spec->left = true;
        // A negative width argument means left alignment with its magnitude. Negating as size_t
        // avoids the overflow that the smallest int would cause.
        spec->width = (size_t)0 - (size_t)width;
    } else {
        spec->width = (size_t)width;
    }
}

static void format_parse_precision(FormatSpec* spec, const char** cursor, va_list* args) {
    if(**cursor != '.') {
        return;
    }
    (*cursor)++;
    if(**cursor == '*') {
        (*cursor)++;
        int precision = va_arg(*args, int);
        // A negative precision argument counts as none given, unlike an explicit 0.
        spec->precision = precision < 0 ? -1 : precision;
        return;
    }
    spec->precision = (int)format_parse_number(cursor);
}

// Skips the modifier and leaves the cursor on the conversion character. The doubled forms hh and
// ll need a second look at the next character.
static void format_parse_length(FormatSpec* spec, const char** cursor) {
    switch(**cursor) {
    case 'h':
        (*cursor)++;
        spec->length = FormatLengthShort;
        if(**cursor == 'h') {
            (*cursor)++;
            spec->length = FormatLengthChar;
        }
        break;
    case 'l':
        (*cursor)++;
        spec->length = FormatLengthLong;
        if(**cursor == 'l') {
            (*cursor)++;
            spec->length = FormatLengthLongLong;
        }
        break;
    case 'z':
        (*cursor)++;
        spec->length = FormatLengthSize;
        break;
    case 'j':
        (*cursor)++;
        spec->length = FormatLengthIntmax;
        break;
    case 't':
        (*cursor)++;
        spec->length = FormatLengthPtrdiff;
        break;
    case 'L':
        (*cursor)++;
        spec->length = FormatLengthLongDouble;
        break;
    default:
        break;
    }
}

// Formats one directive; returns false when the conversion is not one of ours.
static bool format_convert(FormatSink* sink, const FormatSpec* spec, va_list* args) {
    switch(spec->conversion) {
    case 'd':
    case 'i': {
        int64_t value = format_take_signed(spec, args);
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has
        // no signed counterpart.
        uint64_t magnitude = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
        format_integer(sink, spec, magnitude, value < 0);
        return true;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        format_integer(sink, spec, format_take_unsigned(spec, args), false);
        return true;
    case 'c': {
        // A char argument is promoted to int in a variable argument list, so it has to be taken as
        // int.
        char c = (char)va_arg(*args, int);
        format_text_field(sink, spec, &c, 1);
        return true;
    }
    case 's':
        if(spec->length == FormatLengthLong) {
            format_wide_string(sink, spec, va_arg(*args, const wchar_t*));
        } else {
            format_string(sink, spec, va_arg(*args, const char*));
        }
        return true;
    case 'p':
        format_pointer(sink, spec, va_arg(*args, const void*));
        return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
        // A long double must be taken with its own type to keep the argument list in step; it is
        // then converted with double precision.
        double value = spec->length == FormatLengthLongDouble ? (double)va_arg(*args, long double)
                                                              : va_arg(*args, double);
        format_double(sink, spec, value);
        return true;
    }
    case '%':
        format_put(sink, '%');
        return true;
    case 'n':
        // Writing the count through an argument is not offered; its pointer is skipped so that
        // the following conversions still find theirs.
        (void)va_arg(*args, void*);
        return true;
    default:
        // No value argument is taken for an unknown conversion. The caller prints the directive as
        // written.
        return false;
    }
}

size_t vesk_format(VeskFormatOutput out, void* context, const char* format, va_list args) {
    FormatSink sink = {out, context, 0};
    va_list cursor_args;
    // On some platforms va_list is an array type, and a parameter of that type decays to a
    // pointer, so its address would have the wrong type for the helpers. The local copy has a
    // proper address and needs its own va_end.
    va_copy(cursor_args, args);
    const char* cursor = format;
    while(*cursor != '\0') {
        if(*cursor != '%') {
            format_put(&sink, *cursor++);
            continue;
        }
        // Remembers the '%' so that an unfinished or unknown directive can be written out
        // unchanged.
        const char* directive = cursor++;
        FormatSpec spec = {};
        spec.precision = -1;
        format_parse_flags(&spec, &cursor);
        format_parse_width(&spec, &cursor, &cursor_args);
        format_parse_precision(&spec, &cursor, &cursor_args);
        format_parse_length(&spec, &cursor);
        spec.conversion = *cursor;
        // The format ended inside a directive, as in "100%". The text so far is printed, and the
        // loop must stop here because advancing would step past the terminator.
        if(spec.conversion == '\0') {
            format_write(&sink, directive, (size_t)(cursor - directive));
            break;
        }
        // Moves past the conversion character first, so that an unknown directive is echoed
        // including it.
        cursor++;
        if(!format_convert(&sink, &spec, &cursor_args)) {
            format_write(&sink, directive, (size_t)(cursor - directive));
        }
    }
    va_end(cursor_args);
    return sink.count;
}
