// Checks and the crash routine's entry.
//
// Misuse and broken invariants are not returned as errors: they stop the system with a crash
// report. vesk_check and vesk_assert are always active in this firmware.
#pragma once

#include <stdint.h>

// Crash message codes (small values that stand for fixed report texts).
#define VESK_CRASH_CODE_FATAL ((const char*)0)         // "Fatal Error"
#define VESK_CRASH_CODE_ASSERT ((const char*)1)        // "vesk_assert failed"
#define VESK_CRASH_CODE_CHECK ((const char*)2)         // "vesk_check failed"

// The crash routine: captures the caller's registers, prints the report, halts (or resets, when
// the board's crash hook asks for it). Never returns. `message` is a text or one of the codes above.
// Its entry is the processor port's crash entry, which captures the registers (cpu_port.h).
extern "C" [[noreturn]] void __vesk_crash_implementation(const char* message) __asm__("vPortCrashEntry");

// The crash snapshot, kept for a debugger: the message (replaced by the report text once known)
// and the caller's registers r0 to r11 and lr at the call.
#define VESK_CHECK_REGISTER_COUNT 13u
extern "C" const char* __vesk_check_message;
extern "C" uint32_t __vesk_check_registers[VESK_CHECK_REGISTER_COUNT];

static inline const char* __vesk_crash_message(int) { return VESK_CRASH_CODE_FATAL; }
static inline const char* __vesk_crash_message(int, const char* message) { return message; }

// vesk_crash("text") stops with the text; vesk_crash() stops with "Fatal Error".
#define vesk_crash(...) __vesk_crash_implementation(__vesk_crash_message(0 __VA_OPT__(, ) __VA_ARGS__))

#define vesk_check(condition)                                         \
    do {                                                              \
        if(__builtin_expect(!(condition), 0)) {                       \
            __vesk_crash_implementation(VESK_CRASH_CODE_CHECK);       \
        }                                                             \
    } while(0)

#define vesk_assert(condition)                                        \
    do {                                                              \
        if(__builtin_expect(!(condition), 0)) {                       \
            __vesk_crash_implementation(VESK_CRASH_CODE_ASSERT);      \
        }                                                             \
    } while(0)
