/*
 * Keeps a byte string in a small buffer inside the object and moves it to the heap once the text
 * outgrows that. Calls given an existing string check its invariants before changing it, then work
 * through a few helpers: vesk_string_reserve is where the buffer grows, while assign and append
 * put bytes in and write the terminator. The stored size, not the terminator, marks the end, so
 * zero bytes can be content. Formatted text is built character by character in a fresh string,
 * which is then moved or appended to the target.
 */
#include "vesk/core/vesk_string.h"

#include <stdlib.h>
#include <string.h>

#include "print/vesk_format.h"
#include "vesk/core/vesk_check.h"

// Bytes inside the object, terminator included; 32 bytes of object on the chip.
#define VESK_STRING_LOCAL_CAPACITY 20u

// Must not be copied byte by byte: for a short text `data` points into the object itself, so a
// copy would still point at the old one.
struct VeskString {
    char* data;       // `local` or a heap buffer
    size_t size;      // bytes before the terminator
    size_t capacity;  // bytes at `data`, terminator included
    char local[VESK_STRING_LOCAL_CAPACITY];
};

// The order matters: the size must be known to lie below the capacity before data[size] may be
// read. A capacity of 20 stands for the local buffer, and no heap buffer may have it.
static void vesk_string_check(const VeskString* string) {
    vesk_check(string != NULL);
    vesk_check(string->size < string->capacity);
    vesk_check((string->data == string->local) == (string->capacity == VESK_STRING_LOCAL_CAPACITY));
    vesk_check(string->data[string->size] == '\0');
}

static void vesk_string_init(VeskString* string) {
    string->data = string->local;
    string->size = 0;
    string->capacity = VESK_STRING_LOCAL_CAPACITY;
    string->local[0] = '\0';
}

// Leaves a valid empty string behind, so that reset and move can go on using the object.
static void vesk_string_release_buffer(VeskString* string) {
    if(string->data != string->local) {
        free(string->data);
    }
    vesk_string_init(string);
}

// The range covers the whole capacity, so a pointer to the terminator also counts as inside.
static bool vesk_string_owns(const VeskString* string, const char* bytes) {
    return bytes >= string->data && bytes < string->data + string->capacity;
}

// Makes room for `size` bytes and the terminator, keeping the content.
static void vesk_string_reserve(VeskString* string, size_t size) {
    // Keeps size + 1 and the rounding below from wrapping around.
    vesk_check(size < (size_t)-1 / 2u);
    // Strictly below, because the terminator needs a byte too: 19 bytes still fit the local 20, 20
    // bytes do not.
    if(size < string->capacity) {
        return;
    }
    // Doubling spares a run of single appends from copying the text each time. From the local
    // buffer, a size of 20 gives 40 bytes; a size of 50 needs 51, more than 40, and is rounded up
    // to 56. Heap capacities start at 40, so none is mistaken for the local 20.
    size_t capacity = string->capacity * 2u;
    if(capacity < size + 1u) {
        capacity = size + 1u;
    }
    capacity = (capacity + 7u) & ~(size_t)7u;
    char* buffer = (char*)malloc(capacity);
    memcpy(buffer, string->data, string->size + 1u);
    if(string->data != string->local) {
        free(string->data);
    }
    string->data = buffer;
    string->capacity = capacity;
}

// `bytes` may lie inside the string itself.
static void vesk_string_assign(VeskString* string, const char* bytes, size_t length) {
    // The offset is taken before reserving, since growing may free the buffer that `bytes` points
    // into.
    bool inside = vesk_string_owns(string, bytes);
    size_t offset = inside ? (size_t)(bytes - string->data) : 0;
    vesk_string_reserve(string, length);
    if(inside) {
        bytes = string->data + offset;
    }
    // Source and target overlap when a string is set to a part of itself, which memcpy does not
    // allow.
    memmove(string->data, bytes, length);
    string->size = length;
    string->data[length] = '\0';
}

static void vesk_string_append(VeskString* string, const char* bytes, size_t length) {
    bool inside = vesk_string_owns(string, bytes);
    size_t offset = inside ? (size_t)(bytes - string->data) : 0;
    // With both lengths below half the range their sum cannot wrap, and reserve then rejects a sum
    // that is still too large.
    vesk_check(length < (size_t)-1 / 2u);
    vesk_string_reserve(string, string->size + length);
    if(inside) {
        bytes = string->data + offset;
    }
    // `length` is fixed before the size changes, so appending a string to itself ends: "ab" copies
    // 2 bytes to position 2 and gets size 4.
    memmove(string->data + string->size, bytes, length);
    string->size += length;
    string->data[string->size] = '\0';
}

VeskString* vesk_string_alloc(void) {
    VeskString* string = (VeskString*)malloc(sizeof(VeskString));
    vesk_string_init(string);
    return string;
}

VeskString* vesk_string_alloc_set(const VeskString* source) {
    VeskString* string = vesk_string_alloc();
    vesk_string_set(string, source);
    return string;
}

VeskString* vesk_string_alloc_set_str(const char* text) {
    VeskString* string = vesk_string_alloc();
    vesk_string_set_str(string, text);
    return string;
}

VeskString* vesk_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VeskString* string = vesk_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

// Takes the formatter's output one character at a time; `context` is the string being built. No
// length is needed beforehand, as push_back grows the buffer on the way.
static void vesk_string_format_out(char c, void* context) {
    vesk_string_push_back((VeskString*)context, c);
}

VeskString* vesk_string_alloc_vprintf(const char* format, va_list args) {
    vesk_check(format != NULL);
    VeskString* string = vesk_string_alloc();
    vesk_format(vesk_string_format_out, string, format, args);
    return string;
}

void vesk_string_free(VeskString* string) {
    vesk_string_check(string);
    vesk_string_release_buffer(string);
    free(string);
}

void vesk_string_reset(VeskString* string) {
    vesk_string_check(string);
    vesk_string_release_buffer(string);
}

// A heap buffer changes hands without copying. A local text has to be copied, because it lies
// inside the object that is freed at the end.
void vesk_string_move(VeskString* destination, VeskString* source) {
    vesk_string_check(destination);
    vesk_string_check(source);
    vesk_check(destination != source);
    vesk_string_release_buffer(destination);
    if(source->data == source->local) {
        memcpy(destination->local, source->local, source->size + 1u);
    } else {
        destination->data = source->data;
        destination->capacity = source->capacity;
    }
    destination->size = source->size;
    // Frees the object alone: a heap buffer now belongs to the destination.
    free(source);
}

void vesk_string_set(VeskString* string, const VeskString* source) {
    vesk_string_check(string);
    vesk_string_check(source);
    vesk_string_assign(string, source->data, source->size);
}

void vesk_string_set_str(VeskString* string, const char* text) {
    vesk_string_check(string);
    vesk_check(text != NULL);
    vesk_string_assign(string, text, strlen(text));
}

// Clips to what is left after `offset` instead of adding offset and length, which could wrap. With
// "hello", offset 3 and length 10, 2 bytes are available and "lo" is taken.
void vesk_string_set_n(VeskString* string, const VeskString* source, size_t offset, size_t length) {
    vesk_string_check(string);
    vesk_string_check(source);
    vesk_check(offset <= source->size);
    size_t available = source->size - offset;
    vesk_string_assign(string, source->data + offset, length < available ? length : available);
}

const char* vesk_string_get_cstr(const VeskString* string) {
    vesk_string_check(string);
    return string->data;
}

char vesk_string_get_char(const VeskString* string, size_t index) {
    vesk_string_check(string);
    vesk_check(index < string->size);
    return string->data[index];
}

size_t vesk_string_size(const VeskString* string) {
    vesk_string_check(string);
    return string->size;
}

bool vesk_string_empty(const VeskString* string) {
    vesk_string_check(string);
    return string->size == 0;
}

// Compares the common part first; if that is equal, the shorter text sorts first. For "ab" and
// "abc" the first 2 bytes match, and 2 < 3 gives -1.
static int vesk_string_compare_bytes(const char* a, size_t a_size, const char* b, size_t b_size) {
    int order = memcmp(a, b, a_size < b_size ? a_size : b_size);
    if(order != 0) {
        return order;
    }
    return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

int vesk_string_cmp(const VeskString* string, const VeskString* other) {
    vesk_string_check(string);
    vesk_string_check(other);
    return vesk_string_compare_bytes(string->data, string->size, other->data, other->size);
}

int vesk_string_cmp_str(const VeskString* string, const char* text) {
    vesk_string_check(string);
    vesk_check(text != NULL);
    return vesk_string_compare_bytes(string->data, string->size, text, strlen(text));
}

bool vesk_string_equal(const VeskString* string, const VeskString* other) {
    return vesk_string_cmp(string, other) == 0;
}

bool vesk_string_equal_str(const VeskString* string, const char* text) {
    return vesk_string_cmp_str(string, text) == 0;
}

// The size test comes first, so memcmp never reads beyond a string shorter than the prefix.
bool vesk_string_start_with(const VeskString* string, const VeskString* prefix) {
    vesk_string_check(string);
    vesk_string_check(prefix);
    return prefix->size <= string->size && memcmp(string->data, prefix->data, prefix->size) == 0;
}

// The terminator is outside the searched range, so a search for a zero byte finds only one that
// belongs to the text.
size_t vesk_string_search_char(const VeskString* string, char c, size_t start) {
    vesk_string_check(string);
    if(start >= string->size) {
        return VESK_STRING_FAILURE;
    }
    const char* found = (const char*)memchr(string->data + start, c, string->size - start);
    return found != NULL ? (size_t)(found - string->data) : VESK_STRING_FAILURE;
}

// Here `start` may equal the size, which leaves no bytes to search. The result counts from the
// beginning of the string, not from `start`.
size_t vesk_string_search_str(const VeskString* string, const char* text, size_t start) {
    vesk_string_check(string);
    vesk_check(text != NULL);
    if(start > string->size) {
        return VESK_STRING_FAILURE;
    }
    const char* found = (const char*)memmem(string->data + start, string->size - start, text, strlen(text));
    return found != NULL ? (size_t)(found - string->data) : VESK_STRING_FAILURE;
}

void vesk_string_push_back(VeskString* string, char c) {
    vesk_string_check(string);
    vesk_string_reserve(string, string->size + 1u);
    string->data[string->size++] = c;
    string->data[string->size] = '\0';
}

void vesk_string_cat(VeskString* string, const VeskString* other) {
    vesk_string_check(string);
    vesk_string_check(other);
    vesk_string_append(string, other->data, other->size);
}

void vesk_string_cat_str(VeskString* string, const char* text) {
    vesk_string_check(string);
    vesk_check(text != NULL);
    vesk_string_append(string, text, strlen(text));
}

int vesk_string_printf(VeskString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vesk_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

// Formatted into a string of its own first: the arguments may be views of `string`.
int vesk_string_vprintf(VeskString* string, const char* format, va_list args) {
    vesk_string_check(string);
    VeskString* text = vesk_string_alloc_vprintf(format, args);
    // Read before the move, which frees `text`.
    int length = (int)text->size;
    vesk_string_move(string, text);
    return length;
}

int vesk_string_cat_printf(VeskString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vesk_string_cat_vprintf(string, format, args);
    va_end(args);
    return length;
}

// Formatting is finished before the string changes, so the arguments may point into it.
int vesk_string_cat_vprintf(VeskString* string, const char* format, va_list args) {
    vesk_string_check(string);
    VeskString* text = vesk_string_alloc_vprintf(format, args);
    int length = (int)text->size;
    vesk_string_append(string, text->data, text->size);
    vesk_string_free(text);
    return length;
}

// Example: in "abcdef", replacing 2 bytes at position 1 by "XYZ" leaves a tail of 3, reserves 7
// bytes, moves "def" from 3 to 4 and gives "aXYZdef".
void vesk_string_replace_at(VeskString* string, size_t position, size_t length, const char* text) {
    vesk_string_check(string);
    vesk_check(text != NULL);
    // The first test keeps the subtraction in the second from wrapping.
    vesk_check(position <= string->size && length <= string->size - position);
    size_t text_length = strlen(text);
    // A replacement taken from the string itself would move under our feet.
    char* copy = vesk_string_owns(string, text) ? strdup(text) : NULL;
    const char* replacement = copy != NULL ? copy : text;
    size_t tail = string->size - position - length;
    vesk_string_reserve(string, string->size - length + text_length);
    // The tail goes first, since a longer replacement would overwrite it. The extra byte is the
    // terminator.
    memmove(string->data + position + text_length, string->data + position + length, tail + 1u);
    memcpy(string->data + position, replacement, text_length);
    string->size = string->size - length + text_length;
    free(copy);
}

void vesk_string_left(VeskString* string, size_t index) {
    vesk_string_check(string);
    if(index < string->size) {
        string->size = index;
        string->data[index] = '\0';
    }
}

// With "hello" and index 2 the size becomes 3 and "llo" moves to the front. The buffer keeps its
// capacity.
void vesk_string_right(VeskString* string, size_t index) {
    vesk_string_check(string);
    if(index >= string->size) {
        string->size = 0;
    } else {
        string->size -= index;
        memmove(string->data, string->data + index, string->size);
    }
    string->data[string->size] = '\0';
}

// The second cut counts from the new start: "hello" with index 1 and size 3 becomes "ello", then
// "ell".
void vesk_string_mid(VeskString* string, size_t index, size_t size) {
    vesk_string_right(string, index);
    vesk_string_left(string, size);
}

// The end is found first and bounds the scan from the front, so a text made up only of
// `characters` ends up empty. Trimming "-" from "--ab-" gives end 4 and start 2, and the 2 bytes
// "ab" move to the front.
void vesk_string_trim(VeskString* string, const char* characters) {
    vesk_string_check(string);
    vesk_check(characters != NULL);
    size_t count = strlen(characters);
    size_t end = string->size;
    while(end > 0 && memchr(characters, string->data[end - 1u], count) != NULL) {
        end--;
    }
    size_t start = 0;
    while(start < end && memchr(characters, string->data[start], count) != NULL) {
        start++;
    }
    string->size = end - start;
    memmove(string->data, string->data + start, string->size);
    string->data[string->size] = '\0';
}

// An empty string hashes to the start value. The multiplication is unsigned and wraps at 32 bits,
// as the hash requires.
uint32_t vesk_string_hash(const VeskString* string) {
    vesk_string_check(string);
    uint32_t hash = 2166136261u;
    for(size_t i = 0; i < string->size; i++) {
        // Without the cast, bytes from 0x80 up would be sign-extended into the upper bits where
        // char is signed.
        hash ^= (uint8_t)string->data[i];
        hash *= 16777619u;
    }
    return hash;
}
