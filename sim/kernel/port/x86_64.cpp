// The crash entry of the x86-64 host (cpu_port.h): the low halves of the caller's registers are
// stored as the core's thirteen words in a block on the stack; the message stays in rdi.
#include "cpu_port.h"

#if !defined(__x86_64__)
#error "the x86-64 port built for another processor"
#endif

asm(R"(
    .pushsection .text
    .globl vPortCrashEntry
    .type vPortCrashEntry, @function
vPortCrashEntry:
    .cfi_startproc
    subq $56, %rsp
    .cfi_adjust_cfa_offset 56
    movl %eax, 0(%rsp)
    movl %ebx, 4(%rsp)
    movl %ecx, 8(%rsp)
    movl %edx, 12(%rsp)
    movl %esi, 16(%rsp)
    movl %edi, 20(%rsp)
    movl %ebp, 24(%rsp)
    leaq 64(%rsp), %rax
    movl %eax, 28(%rsp)
    movl %r8d, 32(%rsp)
    movl %r9d, 36(%rsp)
    movl %r10d, 40(%rsp)
    movl %r11d, 44(%rsp)
    movq 56(%rsp), %rax
    movl %eax, 48(%rsp)
    movq %rsp, %rsi
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    andq $-16, %rsp
    call vApplicationCrashHook@PLT
    ud2
    .cfi_endproc
    .size vPortCrashEntry, .-vPortCrashEntry
    .popsection
)");
