/*
 * Stores a start count and a length in cycles, then polls the free-running counter against them
 * without blocking the thread in the scheduler.
 */
#include "toolbox/precise_timer.h"

#include <stddef.h>

#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "vesk/core/vesk_check.h"

void precise_timer_create(PreciseTimer* timer, uint32_t duration_us) {
    vesk_check(timer != NULL);
    // The 64-bit product lets the check below see an overflow instead of a wrapped value.
    uint64_t cycles = (uint64_t)duration_us * vesk_hal_cpu_get_cycles_per_us();
    vesk_check(cycles <= 0xFFFFFFFFu);
    timer->start = vesk_hal_cpu_get_cycle_count();
    timer->duration = (uint32_t)cycles;
}

bool precise_timer_is_expired(const PreciseTimer* timer) {
    // Unsigned subtraction survives a wrap: start 0xFFFFFFF0 and count 0x10 give 0x20 elapsed.
    return vesk_hal_cpu_get_cycle_count() - timer->start >= timer->duration;
}

bool precise_timer_wait_for(const PreciseTimer* timer, TimerConditionCallback condition, void* context) {
    vesk_check(condition != NULL);
    for(;;) {
        bool satisfied = condition(context);
        bool expired = precise_timer_is_expired(timer);
        if(satisfied) {
            return !expired;
        }
        if(expired) {
            return false;
        }
    }
}
