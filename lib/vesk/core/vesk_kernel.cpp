/*
 * Tells callers which context they run in, and builds the scheduler lock and the delays on those
 * answers. The lock works as save and restore: the value returned by vesk_kernel_lock is handed
 * back to vesk_kernel_restore_lock. A millisecond delay blocks through the kernel where a task may
 * block, and spins on the cycle counter elsewhere.
 */
#include "vesk/core/vesk_kernel.h"

#include "FreeRTOS.h"
#include "cmsis_compiler.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "vesk/core/vesk_check.h"

bool vesk_kernel_is_irq_or_masked(void) {
    if(xPortIsInsideInterrupt()) {
        return true;
    }
    bool masked = __get_PRIMASK() != 0 || __get_BASEPRI() != 0;
    // Masking counts only once the scheduler has started: until then FreeRTOS critical sections on
    // Cortex-M can leave BASEPRI raised.
    return masked && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

bool vesk_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

int32_t vesk_kernel_lock(void) {
    vesk_check(!xPortIsInsideInterrupt());
    switch(xTaskGetSchedulerState()) {
    case taskSCHEDULER_SUSPENDED:
        // Adds no nesting level, so nested pairs unwind by value: the outer call got 0 and the
        // inner 1, restoring 1 changes nothing, and restoring 0 resumes.
        return 1;
    case taskSCHEDULER_RUNNING:
        vTaskSuspendAll();
        return 0;
    default:
        return -1;
    }
}

int32_t vesk_kernel_restore_lock(int32_t lock) {
    vesk_check(!xPortIsInsideInterrupt());
    BaseType_t state = xTaskGetSchedulerState();
    if(state != taskSCHEDULER_RUNNING && state != taskSCHEDULER_SUSPENDED) {
        return -1;
    }
    if(lock == 1) {
        // Only lock when unlocked: a caller restoring "already locked" must not add a nesting
        // level that nobody would ever release.
        if(state == taskSCHEDULER_RUNNING) {
            vTaskSuspendAll();
        }
        return 1;
    }
    if(lock != 0) {
        return -1;
    }
    if(state == taskSCHEDULER_SUSPENDED) {
        xTaskResumeAll();
    }
    // xTaskResumeAll undoes a single suspension, so the state is read again: a scheduler suspended
    // more than once stays suspended and gives -1.
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? 0 : -1;
}

uint32_t vesk_kernel_get_tick_frequency(void) {
    return configTICK_RATE_HZ;
}

uint32_t vesk_ms_to_ticks(uint32_t ms) {
    return ms * (configTICK_RATE_HZ / 1000u);
}

uint32_t vesk_get_tick(void) {
    return xPortIsInsideInterrupt() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

void vesk_delay_tick(uint32_t ticks) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    TaskHandle_t current = xTaskGetCurrentTaskHandle();
    vesk_check(current != NULL);
    vesk_check(current != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void vesk_delay_ms(uint32_t ms) {
    if(!vesk_kernel_is_irq_or_masked() && vesk_kernel_is_running()) {
        // The current tick is already partly gone: one tick more guarantees the full time.
        uint32_t ticks = vesk_ms_to_ticks(ms);
        // The upper bound keeps the sum from wrapping: 0xFFFFFFFF plus one would be 0, a mere
        // yield.
        if(ms > 0 && ms < 0xFFFFFFFEu) {
            ticks += 1;
        }
        vesk_delay_tick(ticks);
        return;
    }
    // One millisecond at a time, so that long waits cannot overflow the microsecond count.
    for(uint32_t i = 0; i < ms; i++) {
        vesk_delay_us(1000);
    }
}

void vesk_delay_us(uint32_t us) {
    uint32_t cycles_per_us = vesk_hal_cpu_get_cycles_per_us();
    vesk_check(cycles_per_us != 0);
    // Keeps the product within 32 bits: at 64 cycles per microsecond the quotient is 67108863, so
    // the longest accepted wait is 67108862.
    vesk_check(us < 0xFFFFFFFFu / cycles_per_us);
    uint32_t cycles = us * cycles_per_us;
    uint32_t start = vesk_hal_cpu_get_cycle_count();
    while(vesk_hal_cpu_get_cycle_count() - start < cycles) {
    }
}
