// The standard I/O functions of the firmware, redirected to the calling thread's input and output.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/image/firmware_libc.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_thread.h"

extern "C" {
// C linkage leaves the parameter types out of the symbol names. A declaration here that differs
// from its definition would still link and only go wrong when called.
int fw_putc(int c, FILE* stream);
int fw_fputc(int c, FILE* stream);
int fw_fputs(const char* text, FILE* stream);
size_t fw_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int fw_fflush(FILE* stream);
int fw_fgetc(FILE* stream);
int fw_getc(FILE* stream);
int fw_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

namespace {

// Keeps one entry for each call of the callback. The tests compare the joined text, so they do not
// depend on how the output is cut into pieces.
struct Output {
    std::vector<std::string> chunks;
    std::string text() const {
        std::string all;
        for(const std::string& chunk : chunks) all += chunk;
        return all;
    }
};

// Only the pointer is handed over, so the Output has to live as long as the callback is
// registered. The tests register null again before their local Output goes out of scope.
void capture_stdout(Output* output) {
    vesk_thread_set_stdout_callback(
        [](const char* data, size_t size, void* context) {
            // The piece is copied by its size, without relying on a terminator.
            static_cast<Output*>(context)->chunks.emplace_back(data, size);
        },
        output);
}

TEST(Stdio, PrintfIsLineBufferedByTheThread) {
    fw_test_run_clean([] {
        Output out;
        capture_stdout(&out);
        // The result counts all 8 characters, including the 4 of "rest" that have not reached the
        // callback yet.
        EXPECT_EQ(fw_printf("a=%d\nrest", 5), 8);
        EXPECT_EQ(out.text(), "a=5\n") << "the unfinished line waits";
        fw_fflush(stderr);
        EXPECT_EQ(out.text(), "a=5\n") << "flushing another stream does nothing";
        fw_fflush(stdout);
        EXPECT_EQ(out.text(), "a=5\nrest");
        fw_putchar('z');
        fw_fflush(nullptr);
        EXPECT_EQ(out.text(), "a=5\nrestz") << "a null stream means all streams";
        vesk_thread_set_stdout_callback(nullptr, nullptr);
    });
}

TEST(Stdio, OutputFunctions) {
    fw_test_run_clean([] {
        Output out;
        capture_stdout(&out);
        EXPECT_GE(fw_puts("line"), 0);
        EXPECT_EQ(fw_putchar('x'), 'x');
        EXPECT_EQ(fw_putchar(0x1FF), 0xFF) << "one byte, as unsigned char";
        // The character functions ignore the stream, so this y appears in the output below.
        // fw_fputs and fw_fwrite do look at it and refuse stderr.
        EXPECT_EQ(fw_putc('y', stderr), 'y') << "whatever the stream";
        EXPECT_EQ(fw_fputc('w', stdout), 'w');
        EXPECT_GE(fw_fputs("[out]", stdout), 0);
        EXPECT_EQ(fw_fputs("[err]", stderr), EOF);
        // Counts whole items, 3 of 2 bytes each, not the 6 bytes.
        EXPECT_EQ(fw_fwrite("abcdef", 2, 3, stdout), 3u);
        EXPECT_EQ(fw_fwrite("nothing", 1, 7, stderr), 0u);
        fw_fflush(stdout);
        // The escape \xFF ends before the y because y is not a hexadecimal digit.
        EXPECT_EQ(out.text(), "line\nx\xFFyw[out]abcdef");
        vesk_thread_set_stdout_callback(nullptr, nullptr);
    });
}

TEST(Stdio, WithoutCallbackOutputReachesTheLog) {
    // No callback is registered in this body, and the text is looked for in the log that the run
    // returns.
    FwTestResult result = fw_test_run_clean([] { fw_printf("to the log %s\n", "now"); });
    EXPECT_NE(result.log.find("to the log now\n"), std::string::npos) << result.log;
}

// The position moves on as bytes are handed out. The call count lets the test show that reading
// another stream never gets as far as the callback.
struct Input {
    std::string bytes;
    size_t position = 0;
    int calls = 0;
};

TEST(Stdio, InputFunctionsReadOneByteOfStandardInput) {
    fw_test_run_clean([] {
        Input in;
        // Joined from two literals because "\xFFc" would be read as a single escape. The explicit
        // length 3 covers the bytes before the c.
        in.bytes = std::string("ab\xFF", 3) + "c";
        vesk_thread_set_stdin_callback(
            [](char* buffer, size_t size, uint32_t timeout, void* context) -> size_t {
                Input* input = static_cast<Input*>(context);
                input->calls++;
                EXPECT_EQ(timeout, VeskWaitForever);
                // Once all bytes are used this is 0, and fw_getchar turns a read of nothing into
                // EOF.
                size_t n = std::min(size, input->bytes.size() - input->position);
                input->bytes.copy(buffer, n, input->position);
                input->position += n;
                return n;
            },
            &in);
        EXPECT_EQ(fw_getchar(), 'a');
        EXPECT_EQ(fw_fgetc(stdin), 'b');
        EXPECT_EQ(fw_getc(stdin), 0xFF) << "a byte with all bits set is not the end";
        EXPECT_EQ(fw_fgetc(stderr), EOF);
        EXPECT_EQ(fw_getc(stdout), EOF);
        // Three bytes took three calls, so nothing is read ahead.
        EXPECT_EQ(in.calls, 3) << "other streams are not read";
        EXPECT_EQ(fw_getchar(), 'c');
        EXPECT_EQ(fw_getchar(), EOF) << "nothing read";
        vesk_thread_set_stdin_callback(nullptr, nullptr);
        EXPECT_EQ(fw_getchar(), EOF) << "no input at all";
    });
}

TEST(Stdio, FormattingIntoMemory) {
    // These need no thread: they touch neither the kernel nor the heap.
    char buffer[16];
    memset(buffer, '#', sizeof(buffer));
    // The full text "abcdef-7" has 8 characters, and that is the result even though size 5 keeps
    // only four of them and the terminator.
    EXPECT_EQ(fw_snprintf(buffer, 5, "%s-%d", "abcdef", 7), 8);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], '#') << "nothing written beyond the size";
    // 2.25 is an exact tie and rounds to the even 2.2, which zeros then fill up to width 5.
    EXPECT_EQ(fw_snprintf(buffer, sizeof(buffer), "%05.1f", 2.25), 5);
    EXPECT_STREQ(buffer, "002.2");
    EXPECT_EQ(fw_snprintf(nullptr, 0, "%d", 123456), 6);
    // Overwritten first, so that the check below can tell that a size of 1 still stores the
    // terminator.
    buffer[0] = '#';
    EXPECT_EQ(fw_snprintf(buffer, 1, "xyz"), 3);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(fw_sprintf(buffer, "%x|%c", 255u, 'q'), 4);
    EXPECT_STREQ(buffer, "ff|q");
}

}  // namespace
