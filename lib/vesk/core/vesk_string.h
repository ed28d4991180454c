// VeskString: a growable byte string on the heap, always zero-terminated.
//
// Positions and lengths are byte counts. Short texts live inside the object itself; longer ones
// in a heap buffer that grows as needed. Searches that find nothing return VESK_STRING_FAILURE.
// Text arguments may point into the string they are given to (appending a string to itself
// works). Formatting uses the firmware's formatter (printf semantics) without a length limit.
// Misuse (a null string, an index outside the text) and broken invariants stop the system.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef struct VeskString VeskString;

#define VESK_STRING_FAILURE ((size_t)-1)

VeskString* vesk_string_alloc(void);
VeskString* vesk_string_alloc_set(const VeskString* source);
VeskString* vesk_string_alloc_set_str(const char* text);
VeskString* vesk_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VeskString* vesk_string_alloc_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void vesk_string_free(VeskString* string);

// Empties the string and gives its heap buffer back.
void vesk_string_reset(VeskString* string);
// `destination` takes over the content of `source`; `source` is freed.
void vesk_string_move(VeskString* destination, VeskString* source);

void vesk_string_set(VeskString* string, const VeskString* source);
void vesk_string_set_str(VeskString* string, const char* text);
// At most `length` bytes of `source` from `offset` (which must not lie beyond its end).
void vesk_string_set_n(VeskString* string, const VeskString* source, size_t offset, size_t length);

// Zero-terminated view, valid until the next change of the string; never null.
const char* vesk_string_get_cstr(const VeskString* string);
// The byte at `index`, which must be below the size.
char vesk_string_get_char(const VeskString* string, size_t index);
size_t vesk_string_size(const VeskString* string);
bool vesk_string_empty(const VeskString* string);

// Byte-wise ordering as strcmp: negative, 0 or positive.
int vesk_string_cmp(const VeskString* string, const VeskString* other);
int vesk_string_cmp_str(const VeskString* string, const char* text);
bool vesk_string_equal(const VeskString* string, const VeskString* other);
bool vesk_string_equal_str(const VeskString* string, const char* text);
// Whether `prefix` is a prefix of `string`.
bool vesk_string_start_with(const VeskString* string, const VeskString* prefix);

// First position at or after `start`, or VESK_STRING_FAILURE.
size_t vesk_string_search_char(const VeskString* string, char c, size_t start);
size_t vesk_string_search_str(const VeskString* string, const char* text, size_t start);

void vesk_string_push_back(VeskString* string, char c);
void vesk_string_cat(VeskString* string, const VeskString* other);
void vesk_string_cat_str(VeskString* string, const char* text);

// Replace the content with the formatted text; return its length.
int vesk_string_printf(VeskString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vesk_string_vprintf(VeskString* string, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Append the formatted text; return its length.
int vesk_string_cat_printf(VeskString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vesk_string_cat_vprintf(VeskString* string, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Replaces `length` bytes at `position` (both within the text) by `text`.
void vesk_string_replace_at(VeskString* string, size_t position, size_t length, const char* text);
// Keeps the first `index` bytes (no change when `index` is beyond the end).
void vesk_string_left(VeskString* string, size_t index);
// Drops the first `index` bytes (empty when `index` is at or beyond the end).
void vesk_string_right(VeskString* string, size_t index);
// right(index), then left(size).
void vesk_string_mid(VeskString* string, size_t index, size_t size);
// Removes leading and trailing bytes that occur in `characters`.
void vesk_string_trim(VeskString* string, const char* characters);

// 32-bit hash of the content (FNV-1a).
uint32_t vesk_string_hash(const VeskString* string);
