/*
 * Gives the system a running cycle counter, the core clock in cycles per microsecond, a debugger
 * check and a reset; the early set-up must run before the counter is read.
 */
#include "targets/vesk_hal/vesk_hal_cortex.h"

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_vectors.h"

void vesk_hal_cortex_init_early(void) {
    vesk_hal_vectors_install();
    // TRCENA comes first because it enables the DWT unit written below.
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    DWT->CYCCNT = 0;
}

uint32_t vesk_hal_cpu_get_cycle_count(void) {
    return DWT->CYCCNT;
}

uint32_t vesk_hal_cpu_get_cycles_per_us(void) {
    return SystemCoreClock / 1000000u;
}

bool vesk_hal_debug_is_attached(void) {
    return CoreDebug->DHCSR & CoreDebug_DHCSR_C_DEBUGEN_Msk;
}

void vesk_hal_debug_enable(void) {
}

void vesk_hal_cortex_system_reset(void) {
    NVIC_SystemReset();
}

void vesk_hal_power_reset(void) {
    vesk_hal_cortex_system_reset();
}
