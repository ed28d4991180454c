#include "vesk/core/vesk_critical.h"

#include "FreeRTOS.h"
#include "cmsis_compiler.h"

__VeskCriticalInfo __vesk_critical_enter(void) {
    __VeskCriticalInfo info;
    info.isrm = 0;
    info.from_isr = xPortIsInsideInterrupt() || __get_PRIMASK() != 0;
    // Only a running scheduler counts: with it suspended (the heap, a kernel lock) the section
    // disables interrupts, as before the kernel starts.
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if(info.from_isr) {
        info.isrm = __get_BASEPRI();
        __set_BASEPRI_MAX(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    } else if(!info.kernel_running) {
        __disable_irq();
    } else {
        taskENTER_CRITICAL();
    }
    return info;
}

void __vesk_critical_exit(__VeskCriticalInfo info) {
    if(info.from_isr) {
        __set_BASEPRI(info.isrm);
    } else if(!info.kernel_running) {
        __enable_irq();
    } else {
        taskEXIT_CRITICAL();
    }
}
