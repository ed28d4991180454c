/*
 * Hands the host kernel's interrupt cycle count to the board layer as 32 bits.
 */
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/host/vesk_hal_host.h"

uint32_t vesk_hal_host_isr_cycles(void) {
    return (uint32_t)hk_isr_cycles();
}
