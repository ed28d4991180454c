// The firmware's compact formatter, with the semantics of the C library's printf.
//
// Conversions: d i u x X o c s p f F e E g G and %%; flags - + space # 0; field width and
// precision, each also as * (taken from the arguments; a negative width means left adjustment, a
// negative precision means none); length modifiers hh h l ll z j t L. %p prints "0x" and the
// address in lower-case hexadecimal, "(nil)" for null; %s of null prints "(null)"; %ls prints the
// low byte of each wide character. Floating-point values are converted exactly and rounded to
// nearest, ties to even; long double arguments are formatted at double precision (on the chip
// they are the same type). %n stores nothing (its pointer argument is skipped). Any other
// conversion is copied to the output as written.
//
// The output goes one byte at a time to `out`; nothing is buffered and nothing is allocated.
#pragma once

#include <stdarg.h>
#include <stddef.h>

typedef void (*VeskFormatOutput)(char c, void* context);

// Formats `format` with `args` and returns the number of bytes handed to `out`.
size_t vesk_format(VeskFormatOutput out, void* context, const char* format, va_list args);
