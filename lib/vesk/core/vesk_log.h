// The system log: formatted lines (tick, level letter, colour, tag) and raw output, delivered to
// a list of output handlers. The log owns no device; with no handler installed output is dropped.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// A line is printed when its level is less than or equal to the current level.
typedef enum {
    VeskLogLevelDefault = 0,  // stored as Info
    VeskLogLevelNone = 1,
    VeskLogLevelError = 2,
    VeskLogLevelWarn = 3,
    VeskLogLevelInfo = 4,
    VeskLogLevelDebug = 5,
    VeskLogLevelTrace = 6,
} VeskLogLevel;

typedef struct {
    const char* text;
    VeskLogLevel level;
} VeskLogLevelDescription;

#define VESK_LOG_LEVEL_DESCRIPTIONS_COUNT 7u
// The level names, "default" to "trace", in level order.
extern const VeskLogLevelDescription VESK_LOG_LEVEL_DESCRIPTIONS[VESK_LOG_LEVEL_DESCRIPTIONS_COUNT];

typedef void (*VeskLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are the same handler when callback and context are equal.
typedef struct {
    VeskLogHandlerCallback callback;
    void* context;
} VeskLogHandler;

// Level Info, the log mutex, no handlers. Once, before the kernel starts.
void vesk_log_init(void);

// `level` at most Trace (else the system stops); Default is stored as Info.
void vesk_log_set_level(VeskLogLevel level);
VeskLogLevel vesk_log_get_level(void);

// The level's name; false for a value that is no level.
bool vesk_log_level_to_string(VeskLogLevel level, const char** text);
// Exact, case-sensitive match of a level name; false (and `level` untouched) when none matches.
bool vesk_log_level_from_string(const char* text, VeskLogLevel* level);

// Adds a handler at the head of the list; false when the same handler is already there.
bool vesk_log_add_handler(VeskLogHandler handler);
// Removes every entry equal to the handler; true when one was removed.
bool vesk_log_remove_handler(VeskLogHandler handler);

// Raw output to every handler, most recently added first. From an interrupt or with interrupts
// masked the bytes are dropped while a thread holds the log. Never allocates.
void vesk_log_tx(const uint8_t* data, size_t size);
void vesk_log_puts(const char* text);
// Unsigned decimal, no padding.
void vesk_log_putu32(uint32_t value);
// Lower-case hexadecimal, no prefix, no leading zeros.
void vesk_log_puthex32(uint32_t value);

// One line: "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n", emitted as one unit.
// Dropped in interrupts and when the level filters it out.
void vesk_log_print_format(VeskLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vesk_log_vprint_format(VeskLogLevel level, const char* tag, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

#define VESK_LOG_E(tag, format, ...) vesk_log_print_format(VeskLogLevelError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define VESK_LOG_W(tag, format, ...) vesk_log_print_format(VeskLogLevelWarn, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define VESK_LOG_I(tag, format, ...) vesk_log_print_format(VeskLogLevelInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define VESK_LOG_D(tag, format, ...) vesk_log_print_format(VeskLogLevelDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define VESK_LOG_T(tag, format, ...) vesk_log_print_format(VeskLogLevelTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)
