// The C library's standard I/O, redirected to the calling thread's standard input and output.
//
// printf and vprintf hand their output one byte at a time to the thread's standard output, so it
// is line-buffered by the thread's rules; puts writes the text and then "\n"; putchar, putc and
// fputc write one byte whatever the stream; fputs and fwrite write to standard output and ignore
// other streams; fflush flushes standard output (also for a null stream, which means all
// streams) and does nothing for others. fgetc and getc of standard input and getchar read one
// byte, waiting without limit; they give EOF when nothing was read and for any other stream.
// snprintf, vsnprintf, sprintf and vsprintf format into memory with the same formatter.
#include <stdio.h>
#include <string.h>

#include "print/vesk_format.h"
#include "vesk/core/vesk_thread.h"

typedef struct {
    char* buffer;
    size_t size;  // room including the terminator
    size_t length;
} StdioMemorySink;

static void stdio_put_stdout(char c, void* context) {
    (void)context;
    vesk_thread_stdout_write(&c, 1);
}

static void stdio_put_memory(char c, void* context) {
    StdioMemorySink* sink = (StdioMemorySink*)context;
    if(sink->length + 1u < sink->size) {
        sink->buffer[sink->length] = c;
    }
    sink->length++;
}

static int stdio_result(size_t count) {
    return count > (size_t)__INT_MAX__ ? __INT_MAX__ : (int)count;
}

static int stdio_format_memory(char* buffer, size_t size, const char* format, va_list args) {
    StdioMemorySink sink = {buffer, size, 0};
    size_t length = vesk_format(stdio_put_memory, &sink, format, args);
    if(size != 0) {
        buffer[length < size ? length : size - 1u] = '\0';
    }
    return stdio_result(length);
}

static int stdio_read_byte(void) {
    char c = 0;
    if(vesk_thread_stdin_read(&c, 1, VeskWaitForever) != 1) {
        return EOF;
    }
    return (unsigned char)c;
}

extern "C" int vprintf(const char* format, va_list args) {
    return stdio_result(vesk_format(stdio_put_stdout, NULL, format, args));
}

extern "C" int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = vprintf(format, args);
    va_end(args);
    return count;
}

extern "C" int vsnprintf(char* buffer, size_t size, const char* format, va_list args) noexcept {
    return stdio_format_memory(buffer, size, format, args);
}

extern "C" int snprintf(char* buffer, size_t size, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    int count = stdio_format_memory(buffer, size, format, args);
    va_end(args);
    return count;
}

extern "C" int vsprintf(char* buffer, const char* format, va_list args) noexcept {
    return stdio_format_memory(buffer, (size_t)-1, format, args);
}

extern "C" int sprintf(char* buffer, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    int count = stdio_format_memory(buffer, (size_t)-1, format, args);
    va_end(args);
    return count;
}

extern "C" int puts(const char* text) {
    size_t length = strlen(text);
    vesk_thread_stdout_write(text, length);
    vesk_thread_stdout_write("\n", 1);
    return stdio_result(length + 1u);
}

extern "C" int putchar(int c) {
    char byte = (char)c;
    vesk_thread_stdout_write(&byte, 1);
    return (unsigned char)byte;
}

extern "C" int putc(int c, FILE* stream) {
    (void)stream;
    return putchar(c);
}

extern "C" int fputc(int c, FILE* stream) {
    (void)stream;
    return putchar(c);
}

extern "C" int fputs(const char* text, FILE* stream) {
    if(stream != stdout) {
        return EOF;
    }
    vesk_thread_stdout_write(text, strlen(text));
    return 0;
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if(stream != stdout || size == 0 || count == 0) {
        return 0;
    }
    if(count > (size_t)-1 / size) {
        return 0;
    }
    vesk_thread_stdout_write((const char*)data, size * count);
    return count;
}

extern "C" int fflush(FILE* stream) {
    if(stream == NULL || stream == stdout) {
        vesk_thread_stdout_flush();
    }
    return 0;
}

extern "C" int fgetc(FILE* stream) {
    return stream == stdin ? stdio_read_byte() : EOF;
}

extern "C" int getc(FILE* stream) {
    return stream == stdin ? stdio_read_byte() : EOF;
}

extern "C" int getchar(void) {
    return stdio_read_byte();
}
