// The kernel's fiber switch on the x86-64 host (hk_internal.h): the callee-saved registers on the
// stack, the stack pointer exchanged.
#include <stdint.h>

#include "sim/kernel/hk_internal.h"

#if !defined(__x86_64__)
#error "the x86-64 port built for another processor"
#endif

// hk_port_switch(save, load): pushes rbp, rbx, r12 to r15, stores rsp in *save, takes load as rsp
// and pops the same six of the other side. A new fiber's first pop returns into
// hk_port_fiber_start with the function in r12 and its argument in r13.
asm(R"(
    .pushsection .text
    .globl hk_port_switch
    .hidden hk_port_switch
    .type hk_port_switch, @function
hk_port_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size hk_port_switch, .-hk_port_switch

    .type hk_port_fiber_start, @function
hk_port_fiber_start:
    .cfi_startproc
    .cfi_undefined %rip
    movq %r13, %rdi
    call *%r12
    ud2
    .cfi_endproc
    .size hk_port_fiber_start, .-hk_port_fiber_start
    .popsection
)");

extern "C" void hk_port_fiber_start();

void* hk::port_fiber_stack(void* top, void (*entry)(void*), void* argument) {
    // Below the 16-byte aligned top: r15, r14, r13, r12, rbx, rbp and the return address, placed
    // so that the call in hk_port_fiber_start finds the stack aligned as the ABI wants it.
    uintptr_t sp = (reinterpret_cast<uintptr_t>(top) & ~uintptr_t(15)) - 56;
    uint64_t* words = reinterpret_cast<uint64_t*>(sp);
    words[0] = 0;
    words[1] = 0;
    words[2] = reinterpret_cast<uintptr_t>(argument);
    words[3] = reinterpret_cast<uintptr_t>(entry);
    words[4] = 0;
    words[5] = 0;
    words[6] = reinterpret_cast<uintptr_t>(&hk_port_fiber_start);
    return reinterpret_cast<void*>(sp);
}
