#include "targets/vesk_hal/vesk_hal_random.h"

#include <string.h>

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

void vesk_hal_random_init(void) {
    VESK_LOG_D("RNG", "Initializing RNG");
    vesk_hal_bus_enable(VeskHalBusHWRNG_PCLK);
}

void vesk_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    vesk_check(buf || len == 0);
    // The generator is switched off at the end of a fill: a second thread filling at the same
    // time would read from a generator that is off. The scheduler lock keeps fills apart.
    bool in_thread = !vesk_kernel_is_irq_or_masked();
    int32_t lock = in_thread ? vesk_kernel_lock() : -1;
    si91x_write32(HWRNG_BASE + HWRNG_CONTROL, HWRNG_CONTROL_TRUE_RANDOM);
    for(uint32_t offset = 0; offset < len; offset += 4) {
        uint32_t word = si91x_read32(HWRNG_BASE + HWRNG_DATA);
        uint32_t n = len - offset < 4 ? len - offset : 4;
        memcpy(buf + offset, &word, n);
    }
    si91x_write32(HWRNG_BASE + HWRNG_CONTROL, 0);
    if(lock >= 0) vesk_kernel_restore_lock(lock);
}
