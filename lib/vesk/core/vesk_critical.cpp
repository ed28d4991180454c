#include "vesk/core/vesk_critical.h"

#include "sim/kernel/host_kernel.h"

__VeskCriticalInfo __vesk_critical_enter(void) {
    __VeskCriticalInfo info;
    info.isrm = 0;
    info.from_isr = hk_in_isr() || hk_irq_all_disabled();
    // Only a running scheduler counts: with it suspended (the heap, a kernel lock) the section
    // disables interrupts, as before the kernel starts.
    info.kernel_running = hk_scheduler_state() == HkSchedulerRunning;
    if(info.from_isr) {
        info.isrm = hk_irq_raise_mask(HK_SYSCALL_MASK);
    } else if(!info.kernel_running) {
        hk_irq_disable_all();
    } else {
        hk_critical_enter();
    }
    return info;
}

void __vesk_critical_exit(__VeskCriticalInfo info) {
    if(info.from_isr) {
        hk_irq_restore_mask((uint8_t)info.isrm);
    } else if(!info.kernel_running) {
        hk_irq_restore_all(false);
    } else {
        hk_critical_exit();
    }
}
