// The firmware's own C library entry points, as host code (the stand-ins and the tests) reaches
// them. Inside the firmware these are plain malloc, printf, puts and so on; the firmware image
// renames them (cmake/firmware_symbols_*.txt) so that they never meet the host's C library.
#pragma once

#include <stdarg.h>
#include <stddef.h>

extern "C" {
void* fw_malloc(size_t size);
void fw_free(void* pointer);
void* fw_calloc(size_t count, size_t size);
void* fw_realloc(void* pointer, size_t size);
char* fw_strdup(const char* text);
int fw_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fw_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int fw_puts(const char* text);
int fw_putchar(int c);
int fw_getchar(void);
int fw_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int fw_vsnprintf(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
[[noreturn]] void fw_abort(void);
int fw_main(void);
}
