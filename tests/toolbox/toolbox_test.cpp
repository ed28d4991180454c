// Toolbox: colour conversion, CRC-32, hexadecimal parsing, integer parsing (no kernel needed),
// the property printer and the precise timer (on the running firmware).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "toolbox/color.h"
#include "toolbox/crc32.h"
#include "toolbox/hex.h"
#include "toolbox/precise_timer.h"
#include "toolbox/property.h"
#include "toolbox/strint.h"
#include "vesk/core/vesk_kernel.h"

namespace {

TEST(Color, HsvToRgb) {
    struct Case {
        ColorHsv hsv;
        uint8_t r, g, b;
    };
    // The hue runs over 0 to 255 in regions of 43 steps: 171 is 3 * 43 + 42, the end of region 3,
    // and 214 the end of region 4. Six full regions would need 258 steps, so hue 255 stops a
    // little before red and still has 15 of blue.
    const Case cases[] = {
        {{0, 0, 77, 9}, 77, 77, 77},        // no saturation: grey
        {{0, 255, 255, 0}, 255, 0, 0},      // region 0 starts at red
        {{42, 255, 255, 0}, 255, 252, 0},   // end of region 0
        {{43, 255, 255, 0}, 254, 255, 0},   // region 1
        {{100, 200, 150, 0}, 32, 150, 71},  // region 2
        {{128, 255, 16, 0}, 0, 16, 15},     // region 2, dim
        {{171, 128, 255, 0}, 126, 128, 255},  // region 3
        {{214, 255, 255, 0}, 252, 0, 255},  // region 4
        {{255, 255, 255, 0}, 255, 0, 15},   // region 5
        {{255, 1, 1, 0}, 1, 0, 0},
    };
    for(const Case& c : cases) {
        Color color = color_hsv_to_rgb(c.hsv);
        EXPECT_EQ(color.r, c.r) << int(c.hsv.h);
        EXPECT_EQ(color.g, c.g) << int(c.hsv.h);
        EXPECT_EQ(color.b, c.b) << int(c.hsv.h);
        // Alpha takes no part in the conversion and must come through as given; the first row uses
        // 9 so that a constant 0 would be noticed.
        EXPECT_EQ(color.a, c.hsv.a);
    }
    // Fixes the order of the bytes in memory as blue, green, red, alpha. Reordering the members
    // fails the build and not just this test.
    static_assert(offsetof(Color, b) == 0 && offsetof(Color, g) == 1 && offsetof(Color, r) == 2 && offsetof(Color, a) == 3);
}

TEST(Crc32, StandardCheckValueAndChaining) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    // The result for one part is the start value for the next, so data can be fed in pieces.
    // "1234" followed by "56789" must equal the nine characters taken at once.
    uint32_t crc = crc32_calc_buffer(0, "1234", 4);
    EXPECT_EQ(crc32_calc_buffer(crc, "56789", 5), 0xCBF43926u);
    // No bytes leave the start value as it was.
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    // Bytes with the top bit set would give another result if they were sign-extended, and the
    // zero in the middle shows that the length counts, not a terminator.
    const uint8_t high[] = {0xFF, 0x00, 0x80};
    EXPECT_EQ(crc32_calc_buffer(0, high, sizeof(high)), 0xAC616EDFu);
}

TEST(Hex, Characters) {
    const char* digits = "0123456789ABCDEFabcdef";
    // Runs parallel to `digits`, 22 entries each; 10 to 15 appear twice, for the upper and the
    // lower case letters.
    const uint8_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for(size_t i = 0; i < strlen(digits); i++) {
        // 0xEE is no possible nibble, so a success that stored nothing would show up in the
        // comparison.
        uint8_t nibble = 0xEE;
        EXPECT_TRUE(hex_char_to_hex_nibble(digits[i], &nibble)) << digits[i];
        EXPECT_EQ(nibble, values[i]) << digits[i];
    }
    // Mostly the direct neighbours of the valid ranges in ASCII: '/' and ':' around the digits,
    // '@' and 'G' around the capitals, '`' and 'g' around the small letters. A range check that is
    // off by one accepts one of them.
    for(char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) {
        uint8_t nibble = 0xEE;
        EXPECT_FALSE(hex_char_to_hex_nibble(c, &nibble)) << int(c);
        EXPECT_EQ(nibble, 0xEE) << "left unchanged";
    }
    uint8_t value = 0;
    // The first character is the high nibble: 'a' gives 0xA0 and 'F' adds 0x0F.
    EXPECT_TRUE(hex_char_to_uint8('a', 'F', &value));
    EXPECT_EQ(value, 0xAF);
    value = 7;
    // The valid character comes first here and second in the next call. In both cases the 7 must
    // survive, so no half-built value may be stored.
    EXPECT_FALSE(hex_char_to_uint8('1', 'x', &value));
    EXPECT_FALSE(hex_char_to_uint8('x', '1', &value));
    EXPECT_EQ(value, 7);
}

TEST(Hex, Strings) {
    struct Case {
        const char* text;
        // Counted in output bytes, not characters: with room for 2, "deadBEEF" is read up to its
        // fourth character.
        size_t room;
        // Running out of room is still a success. An invalid pair, or no byte at all, is a
        // failure, but the bytes before it are kept and counted: "00zz11" fails with one byte
        // written.
        bool result;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"0A1", 4, true, {0x0A}},                // odd last character ignored
        {"deadBEEF", 4, true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"deadBEEF", 2, true, {0xDE, 0xAD}},     // stops when the room is full
        {"00zz11", 4, false, {0x00}},            // stops at the first invalid pair
        {"zz", 4, false, {}},
        {"", 4, false, {}},                      // nothing converted
        {"0102", 0, false, {}},
        {"7", 4, false, {}},
    };
    for(const Case& c : cases) {
        // Larger than the longest result of four bytes, so looking at the byte after the result
        // stays inside the array.
        uint8_t bytes[8];
        memset(bytes, 0xEE, sizeof(bytes));
        // Starts at a count that no row expects, so the failing rows prove that 0 was really
        // stored.
        size_t written = 99;
        EXPECT_EQ(hex_string_to_bytes(c.text, bytes, c.room, &written), c.result) << c.text;
        EXPECT_EQ(written, c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(bytes[c.bytes.size()], 0xEE) << c.text << ": nothing written beyond";
    }
    uint8_t byte = 0;
    EXPECT_TRUE(hex_string_to_bytes("ff", &byte, 1, nullptr)) << "the count is optional";
    EXPECT_EQ(byte, 0xFF);
}

TEST(Strint, Int32) {
    struct Case {
        const char* text;
        // With 0 the text decides: 0x means 16, 0b means 2, a leading 0 means 8, and otherwise it
        // is 10.
        uint8_t base;
        StrintParseError error;
        int32_t value;
        // Counts from the start of the text, blanks and sign included: " \t\n+42xyz" gives 3 + 1 +
        // 2 = 6. Characters after the number are no error.
        size_t consumed;
    };
    // The range is not symmetric: the magnitude 2147483648 is accepted only with a minus sign. In
    // "017" the digits after the prefix give 1 * 8 + 7 = 15.
    const Case cases[] = {
        {"-2147483648", 0, StrintParseNoError, INT32_MIN, 11},
        {"2147483647", 0, StrintParseNoError, INT32_MAX, 10},
        {"2147483648", 0, StrintParseOverflowError, 0, 0},
        {"-2147483649", 0, StrintParseOverflowError, 0, 0},
        {"+-5", 0, StrintParseSignError, 0, 0},
        {"--5", 0, StrintParseSignError, 0, 0},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"0x1F", 10, StrintParseNoError, 1, 3},  // the prefix is consumed, the base kept
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0X1f", 16, StrintParseNoError, 31, 4},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"08", 0, StrintParseNoError, 0, 1},  // the zero was the octal prefix; 8 is no octal digit
        {" \t\n+42xyz", 0, StrintParseNoError, 42, 6},
        {"-0x10", 0, StrintParseNoError, -16, 5},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"  ", 10, StrintParseAbsentError, 0, 0},
        {"-", 0, StrintParseAbsentError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
    };
    for(const Case& c : cases) {
        // A value that no row expects, so the error rows can show that the output was left alone.
        int32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_int32(c.text, &end, &value, c.base), c.error) << c.text;
        // `end` may be used for the subtraction only after a success. On an error it must still be
        // null, as the other branch checks.
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(size_t(end - c.text), c.consumed) << c.text;
        } else {
            EXPECT_EQ(value, 12345) << c.text << ": nothing stored";
            EXPECT_EQ(end, nullptr) << c.text;
        }
    }
    int32_t value = 0;
    EXPECT_EQ(strint_to_int32("77", nullptr, &value, 8), StrintParseNoError) << "the end is optional";
    // 7 * 8 + 7 in base 8.
    EXPECT_EQ(value, 63);
}

TEST(Strint, Unsigned) {
    uint32_t u32 = 7;
    // A minus sign is refused as such and not wrapped to a large number. Even "-0" is an error, as
    // the 16-bit part below shows.
    EXPECT_EQ(strint_to_uint32("-1", nullptr, &u32, 0), StrintParseSignError);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &u32, 0), StrintParseNoError);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &u32, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint32("0xFFFFFFFF", nullptr, &u32, 0), StrintParseNoError);
    EXPECT_EQ(strint_to_uint32("0x100000000", nullptr, &u32, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint32("+12", nullptr, &u32, 10), StrintParseNoError);
    EXPECT_EQ(u32, 12u);

    uint16_t u16 = 7;
    EXPECT_EQ(strint_to_uint16("65535", nullptr, &u16, 10), StrintParseNoError);
    EXPECT_EQ(u16, 0xFFFF);
    // Would fit into 32 bits, so this shows that the limit of the narrower type is applied and the
    // value is not cut down to 0.
    EXPECT_EQ(strint_to_uint16("65536", nullptr, &u16, 10), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint16("-0", nullptr, &u16, 10), StrintParseSignError);
    // With base 16 given, the digits need no 0x in front.
    EXPECT_EQ(strint_to_uint16("ffff", nullptr, &u16, 16), StrintParseNoError);
    EXPECT_EQ(u16, 0xFFFF);
}

struct Pair {
    std::string key;
    std::string value;
    bool last;
};

// Copies key and value into the Pair, because the context's two strings are used again by the next
// property.
void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Pair>*>(context)->push_back({key, value, last});
}

TEST(Property, KeysFromPartsValuesAsTextOrFormatted) {
    fw_test_run_clean([] {
        std::vector<Pair> pairs;
        // Filled by position: the two working strings, the callback, the separator, the `last`
        // flag and the callback's context. The test owns both strings and frees them at the end.
        PropertyValueContext ctx = {vesk_string_alloc(), vesk_string_alloc(), collect, '.', false, &pairs};
        // The number says how many of the following arguments are key parts; what comes after them
        // belongs to the format. Here three parts give "sl.fw.major", and 2 is printed with "%d".
        property_value_out(&ctx, "%d", 3, "sl", "fw", "major", 2);
        // Without a format, the argument after the key parts is itself the value, taken as text.
        property_value_out(&ctx, nullptr, 2, "sl", "name", "zorbel");
        ctx.sep = '_';
        ctx.last = true;
        // A key of one part has no place for the separator, so '_' does not appear. "%02x" turns
        // 0xA into "0a".
        property_value_out(&ctx, "%02x-%s", 1, "mbr", 0xA, "x");
        // A zero separator joins the parts with nothing between them, giving "ab". The empty value
        // is still reported as a property.
        ctx.sep = '\0';
        property_value_out(&ctx, nullptr, 2, "a", "b", "");
        ASSERT_EQ(pairs.size(), 4u);
        EXPECT_EQ(pairs[0].key, "sl.fw.major");
        EXPECT_EQ(pairs[0].value, "2");
        EXPECT_FALSE(pairs[0].last);
        EXPECT_EQ(pairs[1].key, "sl.name");
        EXPECT_EQ(pairs[1].value, "zorbel");
        EXPECT_EQ(pairs[2].key, "mbr");
        EXPECT_EQ(pairs[2].value, "0a-x");
        EXPECT_TRUE(pairs[2].last);
        EXPECT_EQ(pairs[3].key, "ab");
        EXPECT_EQ(pairs[3].value, "");
        vesk_string_free(ctx.key);
        vesk_string_free(ctx.value);
    });
}

struct Poll {
    uint32_t calls = 0;
    uint32_t true_at = 0;  // 0: never
};

// Counts each call and holds from call `true_at` onwards: with 3 it answers false, false, true.
bool poll_condition(void* context) {
    Poll* poll = static_cast<Poll*>(context);
    poll->calls++;
    return poll->true_at != 0 && poll->calls >= poll->true_at;
}

TEST(PreciseTimer, ExpiresAfterTheDuration) {
    fw_test_run_clean([] {
        uint32_t per_us = vesk_hal_cpu_get_cycles_per_us();
        ASSERT_GT(per_us, 0u);
        PreciseTimer timer;
        // Read before the timer is created, so the unsigned difference from `start` is a small
        // number even if the counter wraps in between.
        uint32_t before = vesk_hal_cpu_get_cycle_count();
        precise_timer_create(&timer, 100);
        EXPECT_EQ(timer.duration, 100 * per_us);
        EXPECT_LT(timer.start - before, 1000u * per_us) << "the counter at creation";
        EXPECT_FALSE(precise_timer_is_expired(&timer));
        // A pure busy wait: the end depends on the cycle counter moving on, not on ticks or other
        // threads.
        while(!precise_timer_is_expired(&timer)) {
        }
        EXPECT_GE(vesk_hal_cpu_get_cycle_count() - timer.start, timer.duration);

        // Elapsed time is counted modulo 2^32: a start just "above" now is long past.
        PreciseTimer old = {vesk_hal_cpu_get_cycle_count() + 1000u, 0x7FFFFFFFu};
        // Now minus start is -1000, which is 4294966296 modulo 2^32 and well above the duration of
        // 0x7FFFFFFF. A plain comparison of the two counter values would call this timer not yet
        // started.
        EXPECT_TRUE(precise_timer_is_expired(&old));
        PreciseTimer zero;
        precise_timer_create(&zero, 0);
        EXPECT_TRUE(precise_timer_is_expired(&zero));
    });
}

TEST(PreciseTimer, WaitForACondition) {
    fw_test_run_clean([] {
        PreciseTimer timer;
        precise_timer_create(&timer, 1000);
        Poll soon;
        soon.true_at = 3;
        EXPECT_TRUE(precise_timer_wait_for(&timer, poll_condition, &soon));
        // Exactly three calls: the wait polls no further once the condition holds.
        EXPECT_EQ(soon.calls, 3u);

        Poll never;
        // Creating the timer again restarts it with a new duration, so one object can serve
        // several waits.
        precise_timer_create(&timer, 200);
        EXPECT_FALSE(precise_timer_wait_for(&timer, poll_condition, &never));
        // How often the condition is polled within the time depends on the speed of the run, so
        // only a minimum can be stated.
        EXPECT_GE(never.calls, 1u);
        EXPECT_TRUE(precise_timer_is_expired(&timer));

        Poll late;
        late.true_at = 1;
        precise_timer_create(&timer, 0);
        // The condition would hold at its first call, yet the result must be false: a timer that
        // has run out outweighs it.
        EXPECT_FALSE(precise_timer_wait_for(&timer, poll_condition, &late)) << "held only after the time ran out";
    });
}

TEST(PreciseTimer, TooLongADurationStops) {
    fw_test_expect_stop([] {
        PreciseTimer timer;
        // The division rounds down, so this is the last duration whose cycle count fits into 32
        // bits. At 180 cycles per microsecond, for example, it is 23860929, or 4294967220 cycles;
        // one more microsecond makes 4294967400, which is over 2^32 - 1.
        uint32_t limit = 0xFFFFFFFFu / vesk_hal_cpu_get_cycles_per_us();
        precise_timer_create(&timer, limit);
        precise_timer_create(&timer, limit + 1);
    }, "[CRASH][Test] vesk_check failed");
}

}  // namespace
