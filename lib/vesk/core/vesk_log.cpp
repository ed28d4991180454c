/*
 * Formats log lines and hands their bytes to a linked list of output handlers. Printed lines and
 * the number and text helpers all end in vesk_log_tx, which walks the list. One recursive mutex
 * guards the list and also keeps the pieces of a line together, because the printing thread holds
 * it while each piece takes it again. How long a caller may wait for that mutex depends on its
 * context: a thread under a running scheduler waits, other callers try once or do without it.
 * vesk_log_init has to run before handlers can be added.
 */
#include "vesk/core/vesk_log.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "cmsis_compiler.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_string.h"

// List entry on the heap, created by vesk_log_add_handler and released by vesk_log_remove_handler.
// It holds its own copy of the handler, so the caller's structure need not outlive the call.
typedef struct VeskLogHandlerNode {
    VeskLogHandler handler;
    struct VeskLogHandlerNode* next;
} VeskLogHandlerNode;

typedef struct {
    VeskLogLevel log_level;
    VeskMutex* mutex;  // recursive: a line in progress passes its pieces through vesk_log_tx
    VeskLogHandlerNode* tx_handlers;
} VeskLog;

// Starts zeroed, so the mutex pointer is null until vesk_log_init. The output paths test it and
// return quietly, while changing the handler list at that stage stops the system.
static VeskLog vesk_log;

const VeskLogLevelDescription VESK_LOG_LEVEL_DESCRIPTIONS[VESK_LOG_LEVEL_DESCRIPTIONS_COUNT] = {
    {"default", VeskLogLevelDefault},
    {"none", VeskLogLevelNone},
    {"error", VeskLogLevelError},
    {"warn", VeskLogLevelWarn},
    {"info", VeskLogLevelInfo},
    {"debug", VeskLogLevelDebug},
    {"trace", VeskLogLevelTrace},
};

// Indexed by level.
static const char* const vesk_log_letters[] = {" ", " ", "E", "W", "I", "D", "T"};
// ANSI terminal sequences. The order must follow the level values: Error (2) selects red, Warn (3)
// yellow, Info (4) green.
static const char* const vesk_log_colours[] = {
    "\033[0m", "\033[0m", "\033[0;31m", "\033[0;33m", "\033[0;32m", "\033[0;34m", "\033[0;35m",
};

// Exception context, or a thread that has interrupts disabled or masked: such code must not wait
// for the log mutex.
static bool vesk_log_in_exception_or_masked(void) {
    // The mask registers are read here as well because vesk_kernel_is_irq_or_masked ignores
    // masking before the scheduler starts, and the log must not wait in that case either.
    return xPortIsInsideInterrupt() || __get_PRIMASK() != 0 || __get_BASEPRI() != 0 || vesk_kernel_is_irq_or_masked();
}

// Only a running scheduler lets a thread wait for the mutex; otherwise it can only try.
static uint32_t vesk_log_lock_timeout(void) {
    return vesk_kernel_is_running() && !vesk_log_in_exception_or_masked() ? VeskWaitForever : 0;
}

// For changes to the handler list, which must not be skipped silently. Where the timeout is 0, a
// mutex held by another thread stops the system instead of returning an error.
static void vesk_log_lock_or_stop(void) {
    vesk_check(vesk_log.mutex != NULL);
    vesk_check(vesk_mutex_acquire(vesk_log.mutex, vesk_log_lock_timeout()) == VeskStatusOk);
}

static void vesk_log_unlock(void) {
    vesk_check(vesk_mutex_release(vesk_log.mutex) == VeskStatusOk);
}

static bool vesk_log_handler_equal(VeskLogHandler a, VeskLogHandler b) {
    return a.callback == b.callback && a.context == b.context;
}

// Runs the callbacks in the caller's context. The caller either holds the mutex or, in an
// interrupt or masked section, has seen that it has no owner.
static void vesk_log_call_handlers(const uint8_t* data, size_t size) {
    for(VeskLogHandlerNode* node = vesk_log.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

void vesk_log_init(void) {
    vesk_log.log_level = VeskLogLevelInfo;
    vesk_log.mutex = vesk_mutex_alloc(VeskMutexTypeRecursive);
    vesk_log.tx_handlers = NULL;
}

void vesk_log_set_level(VeskLogLevel level) {
    vesk_check(level <= VeskLogLevelTrace);
    // Default is translated before storing, so vesk_log_get_level reports Info after Default was
    // set.
    vesk_log.log_level = level == VeskLogLevelDefault ? VeskLogLevelInfo : level;
}

VeskLogLevel vesk_log_get_level(void) {
    return vesk_log.log_level;
}

bool vesk_log_level_to_string(VeskLogLevel level, const char** text) {
    for(size_t i = 0; i < VESK_LOG_LEVEL_DESCRIPTIONS_COUNT; i++) {
        if(VESK_LOG_LEVEL_DESCRIPTIONS[i].level == level) {
            *text = VESK_LOG_LEVEL_DESCRIPTIONS[i].text;
            return true;
        }
    }
    return false;
}

bool vesk_log_level_from_string(const char* text, VeskLogLevel* level) {
    vesk_check(text != NULL);
    for(size_t i = 0; i < VESK_LOG_LEVEL_DESCRIPTIONS_COUNT; i++) {
        if(strcmp(VESK_LOG_LEVEL_DESCRIPTIONS[i].text, text) == 0) {
            *level = VESK_LOG_LEVEL_DESCRIPTIONS[i].level;
            return true;
        }
    }
    return false;
}

bool vesk_log_add_handler(VeskLogHandler handler) {
    vesk_check(handler.callback != NULL);
    vesk_log_lock_or_stop();
    bool added = true;
    // The search and the insertion happen under one hold of the mutex, so two threads adding the
    // same handler cannot both succeed.
    for(VeskLogHandlerNode* node = vesk_log.tx_handlers; node; node = node->next) {
        if(vesk_log_handler_equal(node->handler, handler)) {
            added = false;
            break;
        }
    }
    if(added) {
        VeskLogHandlerNode* node = (VeskLogHandlerNode*)malloc(sizeof(VeskLogHandlerNode));
        node->handler = handler;
        node->next = vesk_log.tx_handlers;
        vesk_log.tx_handlers = node;
    }
    vesk_log_unlock();
    return added;
}

bool vesk_log_remove_handler(VeskLogHandler handler) {
    vesk_log_lock_or_stop();
    bool removed = false;
    // Points at the link that leads to the current node, so unlinking the head needs no special
    // case. After a removal it stays where it is, since that link already leads to the next node
    // to test.
    VeskLogHandlerNode** link = &vesk_log.tx_handlers;
    while(*link) {
        VeskLogHandlerNode* node = *link;
        if(vesk_log_handler_equal(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    vesk_log_unlock();
    return removed;
}

void vesk_log_tx(const uint8_t* data, size_t size) {
    // Before vesk_log_init there is no handler to deliver to.
    if(!vesk_log.mutex) return;
    if(vesk_log_in_exception_or_masked()) {
        // Waiting is impossible here: deliver only while no thread is in the middle of logging.
        if(vesk_mutex_get_owner(vesk_log.mutex) != NULL) return;
        vesk_log_call_handlers(data, size);
        return;
    }
    if(vesk_kernel_is_running()) {
        // Succeeds at once when this thread already holds the mutex, as it does for the pieces of
        // a line being printed.
        vesk_check(vesk_mutex_acquire(vesk_log.mutex, VeskWaitForever) == VeskStatusOk);
    } else if(vesk_mutex_acquire(vesk_log.mutex, 0) != VeskStatusOk) {
        // Scheduler not started or suspended: the holder cannot run to release the log.
        return;
    }
    vesk_log_call_handlers(data, size);
    vesk_log_unlock();
}

void vesk_log_puts(const char* text) {
    vesk_check(text != NULL);
    vesk_log_tx((const uint8_t*)text, strlen(text));
}

void vesk_log_putu32(uint32_t value) {
    // Room for the ten digits of the largest value and the terminator. Digits are written from the
    // end backwards: 305 stores 5, 0 and 3 at indices 9, 8 and 7, and printing starts at 7.
    char buffer[sizeof("4294967295")];
    size_t position = sizeof(buffer) - 1;
    buffer[position] = '\0';
    // The body runs before the test so that 0 still gives one digit.
    do {
        buffer[--position] = (char)('0' + value % 10u);
        value /= 10u;
    } while(value);
    vesk_log_puts(&buffer[position]);
}

void vesk_log_puthex32(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    char buffer[sizeof("0xFFFFFFFF")];
    size_t position = sizeof(buffer) - 1;
    buffer[position] = '\0';
    // Takes four bits at a time, lowest first: 0x1A stores 'a', then '1', and prints as 1a. At
    // most eight digits are written.
    do {
        buffer[--position] = digits[value & 0xFu];
        value >>= 4;
    } while(value);
    vesk_log_puts(&buffer[position]);
}

void vesk_log_vprint_format(VeskLogLevel level, const char* tag, const char* format, va_list arguments) {
    // Also bounds the index into the colour and letter tables, which have seven entries.
    vesk_check(level <= VeskLogLevelTrace);
    // Filtered lines leave before any lock or allocation. With None (1) stored, an Error line (2)
    // is dropped, while a line whose own level is None still passes.
    if(vesk_log.log_level < level) return;
    if(!vesk_log.mutex) return;
    // In an interrupt the acquisition fails, and the line is dropped.
    if(vesk_mutex_acquire(vesk_log.mutex, vesk_log_lock_timeout()) != VeskStatusOk) return;

    VeskString* line = vesk_string_alloc();
    vesk_string_printf(line, "%lu %s[%s][%s] \033[0m", (unsigned long)vesk_get_tick(), vesk_log_colours[level],
                       vesk_log_letters[level], tag);
    // The prefix goes out first because the same string is then reused for the message.
    vesk_log_puts(vesk_string_get_cstr(line));
    vesk_string_vprintf(line, format, arguments);
    vesk_log_tx((const uint8_t*)vesk_string_get_cstr(line), vesk_string_size(line));
    vesk_log_puts("\r\n");
    vesk_string_free(line);

    // Released only after the line ending, so output from another thread cannot land between
    // prefix, message and ending.
    vesk_log_unlock();
}

void vesk_log_print_format(VeskLogLevel level, const char* tag, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vesk_log_vprint_format(level, tag, format, arguments);
    va_end(arguments);
}
