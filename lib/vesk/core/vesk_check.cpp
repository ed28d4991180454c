// The crash routine: the end of the system's life for every failed check, misuse and fault.
//
// __vesk_crash_implementation is a small assembly entry that stores the caller's registers into
// the snapshot before anything else touches them, then calls the report below. The report uses
// only the raw log output and fixed texts: it neither allocates nor waits for a lock.
//
// The host processor stands in for the core's registers r0 to r11 and lr:
//   i386:   r0..r7 = eax, ebx, ecx, edx, esi, edi, ebp, esp at the call (before the return
//           address was pushed), r8 = eflags, r9..r11 = 0, lr = the return address.
//   x86_64: r0..r11 = the low 32 bits of rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp at the call,
//           r8, r9, r10, r11; lr = the low 32 bits of the return address. The message itself
//           travels in rdi (r5), as the calling convention wants it.
#include "vesk/core/vesk_check.h"

#include <assert.h>
#include <stdlib.h>

#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/src/vesk_crash_handler.h"
#include "targets/vesk_hal/vesk_hal_flash.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_nvm.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_log.h"

const char* __vesk_check_message;
uint32_t __vesk_check_registers[VESK_CHECK_REGISTER_COUNT];

extern "C" [[noreturn]] void __vesk_crash_report(const char* message);

#if defined(__i386__)
asm(R"(
    .pushsection .text
    .globl __vesk_crash_implementation
    .type __vesk_crash_implementation, @function
__vesk_crash_implementation:
    .cfi_startproc
    pushfl
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %edx
    pushl %ecx
    pushl %ebx
    pushl %eax
    .cfi_adjust_cfa_offset 32
    call 1f
1:  popl %ebx
    addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ebx
    movl __vesk_check_registers@GOT(%ebx), %edi
    movl 0(%esp), %eax
    movl %eax, 0(%edi)
    movl 4(%esp), %eax
    movl %eax, 4(%edi)
    movl 8(%esp), %eax
    movl %eax, 8(%edi)
    movl 12(%esp), %eax
    movl %eax, 12(%edi)
    movl 16(%esp), %eax
    movl %eax, 16(%edi)
    movl 20(%esp), %eax
    movl %eax, 20(%edi)
    movl 24(%esp), %eax
    movl %eax, 24(%edi)
    leal 36(%esp), %eax
    movl %eax, 28(%edi)
    movl 28(%esp), %eax
    movl %eax, 32(%edi)
    movl $0, 36(%edi)
    movl $0, 40(%edi)
    movl $0, 44(%edi)
    movl 32(%esp), %eax
    movl %eax, 48(%edi)
    movl 36(%esp), %eax
    movl %esp, %ebp
    .cfi_def_cfa %ebp, 36
    andl $-16, %esp
    subl $12, %esp
    pushl %eax
    call __vesk_crash_report@PLT
    ud2
    .cfi_endproc
    .size __vesk_crash_implementation, .-__vesk_crash_implementation
    .popsection
)");
#elif defined(__x86_64__)
asm(R"(
    .pushsection .text
    .globl __vesk_crash_implementation
    .type __vesk_crash_implementation, @function
__vesk_crash_implementation:
    .cfi_startproc
    pushq %rax
    .cfi_adjust_cfa_offset 8
    movq __vesk_check_registers@GOTPCREL(%rip), %rax
    movl %ebx, 4(%rax)
    movl %ecx, 8(%rax)
    movl %edx, 12(%rax)
    movl %esi, 16(%rax)
    movl %edi, 20(%rax)
    movl %ebp, 24(%rax)
    leaq 16(%rsp), %rbx
    movl %ebx, 28(%rax)
    movl %r8d, 32(%rax)
    movl %r9d, 36(%rax)
    movl %r10d, 40(%rax)
    movl %r11d, 44(%rax)
    movq 8(%rsp), %rbx
    movl %ebx, 48(%rax)
    movq 0(%rsp), %rbx
    movl %ebx, 0(%rax)
    movq %rsp, %rbp
    .cfi_def_cfa %rbp, 16
    andq $-16, %rsp
    call __vesk_crash_report@PLT
    ud2
    .cfi_endproc
    .size __vesk_crash_implementation, .-__vesk_crash_implementation
    .popsection
)");
#else
#error "no crash entry for this host processor"
#endif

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
    hk_task_t task = hk_task_current();
    vesk_log_puts("[");
    vesk_log_puts(task ? hk_task_name(task) : "main");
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
    hk_task_t task = hk_task_current();
    if(!task) return;
    vesk_log_puts("\r\n\tstack watermark: ");
    vesk_log_putu32(hk_task_stack_high_water(task) * 4u);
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

// On the host the simulated CPU parks for good; a debugger can attach to the process at any time
// and finds the caller's registers in the snapshot.
[[noreturn]] static void vesk_crash_halt(void) {
    vesk_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    vesk_log_puts("\033[0m\r\n");
    vesk_hal_debug_enable();
    hk_halt();
}

extern "C" [[noreturn]] void __vesk_crash_report(const char* message) {
    hk_irq_disable_all();
    __vesk_check_message = message;
    uint32_t exception = hk_active_exception();
    bool from_isr = hk_in_isr() || exception != 0;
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
