// The firmware's own C library entry points, as host code (the stand-ins and the tests) reaches
// them. Inside the firmware these are plain malloc, printf, puts and so on; the firmware image
// renames them (cmake/firmware_symbols_*.txt) so that they never meet the host's C library.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

extern "C" {
void* fw_malloc(size_t size);
void fw_free(void* pointer);
void* fw_calloc(size_t count, size_t size);
void* fw_realloc(void* pointer, size_t size);
char* fw_strdup(const char* text);
char* fw_strndup(const char* text, size_t size);
void* fw_aligned_alloc(size_t alignment, size_t size);
void* fw_memalign(size_t alignment, size_t size);
int fw_posix_memalign(void** pointer, size_t alignment, size_t size);
int fw_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fw_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int fw_puts(const char* text);
int fw_putchar(int c);
int fw_putc(int c, FILE* stream);
int fw_fputc(int c, FILE* stream);
int fw_fputs(const char* text, FILE* stream);
size_t fw_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int fw_fflush(FILE* stream);
int fw_fgetc(FILE* stream);
int fw_getchar(void);
int fw_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int fw_vsnprintf(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
[[noreturn]] void fw_abort(void);
int fw_main(void);
// The firmware's C++ allocation operators (the new/delete forms it defines).
void* fw_operator_new(size_t size);
void* fw_operator_new_array(size_t size);
void fw_operator_delete(void* pointer);
void fw_operator_delete_array(void* pointer);
void* fw_operator_new_aligned(size_t size, size_t alignment);
void fw_operator_delete_aligned(void* pointer, size_t alignment);
}
