/*
 * Brings the board up in two fixed sequences of module start-up calls, none of which returns a
 * result. main runs the early one between vesk_init and vesk_run; the "Init" thread runs the
 * second before ostra_init. The clock and resources modules have a step in both, so the early
 * sequence must have finished first.
 */
#include "targets/vesk_hal/vesk_hal.h"

#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_clock.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_crypto_platform.h"
#include "targets/vesk_hal/vesk_hal_dma.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_memory.h"
#include "targets/vesk_hal/vesk_hal_os.h"
#include "targets/vesk_hal/vesk_hal_pwm.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "targets/vesk_hal/vesk_hal_resources.h"
#include "targets/vesk_hal/vesk_hal_serial_control.h"

void vesk_hal_init_early(void) {
    vesk_hal_cortex_init_early();
    vesk_hal_clock_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_dma_init_early();
    vesk_hal_resources_init_early();
    vesk_hal_os_init();
}

void vesk_hal_init(void) {
    vesk_hal_memory_init();
    vesk_hal_clock_init();
    vesk_hal_random_init();
    vesk_hal_serial_control_init();
    vesk_hal_interrupt_init();
    vesk_hal_resources_init();
    vesk_hal_pwm_init();
    vesk_hal_crypto_platform_init();
}
