// The firmware's compact formatter, with the semantics of the C library's printf.
//
// Conversions: d i u x X o c s p f F e E g G a A and %%; flags - + space # 0; field width and
// precision, each also as * (taken from the arguments; a negative width means left adjustment, a
// negative precision means none); length modifiers hh h l ll z j t L. %p prints "0x" and the
// address in lower-case hexadecimal, "(nil)" for null; %s of null prints "(null)"; %ls prints the
// low byte of each wide character. Floating-point values are converted exactly and rounded to
// nearest, ties to even; %a and %A show the stored binary digits ("0x1p+0" for 1.0, subnormals
// as "0x0.0000000000001p-1022" for the smallest), rounded to nearest, ties to even, when a precision cuts them. Long double
// arguments are formatted at double precision (on the chip they are the same type, so %La gives
// what %a gives). %n is not supported: it would write through a pointer taken from the
// arguments, which lets a format text that reaches the formatter from outside write to memory;
// its pointer argument is skipped and nothing is stored. Any other conversion is copied to the
// output as written.
//
// The output goes one byte at a time to `out`; nothing is buffered and nothing is allocated.
#pragma once

#include <stdarg.h>
#include <stddef.h>

typedef void (*VeskFormatOutput)(char c, void* context);

// Formats `format` with `args` and returns the number of bytes handed to `out`.
size_t vesk_format(VeskFormatOutput out, void* context, const char* format, va_list args);
