// VeskString.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_string.h"

namespace {

// Built from pointer and size rather than from the pointer alone, so a wrong size or a terminator
// in the middle of the text shows up in the comparisons instead of being cut off.
std::string text_of(const VeskString* string) {
    return std::string(vesk_string_get_cstr(string), vesk_string_size(string));
}

// Wraps a body in a run that must end without a crash and compares the free heap around it, so a
// body has to free each string it allocates. A failed ASSERT leaves the body early, before its
// frees, and is then followed by a heap failure as well.
void run(const std::function<void()>& body) {
    fw_test_run_clean([&] {
        size_t before = memmgr_get_free_heap();
        body();
        EXPECT_EQ(memmgr_get_free_heap(), before) << "every string and buffer released";
    });
}

TEST(String, NewStringIsEmptyText) {
    run([] {
        VeskString* s = vesk_string_alloc();
        // A string with nothing stored yet still has to hand out a readable, terminated text, not
        // a null pointer.
        ASSERT_NE(vesk_string_get_cstr(s), nullptr);
        EXPECT_STREQ(vesk_string_get_cstr(s), "");
        EXPECT_EQ(vesk_string_size(s), 0u);
        EXPECT_TRUE(vesk_string_empty(s));
        vesk_string_free(s);
    });
}

// A thousand single appends take the string through its growth steps. The terminator is checked
// after every push, since a missing one at a single capacity limit would not show in the final
// text.
TEST(String, AppendingByteByByteStaysTerminated) {
    run([] {
        VeskString* s = vesk_string_alloc();
        std::string expected;
        for(int i = 0; i < 1000; i++) {
            char c = char('a' + i % 26);
            vesk_string_push_back(s, c);
            expected.push_back(c);
            ASSERT_EQ(vesk_string_size(s), expected.size());
            ASSERT_EQ(vesk_string_get_cstr(s)[expected.size()], '\0') << "at length " << expected.size();
            ASSERT_EQ(vesk_string_get_char(s, expected.size() - 1), c);
        }
        EXPECT_EQ(text_of(s), expected);
        vesk_string_free(s);
    });
}

TEST(String, SettingAndCopying) {
    run([] {
        VeskString* a = vesk_string_alloc_set_str("hello");
        VeskString* b = vesk_string_alloc_set(a);
        EXPECT_EQ(text_of(b), "hello");
        vesk_string_set_str(b, "a considerably longer text than fits inside");
        // The target holds a short text and takes a long one, then goes back to a short one, so no
        // remains of the longer text may show.
        vesk_string_set(a, b);
        EXPECT_EQ(text_of(a), "a considerably longer text than fits inside");
        vesk_string_set_str(a, "short");
        EXPECT_EQ(text_of(a), "short");

        // The arguments are offset and length: 3 characters of "short" from offset 1 give "hor".
        vesk_string_set_n(b, a, 1, 3);
        EXPECT_EQ(text_of(b), "hor");
        // A length past the end is cut to what is there: from offset 2 only "ort" remains of the
        // 100 asked for.
        vesk_string_set_n(b, a, 2, 100);
        EXPECT_EQ(text_of(b), "ort");
        // An offset equal to the size (5) is allowed and gives an empty text. One further is
        // misuse and stops the system, as MisuseAndBrokenInvariantsStop checks.
        vesk_string_set_n(b, a, 5, 1);
        EXPECT_EQ(text_of(b), "");
        vesk_string_set_n(a, a, 1, 2);
        EXPECT_EQ(text_of(a), "ho") << "from itself";

        VeskString* formatted = vesk_string_alloc_printf("%d-%s", 12, "x");
        EXPECT_EQ(text_of(formatted), "12-x");
        vesk_string_free(formatted);
        vesk_string_free(a);
        vesk_string_free(b);
    });
}

TEST(String, LeftRightMid) {
    struct Case {
        const char* operation;
        size_t index;
        size_t size;
        const char* expected;
    };
    // For "left" the index is the number of characters kept; for "right" it is the number dropped
    // from the front, so 2 leaves "cdef", not "ef". Values past the end are clamped instead of
    // stopping the system: mid from 4 for 10 gives "ef", mid from 9 gives nothing. The size counts
    // for "mid" only.
    const Case cases[] = {
        {"left", 3, 0, "abc"}, {"left", 6, 0, "abcdef"}, {"left", 100, 0, "abcdef"}, {"left", 0, 0, ""},
        {"right", 2, 0, "cdef"}, {"right", 6, 0, ""}, {"right", 7, 0, ""}, {"right", 0, 0, "abcdef"},
        {"mid", 1, 3, "bcd"}, {"mid", 4, 10, "ef"}, {"mid", 9, 2, ""},
    };
    run([&] {
        for(const Case& c : cases) {
            VeskString* s = vesk_string_alloc_set_str("abcdef");
            if(strcmp(c.operation, "left") == 0) vesk_string_left(s, c.index);
            if(strcmp(c.operation, "right") == 0) vesk_string_right(s, c.index);
            if(strcmp(c.operation, "mid") == 0) vesk_string_mid(s, c.index, c.size);
            EXPECT_EQ(text_of(s), c.expected) << c.operation << " " << c.index;
            // Shortening has to move the terminator too; strlen would run on into the old tail if
            // only the size changed.
            EXPECT_EQ(strlen(vesk_string_get_cstr(s)), vesk_string_size(s));
            vesk_string_free(s);
        }
    });
}

TEST(String, Searching) {
    run([] {
        VeskString* s = vesk_string_alloc_set_str("one two one");
        EXPECT_EQ(vesk_string_search_char(s, 'o', 0), 0u);
        // The start index is included in the search, so starting at 1 skips the first 'o' and
        // finds the one that ends "two".
        EXPECT_EQ(vesk_string_search_char(s, 'o', 1), 6u);
        EXPECT_EQ(vesk_string_search_char(s, 'z', 0), SIZE_MAX);
        EXPECT_EQ(vesk_string_search_char(s, 'e', 11), SIZE_MAX);
        EXPECT_EQ(VESK_STRING_FAILURE, SIZE_MAX);
        EXPECT_EQ(vesk_string_search_str(s, "one", 0), 0u);
        EXPECT_EQ(vesk_string_search_str(s, "one", 1), 8u);
        EXPECT_EQ(vesk_string_search_str(s, "three", 0), SIZE_MAX);
        // An empty text matches right at the start index.
        EXPECT_EQ(vesk_string_search_str(s, "", 4), 4u);
        // The text has 11 characters, so 12 lies past the end. A search from there reports not
        // found, unlike an offset past the end in vesk_string_set_n, which stops the system.
        EXPECT_EQ(vesk_string_search_str(s, "e", 12), SIZE_MAX);
        vesk_string_free(s);
    });
}

TEST(String, Comparing) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
        {"abc", "ab", 1},  {"", "", 0},        {"", "a", -1},     {"a\xFF", "ab", 1},  // bytes compare unsigned
    };
    run([&] {
        for(const Case& c : cases) {
            VeskString* a = vesk_string_alloc_set_str(c.a);
            VeskString* b = vesk_string_alloc_set_str(c.b);
            // Reduces a result to -1, 0 or 1, because comparisons like strcmp promise only the
            // sign and not the size of the number.
            auto sign = [](int v) { return (v > 0) - (v < 0); };
            EXPECT_EQ(sign(vesk_string_cmp(a, b)), c.order) << c.a << " " << c.b;
            EXPECT_EQ(sign(vesk_string_cmp_str(a, c.b)), c.order) << c.a << " " << c.b;
            // Checks the table itself against the C library, so a wrong expected order is not
            // blamed on VeskString.
            EXPECT_EQ(sign(strcmp(c.a, c.b)), c.order) << "as the standard comparison";
            EXPECT_EQ(vesk_string_equal(a, b), c.order == 0);
            EXPECT_EQ(vesk_string_equal_str(a, c.b), c.order == 0);
            // The second string is the prefix: "abc" starts with "ab", but "ab" does not start
            // with "abc". An empty prefix matches.
            EXPECT_EQ(vesk_string_start_with(a, b), strncmp(c.a, c.b, strlen(c.b)) == 0) << c.a << " " << c.b;
            // Equal texts must hash alike. That different texts hash differently holds for the
            // pairs in this table, not in general, so a new row could collide without a bug.
            EXPECT_EQ(vesk_string_hash(a) == vesk_string_hash(b), c.order == 0);
            vesk_string_free(a);
            vesk_string_free(b);
        }
    });
}

// The empty string gives the start value, as no byte has been mixed in. The other two values also
// pin the order of the steps, xor before multiply.
TEST(String, HashIsFnv1a) {
    run([] {
        VeskString* s = vesk_string_alloc();
        EXPECT_EQ(vesk_string_hash(s), 0x811C9DC5u);
        vesk_string_set_str(s, "a");
        EXPECT_EQ(vesk_string_hash(s), 0xE40C292Cu);
        vesk_string_set_str(s, "foobar");
        EXPECT_EQ(vesk_string_hash(s), 0xBF9CF968u);
        vesk_string_free(s);
    });
}

TEST(String, Formatting) {
    run([] {
        VeskString* s = vesk_string_alloc_set_str("old");
        EXPECT_EQ(vesk_string_printf(s, "%d:%s", 42, "x"), 4);
        EXPECT_EQ(text_of(s), "42:x");
        // The result counts only the characters added, here the 4 of "/007", not the 8 the string
        // now holds.
        EXPECT_EQ(vesk_string_cat_printf(s, "/%03u", 7u), 4);
        EXPECT_EQ(text_of(s), "42:x/007");

        std::string long_text(5000, 'q');
        // 5000 characters and the two brackets make 5002.
        EXPECT_EQ(vesk_string_printf(s, "<%s>", long_text.c_str()), 5002) << "no length limit";
        EXPECT_EQ(text_of(s), "<" + long_text + ">");

        // The arguments may be views of the string being written.
        vesk_string_set_str(s, "ab");
        // Writing straight over the old text would destroy "ab" while the later arguments still
        // read it.
        vesk_string_printf(s, "%s%s%s", vesk_string_get_cstr(s), vesk_string_get_cstr(s), vesk_string_get_cstr(s));
        EXPECT_EQ(text_of(s), "ababab");
        vesk_string_cat_printf(s, "%s", vesk_string_get_cstr(s));
        EXPECT_EQ(text_of(s), "abababababab");
        vesk_string_free(s);
    });
}

TEST(String, AppendingItself) {
    run([] {
        VeskString* s = vesk_string_alloc_set_str("0123456789");
        // Each pass doubles the text: 20, 40, 80, 160. The argument points into the string's own
        // storage, which may move when the string grows, so the append must not read through a
        // stale pointer.
        for(int i = 0; i < 4; i++) vesk_string_cat_str(s, vesk_string_get_cstr(s));
        EXPECT_EQ(vesk_string_size(s), 160u);
        EXPECT_EQ(text_of(s).substr(150), "0123456789");
        // The same with the object as its own source; the size to copy must be the one from before
        // the append, 160.
        vesk_string_cat(s, s);
        EXPECT_EQ(vesk_string_size(s), 320u);
        VeskString* tail = vesk_string_alloc_set_str("!");
        vesk_string_cat(s, tail);
        EXPECT_EQ(vesk_string_get_char(s, 320), '!');
        vesk_string_free(tail);
        vesk_string_free(s);
    });
}

TEST(String, ReplaceAt) {
    struct Case {
        size_t position;
        size_t length;
        const char* text;
        const char* expected;
    };
    // Length 0 inserts, and an empty text deletes. Position 6, the size of "abcdef", is still
    // valid and appends. The last row grows the text from 6 to 23 characters.
    const Case cases[] = {
        {0, 0, ">", ">abcdef"},          {6, 0, "<", "abcdef<"},       {1, 2, "", "adef"},
        {2, 1, "XYZ", "abXYZdef"},       {0, 6, "new", "new"},          {3, 3, "0123456789abcdefghij", "abc0123456789abcdefghij"},
    };
    run([&] {
        for(const Case& c : cases) {
            VeskString* s = vesk_string_alloc_set_str("abcdef");
            vesk_string_replace_at(s, c.position, c.length, c.text);
            EXPECT_EQ(text_of(s), c.expected) << c.position << " " << c.length;
            vesk_string_free(s);
        }
        VeskString* s = vesk_string_alloc_set_str("abcdef");
        // The replacement is the view "def". Putting 3 characters in place of 1 shifts the tail by
        // 2, over the very bytes the view points at, so they have to be saved first.
        vesk_string_replace_at(s, 0, 1, vesk_string_get_cstr(s) + 3);
        EXPECT_EQ(text_of(s), "defbcdef") << "replacement taken from the string itself";
        vesk_string_free(s);
    });
}

TEST(String, Trim) {
    struct Case {
        const char* text;
        const char* characters;
        const char* expected;
    };
    // The second column is a set of characters, in no order, taken off both ends; the blank inside
    // "abc d" stays. An empty set removes nothing, and a text made only of set characters becomes
    // empty.
    const Case cases[] = {
        {" \t abc d \r\n", " \t\r\n", "abc d"}, {"   ", " ", ""}, {"abc", "", "abc"}, {"xxaxx", "x", "a"}, {"", " ", ""},
    };
    run([&] {
        for(const Case& c : cases) {
            VeskString* s = vesk_string_alloc_set_str(c.text);
            vesk_string_trim(s, c.characters);
            EXPECT_EQ(text_of(s), c.expected) << "[" << c.text << "]";
            vesk_string_free(s);
        }
    });
}

TEST(String, MoveAndReset) {
    run([] {
        // One text short enough to stay inside the object and one that needs a buffer, since a
        // move has to treat the two differently.
        for(const char* text : {"tiny", "a text too long to be kept inside the object"}) {
            VeskString* destination = vesk_string_alloc_set_str("previous content, long enough for a buffer");
            VeskString* source = vesk_string_alloc_set_str(text);
            size_t before = memmgr_get_free_heap();
            // The move uses up the source, object included: it must not be used or freed
            // afterwards, and only the destination is freed below.
            vesk_string_move(destination, source);
            EXPECT_EQ(text_of(destination), text);
            EXPECT_GT(memmgr_get_free_heap(), before) << "the source object and the old buffer are released";
            vesk_string_free(destination);
        }
        VeskString* s = vesk_string_alloc();
        // Measured with the object already allocated, so the equality after the reset covers the
        // text buffer alone.
        size_t empty = memmgr_get_free_heap();
        vesk_string_set_str(s, "long enough to need a buffer of its own on the heap");
        EXPECT_LT(memmgr_get_free_heap(), empty);
        vesk_string_reset(s);
        EXPECT_EQ(memmgr_get_free_heap(), empty) << "the buffer is released";
        EXPECT_TRUE(vesk_string_empty(s));
        EXPECT_STREQ(vesk_string_get_cstr(s), "");
        vesk_string_free(s);
    });
}

TEST(String, MisuseAndBrokenInvariantsStop) {
    struct Case {
        const char* what;
        void (*misuse)();
    };
    // Each limit is missed by one: index 2 of "ab" is the terminator's place, offset 3 is one past
    // the allowed 2, and replacing 2 from position 1 would reach 3. The strings are not freed, as
    // the system stops inside the call.
    const Case cases[] = {
        {"index beyond the end", [] { vesk_string_get_char(vesk_string_alloc_set_str("ab"), 2); }},
        {"offset beyond the end",
         [] {
             VeskString* s = vesk_string_alloc_set_str("ab");
             vesk_string_set_n(s, s, 3, 1);
         }},
        {"replacement beyond the end", [] { vesk_string_replace_at(vesk_string_alloc_set_str("ab"), 1, 2, "x"); }},
        {"null string", [] { vesk_string_size(nullptr); }},
        {"null text", [] { vesk_string_cat_str(vesk_string_alloc(), nullptr); }},
        {"terminator overwritten",
         [] {
             VeskString* s = vesk_string_alloc_set_str("ab");
             // Index 2 holds the terminator of "ab". The write itself goes unnoticed; the next
             // operation on the string has to find the damage.
             const_cast<char*>(vesk_string_get_cstr(s))[2] = 'x';
             vesk_string_push_back(s, 'c');
         }},
    };
    for(const Case& c : cases) fw_test_expect_stop(c.misuse, "[CRASH][Test] vesk_check failed", c.what);
}

}  // namespace
