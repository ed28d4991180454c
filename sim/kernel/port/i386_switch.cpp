// The kernel's fiber switch on the i386 host (hk_internal.h): the callee-saved registers on the
// stack, the stack pointer exchanged.
#include <stdint.h>

#include "sim/kernel/hk_internal.h"

#if !defined(__i386__)
#error "the i386 port built for another processor"
#endif

// hk_port_switch(save, load): pushes ebp, ebx, esi, edi, stores esp in *save, takes load as esp
// and pops the same four of the other side. A new fiber's first pop returns into
// hk_port_fiber_start with the function in esi and its argument in edi.
asm(R"(
    .pushsection .text
    .globl hk_port_switch
    .hidden hk_port_switch
    .type hk_port_switch, @function
hk_port_switch:
    movl 4(%esp), %eax
    movl 8(%esp), %edx
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, (%eax)
    movl %edx, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size hk_port_switch, .-hk_port_switch

    .type hk_port_fiber_start, @function
hk_port_fiber_start:
    .cfi_startproc
    .cfi_undefined %eip
    pushl %edi
    call *%esi
    ud2
    .cfi_endproc
    .size hk_port_fiber_start, .-hk_port_fiber_start
    .popsection
)");

extern "C" void hk_port_fiber_start();

void* hk::port_fiber_stack(void* top, void (*entry)(void*), void* argument) {
    // Below the 16-byte aligned top: edi, esi, ebx, ebp and the return address, placed so that
    // the call in hk_port_fiber_start finds the stack aligned as the ABI wants it.
    uintptr_t sp = (reinterpret_cast<uintptr_t>(top) & ~uintptr_t(15)) - 32;
    uint32_t* words = reinterpret_cast<uint32_t*>(sp);
    words[0] = uint32_t(reinterpret_cast<uintptr_t>(argument));
    words[1] = uint32_t(reinterpret_cast<uintptr_t>(entry));
    words[2] = 0;
    words[3] = 0;
    words[4] = uint32_t(reinterpret_cast<uintptr_t>(&hk_port_fiber_start));
    return reinterpret_cast<void*>(sp);
}
