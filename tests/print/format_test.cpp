// The compact formatter against the C standard's printf semantics.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "print/vesk_format.h"

// The tables also hold flag combinations that the compiler points out as redundant, null texts
// and formats taken from a list.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif

namespace {

// The capture-free lambda becomes a plain function pointer, so the string it fills has to travel
// through the context argument. The returned count is compared with the characters delivered,
// which makes every formatted case a test of the return value too.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...) {
    std::string out;
    va_list args;
    va_start(args, format);
    size_t count = vesk_format([](char c, void* context) { static_cast<std::string*>(context)->push_back(c); }, &out,
                               format, args);
    va_end(args);
    EXPECT_EQ(count, out.size()) << format;
    return out;
}

// The host's C library, for cases whose exact digits are tedious to write out.
__attribute__((format(printf, 1, 2))) std::string host(const char* format, ...) {
    // A va_list is used up by the call that reads it. The text is formatted twice, first to learn
    // its length and then to store it, so the copy has to be taken before the first vsnprintf.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // With a null buffer of size 0 vsnprintf writes nothing and returns the length without the
    // terminator.
    int length = vsnprintf(nullptr, 0, format, args);
    std::string out(size_t(length), '\0');
    // The size passed includes the terminator, which lands on the '\0' that std::string already
    // keeps behind its last character.
    vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    va_end(args);
    return out;
}

// One row of a table. Both texts are made when the row is built, and the macro expands its
// arguments twice, so they must have no side effects. The line is stored because a failure inside
// the loop of check() would otherwise point at that loop and not at the row.
struct Case {
    const char* expected;
    std::string ours;
    std::string hosts;
    int line;
};

// Each case is formatted by us and by the host's C library; both must give `expected`.
#define CASE(expected, ...) Case{expected, fmt(__VA_ARGS__), host(__VA_ARGS__), __LINE__}

// The second comparison guards the table itself: if the host disagrees with the expectation, the
// expectation is suspect rather than the formatter. EXPECT, unlike ASSERT, lets the remaining rows
// run after a failure.
void check(const std::vector<Case>& cases) {
    for(const Case& c : cases) {
        EXPECT_EQ(c.ours, c.expected) << "line " << c.line;
        EXPECT_EQ(c.hosts, c.expected) << "line " << c.line << " (the expectation disagrees with the host)";
    }
}

TEST(Format, Integers) {
    // Precision counts digits and width counts characters: 7 with "%5.3d" becomes 007 and then
    // gets two blanks, while 0 with precision 0 has no digits at all. The h and hh lengths cut the
    // argument down first: 300 - 256 = 44, 257 - 256 = 1, 70000 - 65536 = 4464, and 0xFFFC read as
    // a signed short is -4. With "%#.3o" the value 8 is already 010 through its precision, so the
    // flag adds no further zero.
    check({
        CASE("42 -42 0", "%d %i %d", 42, -42, 0),
        CASE("-2147483648 2147483647", "%d %d", INT32_MIN, INT32_MAX),
        CASE("4294967295 37777777777 ffffffff FFFFFFFF", "%u %o %x %X", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
             0xFFFFFFFFu),
        CASE("[   42][42   ][00042][+42][ 42][-0042]", "[%5d][%-5d][%05d][%+d][% d][%05d]", 42, 42, 42, 42, 42, -42),
        CASE("[+42][-42 ]", "[%+ d][%- 4d]", 42, -42),
        CASE("[  007][-007][    ]", "[%5.3d][%.3d][%4.0d]", 7, -7, 0),
        CASE("[  042]", "[%05.3d]", 42),  // a precision turns zero padding off
        CASE("[0x2a][0X2A][052][0][0][0x00f]", "[%#x][%#X][%#o][%#x][%#o][%#.3x]", 42, 42, 42, 0, 0, 15),
        CASE("[0][010]", "[%#.0o][%#.3o]", 0, 8),
        CASE("[    0x2a][0x0000002a]", "[%#8x][%#010x]", 42, 42),
        CASE("[   42][42   ][  042]", "[%*d][%-*d][%*.*d]", 5, 42, 5, 42, 5, 3, 42),
        CASE("[42   ][42]", "[%*d][%.*d]", -5, 42, -1, 42),  // negative width: left; negative precision: none
        CASE("44 1 4464 -4", "%hhd %hhu %hd %hd", 300, 257, 70000, 0xFFFC),
        CASE("-9223372036854775808 18446744073709551615", "%lld %llu", (long long)INT64_MIN, (unsigned long long)UINT64_MAX),
        CASE("-5 4294967291", "%ld %lu", -5L, (unsigned long)0xFFFFFFFBu),
        CASE("7 -7 9 -3", "%zu %zd %jd %td", size_t(7), ptrdiff_t(-7), intmax_t(9), ptrdiff_t(-3)),
        CASE("1234567890123 11f71fb04cb", "%jd %jx", intmax_t(1234567890123), uintmax_t(1234567890123)),
    });
}

TEST(Format, CharactersStringsPointers) {
    // C leaves printing a null text undefined, so the expected forms are those of glibc: "(null)"
    // in full, or nothing when the precision is smaller than its six characters. The "(nil)" of a
    // null pointer is likewise the form of glibc.
    const char* null_text = nullptr;
    check({
        CASE("[x][  x][x  ]", "[%c][%3c][%-3c]", 'x', 'x', 'x'),
        CASE("[abc][  abc][abc  ][ab][   ab]", "[%s][%5s][%-5s][%.2s][%5.2s]", "abc", "abc", "abc", "abc", "abc"),
        CASE("[][abc]", "[%.0s][%.*s]", "abc", 10, "abc"),
        CASE("[(null)][]", "[%s][%.3s]", null_text, null_text),
        CASE("[0x1234][  0x1234][0x1234  ][0x00001234]", "[%p][%8p][%-8p][%.8p]", (void*)0x1234, (void*)0x1234,
             (void*)0x1234, (void*)0x1234),
        CASE("[(nil)][  (nil)]", "[%p][%7p]", (void*)nullptr, (void*)nullptr),
        CASE("[+0x1][ 0x1]", "[%+p][% p]", (void*)1, (void*)1),
        CASE("100% [%]", "100%% [%%]"),
        CASE("wide", "%ls", L"wide"),
    });
    // The precision limits what is read: the text need not be terminated.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(fmt("%.3s", unterminated), "abc");
}

TEST(Format, FloatingPoint) {
    // Rounding works on the stored binary value. 0.125 is an exact tie and goes to the even 0.12,
    // but 2.675 is stored slightly below the tie and gives 2.67. A carry can lengthen the number:
    // 9.96 with "%.1e" rounds to 10.0 and is written 1.0e+01. "%g" turns to exponent form when the
    // exponent is below -4 or reaches the precision, so 100000 stays as it is and 1000000 becomes
    // 1e+06.
    check({
        CASE("3.141593 3.14 3 3.", "%f %.2f %.0f %#.0f", M_PI, M_PI, M_PI, M_PI),
        CASE("0.500000 -0.000000 1e+00 -1.500000e-10", "%f %f %.0e %e", 0.5, -0.0, 1.0, -1.5e-10),
        CASE("[  1.50][1.50  ][001.50][+1.50][ 1.50]", "[%6.2f][%-6.2f][%06.2f][%+.2f][% .2f]", 1.5, 1.5, 1.5, 1.5, 1.5),
        CASE("[-00003.142]", "[%010.3f]", -3.14159),
        CASE("1.234568e+04 1.234568E+04 1.2e+300 1e-300", "%e %E %.1e %.0e", 12345.678, 12345.678, 1.2e300, 1e-300),
        CASE("0 1 0 2 2 4", "%.0f %.0f %.0f %.0f %.0f %.0f", 0.4, 0.6, 0.5, 1.5, 2.5, 3.5),  // ties to even
        CASE("0.12 0.38 2.67 1.00", "%.2f %.2f %.2f %.2f", 0.125, 0.375, 2.675, 0.999),
        CASE("9.9 10 1.0e+01", "%.1f %.0f %.1e", 9.94, 9.5, 9.96),
        CASE("100000 1e+06 1e-05 0.0001 123457 1.23457e+06", "%g %g %g %g %g %g", 100000.0, 1000000.0, 1e-5, 1e-4,
             123456.7, 1234567.0),
        CASE("0.5 1.00000 0 0.00000 1e+01 1.e+01", "%g %#g %g %#g %.0g %#.0g", 0.5, 1.0, 0.0, 0.0, 10.0, 10.0),
        CASE("3.14159 3.1416 3 1E-10 1e+100", "%g %.5g %.0g %G %g", M_PI, M_PI, M_PI, 1e-10, 1e100),
        CASE("100 1e+02 0.0001234", "%.3g %.2g %.4g", 100.0, 100.0, 0.00012345),  // stored just below the tie
        CASE("[inf][-inf][nan][-nan][INF][NAN]", "[%f][%f][%e][%g][%F][%E]", INFINITY, -INFINITY, NAN, -NAN, INFINITY,
             NAN),
        CASE("[       inf][-inf      ][+inf]", "[%010f][%-10f][%+f]", INFINITY, -INFINITY, INFINITY),
        CASE("1.500000 1E-10", "%Lf %LG", 1.5L, 1e-10L),
        CASE("4.940656e-324 1.797693e+308 2.225074e-308", "%e %e %e", 4.9406564584124654e-324, DBL_MAX, DBL_MIN),
    });
}

TEST(Format, FloatingPointIsExact) {
    // Every digit of long expansions, the extremes of the type and a spread of values, against
    // the host's correctly rounded conversion.
    std::vector<double> values = {0.1, 1.0 / 3, 2.0 / 3, 1e23, 5e-324, DBL_MAX, DBL_MIN, 0.5, 1e15 + 0.3,
                                  9007199254740993.0, 123456789012345678.0, 1e-7, 4.35, 0.015, 1e22};
    // The fixed seed repeats the same values on each run of a build, so a failure can be
    // reproduced.
    std::mt19937_64 random(17);
    for(int i = 0; i < 400; i++) {
        // Random bits taken as a double spread over the whole exponent range, so these are mostly
        // huge or tiny numbers. memcpy reinterprets the bits without breaking the aliasing rules.
        uint64_t bits = random();
        double value = 0;
        memcpy(&value, &bits, sizeof(value));
        if(isfinite(value)) values.push_back(value);
        // Values of ordinary size, which random bits seldom give: 0 to 99.999 in steps of 0.001,
        // scaled by a power of two from -40 to 39.
        values.push_back(ldexp(double(random() % 100000) / 1000.0, int(random() % 80) - 40));
    }
    const char* formats[] = {"%.17g", "%.25e", "%.3e", "%.0f", "%.6f", "%.20f", "%g", "%#.12g", "%.1g", "%e"};
    for(double value : values) {
        for(const char* format : formats) {
            // ASSERT ends the test at the first difference, since one mistake could otherwise fail
            // thousands of comparisons. "%a" names the value exactly.
            ASSERT_EQ(fmt(format, value), host(format, value)) << format << " of " << host("%a", value);
        }
    }
    // 5e-324 is stored as 2 to the power -1074, whose decimal expansion ends at the 1074th place.
    // 1100 places therefore show all its digits and then 26 zeros.
    EXPECT_EQ(fmt("%.1100f", 5e-324), host("%.1100f", 5e-324));
    EXPECT_EQ(fmt("%.800e", 5e-324), host("%.800e", 5e-324));
    EXPECT_EQ(fmt("%f", DBL_MAX), host("%f", DBL_MAX));
    // The largest subnormal number. Its expansion also runs to 1074 places, so 800 places have to
    // round in the middle of it.
    EXPECT_EQ(fmt("%.800f", 2.2250738585072009e-308), host("%.800f", 2.2250738585072009e-308));
}

TEST(Format, HexadecimalFloatingPoint) {
    // One hexadecimal digit holds four bits, and ties go to the even digit: 0x1.18 and 0x1.28 both
    // become 0x1.2. 1.5 with "%.0a" lies between 1 and 2 and becomes 0x2p+0, with the exponent
    // left alone. Subnormal numbers keep the exponent -1022 and a leading 0. Zero padding goes
    // between the 0x and the digits.
    check({
        CASE("0x1p+0 0X1P+0 0x1.8p+1 -0x0p+0 0x0p+0", "%a %A %a %a %a", 1.0, 1.0, 3.0, -0.0, 0.0),
        CASE("0x1.999999999999ap-4 0X1.999999999999AP-4", "%a %A", 0.1, 0.1),
        CASE("0x0.0000000000001p-1022 0x1p-1022 0x1.fffffffffffffp+1023", "%a %a %a", DBL_TRUE_MIN, DBL_MIN,
             DBL_MAX),
        CASE("0x2p+0 0x1p+0 0x1.2p+0 0x1.2p+0 0x2.0p+0", "%.0a %.0a %.1a %.1a %.1a", 1.5, 1.03125, 0x1.18p0,
             0x1.28p0, 0x1.f8p0),  // ties to even; a carry makes the leading digit 2
        CASE("[0x1.p+0][0x1.000p+0][+0x1p+0][ 0x1p+0]", "[%#a][%.3a][%+a][% a]", 1.0, 1.0, 1.0, 1.0),
        CASE("[-0x000001.8p+0][0x1.8p+0    ][   0X1.80P+0]", "[%014a][%-12a][%12.2A]", -1.5, 1.5, 1.5),
        CASE("[inf][-INF][nan][       inf]", "[%a][%A][%a][%010a]", INFINITY, -INFINITY, NAN, INFINITY),
    });
    // Formatted as a double, as on the chip (the host's x87 long double shows "0x8p-3").
    EXPECT_EQ(fmt("%La %LA", 1.0L, 0.1L), "0x1p+0 0X1.999999999999AP-4");
}

TEST(Format, HexadecimalFloatingPointMatchesTheHost) {
    std::vector<double> values = {0.0,      -0.0,           1.0,     -1.0,     0.1,           1.0 / 3,
                                  DBL_MAX,  DBL_MIN,        DBL_TRUE_MIN, -DBL_TRUE_MIN, 0x0.fffffffffffffp-1022,
                                  0x0.8p-1022, 0x1.fffffffffffffp0, 0x1.00000000000008p0, 0x1.08p0, 0x1.18p0, 1e300,
                                  -1e-300,  INFINITY,       -INFINITY, NAN};
    std::mt19937_64 random(23);
    // Infinities and NaNs among the random patterns stay in this list. That works because texts
    // are compared, not numbers, and a NaN would not even equal itself.
    for(int i = 0; i < 300; i++) {
        uint64_t bits = random();
        double value = 0;
        memcpy(&value, &bits, sizeof(value));
        values.push_back(value);
    }
    // The 52 fraction bits of a double fill 13 hexadecimal digits. "%.13a" is thus exact, "%.12a"
    // has to round one digit away and "%.20a" appends zeros.
    const char* formats[] = {"%a",   "%A",   "%.0a",  "%.1a",  "%.5a",   "%.12a", "%.13a", "%.20a",
                             "%#a",  "%#.0a", "%+a",  "% a",   "%030a",  "%-30a|", "%25.3A", "%+012.2a"};
    for(double value : values) {
        for(const char* format : formats) {
            ASSERT_EQ(fmt(format, value), host(format, value)) << format << " of " << host("%.13a", value);
        }
    }
}

TEST(Format, UnknownConversionsAndTrailingPercentAreCopied) {
    // The host is not asked here, because C leaves unknown conversions undefined. The whole
    // directive is copied, including flags and width.
    EXPECT_EQ(fmt("a%qb"), "a%qb");
    EXPECT_EQ(fmt("%-5yz"), "%-5yz");
    EXPECT_EQ(fmt("end%"), "end%");
    EXPECT_EQ(fmt("%5"), "%5");
    // Starts at -1 so that a store would show: the standard %n would write 2 here, the characters
    // printed so far. The pointer must still be consumed, or %d would print part of it instead of
    // 7.
    int count = -1;
    EXPECT_EQ(fmt("ab%n|%d", &count, 7), "ab|7") << "%n stores nothing and keeps the arguments in step";
    EXPECT_EQ(count, -1);
}

TEST(Format, WideFieldsHaveNoLimit) {
    // The number takes 2999 blanks and a 1, so the first bar is at index 3000 and the three
    // characters from 2998 on are " 1|".
    std::string wide = fmt("%3000d|%-2000s|", 1, "x");
    EXPECT_EQ(wide.size(), 3000u + 1 + 2000 + 1);
    EXPECT_EQ(wide.substr(2998, 3), " 1|");
    // The precision alone makes this length: 499 zeros and the 5.
    EXPECT_EQ(fmt("%.500d", 5).size(), 500u);
}

}  // namespace
