// The crash routine: the end of the system's life for every failed check, misuse and fault.
//
// The routine is entered through the processor port's crash entry (cpu_port.h), which stores the
// caller's registers before anything else touches them and then calls the report below. The
// report uses only the raw log output and fixed texts: it neither allocates nor waits for a lock.
#include "vesk/core/vesk_check.h"

#include <assert.h>
#include <stdlib.h>

#include "FreeRTOS.h"
#include "cmsis_compiler.h"
#include "cpu_port.h"
#include "targets/src/vesk_crash_handler.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_flash.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_nvm.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_log.h"

const char* __vesk_check_message;
uint32_t __vesk_check_registers[VESK_CHECK_REGISTER_COUNT];

static_assert(VESK_CHECK_REGISTER_COUNT == portCRASH_REGISTER_COUNT, "the port stores the snapshot's words");

// Fault datum for a reset when the message does not survive it (a text built in RAM).
static const char vesk_crash_fault_text_default[] = "Check serial logs";

static const char* vesk_crash_text(const char* message) {
    if(message == VESK_CRASH_CODE_FATAL) return "Fatal Error";
    if(message == VESK_CRASH_CODE_ASSERT) return "vesk_assert failed";
    if(message == VESK_CRASH_CODE_CHECK) return "vesk_check failed";
    return message;
}

static void vesk_crash_print_origin(bool from_isr, uint32_t exception) {
    if(from_isr) {
        vesk_log_puts("[ISR ");
        const char* name = vesk_hal_interrupt_get_name(exception);
        if(name) {
            vesk_log_puts(name);
        } else {
            vesk_log_putu32(exception);
        }
        vesk_log_puts("] ");
        return;
    }
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    vesk_log_puts("[");
    vesk_log_puts(task ? pcTaskGetName(task) : "main");
    vesk_log_puts("] ");
}

static void vesk_crash_print_registers(void) {
    for(uint32_t i = 0; i < VESK_CHECK_REGISTER_COUNT - 1; i++) {
        vesk_log_puts("\r\n\tr");
        vesk_log_putu32(i);
        vesk_log_puts(" : ");
        vesk_log_puthex32(__vesk_check_registers[i]);
    }
    vesk_log_puts("\r\n\tlr : ");
    vesk_log_puthex32(__vesk_check_registers[VESK_CHECK_REGISTER_COUNT - 1]);
}

// Main code before the scheduler has no task, and so no watermark.
static void vesk_crash_print_watermark(void) {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if(!task) return;
    vesk_log_puts("\r\n\tstack watermark: ");
    vesk_log_putu32((uint32_t)uxTaskGetStackHighWaterMark(task) * 4u);
}

static void vesk_crash_print_heap(void) {
    vesk_log_puts("\r\n\t     heap total: ");
    vesk_log_putu32((uint32_t)memmgr_get_total_heap());
    vesk_log_puts("\r\n\t      heap free: ");
    vesk_log_putu32((uint32_t)memmgr_get_free_heap());
    vesk_log_puts("\r\n\t heap watermark: ");
    vesk_log_putu32((uint32_t)memmgr_get_minimum_free_heap());
    vesk_log_puts("\r\n\n");
}

// The board asked for a reset: keep the message for the next boot when it lives in the image.
[[noreturn]] static void vesk_crash_reset(const char* text) {
    const char* datum = vesk_hal_flash_is_in_image(text) ? text : vesk_crash_fault_text_default;
    vesk_hal_nvm_set_fault_data((uintptr_t)datum);
    vesk_log_puts("\r\nRebooting system.\r\n");
    vesk_log_puts("\033[0m\r\n");
    vesk_hal_cortex_system_reset();
}

// The processor waits for interrupts that it never takes again: it has halted. A debugger can
// attach at any time and finds the caller's registers in the snapshot.
[[noreturn]] static void vesk_crash_halt(void) {
    vesk_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    vesk_log_puts("\033[0m\r\n");
    vesk_hal_debug_enable();
    __disable_irq();
    for(;;) {
        __WFI();
    }
}

void vApplicationCrashHook(const char* message, const uint32_t* registers) {
    __disable_irq();
    __vesk_check_message = message;
    for(uint32_t i = 0; i < VESK_CHECK_REGISTER_COUNT; i++) {
        __vesk_check_registers[i] = registers[i];
    }
    uint32_t exception = __get_IPSR();
    bool from_isr = exception != 0;
    const char* text = vesk_crash_text(message);
    __vesk_check_message = text;

    vesk_log_puts("\r\n\033[0;31m[CRASH]");
    vesk_crash_print_origin(from_isr, exception);
    vesk_log_puts(text);
    vesk_crash_print_registers();
    if(!from_isr) vesk_crash_print_watermark();
    vesk_crash_print_heap();

    if(vesk_crash_handler(vesk_hal_debug_is_attached())) vesk_crash_reset(text);
    vesk_crash_halt();
}

// The C library's abort.
void abort(void) noexcept {
    vesk_crash("AbortHandler");
}

// The C library's assertion failure: stops with the failed expression's text.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept {
    (void)file;
    (void)line;
    (void)function;
    __vesk_crash_implementation(assertion);
}
