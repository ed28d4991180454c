// The crash entry of the i386 host (cpu_port.h): the caller's registers are pushed as the core's
// thirteen words, lr first, so that the block on the stack is the array in its order.
#include "cpu_port.h"

#if !defined(__i386__)
#error "the i386 port built for another processor"
#endif

asm(R"(
    .pushsection .text
    .globl vPortCrashEntry
    .type vPortCrashEntry, @function
vPortCrashEntry:
    .cfi_startproc
    pushl (%esp)
    pushl $0
    pushl $0
    pushl $0
    pushfl
    pushl $0
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %edx
    pushl %ecx
    pushl %ebx
    pushl %eax
    .cfi_adjust_cfa_offset 52
    .cfi_offset %ebp, -32
    .cfi_offset %ebx, -52
    movl %esp, %ebp
    .cfi_def_cfa %ebp, 56
    leal 56(%ebp), %eax
    movl %eax, 28(%ebp)
    movl 56(%ebp), %edx
    call 1f
1:  popl %ebx
    addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ebx
    andl $-16, %esp
    subl $8, %esp
    pushl %ebp
    pushl %edx
    call vApplicationCrashHook@PLT
    ud2
    .cfi_endproc
    .size vPortCrashEntry, .-vPortCrashEntry
    .popsection
)");
