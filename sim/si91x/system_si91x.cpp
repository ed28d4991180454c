/*
 * Derives the core frequency from the clock registers themselves and stores it in the global
 * SystemCoreClock.
 */
#include "system_si91x.h"

#include "si91x_clock.h"
#include "si91x_device.h"

uint32_t SystemCoreClock = 180000000u;

static uint32_t si91x_system_pll_hz(uint32_t ctrl) {
    uint32_t multiplier = ctrl & M4CLK_PLL_MULTIPLIER_MASK;
    uint32_t divider = (ctrl & M4CLK_PLL_DIVIDER_MASK) >> M4CLK_PLL_DIVIDER_SHIFT;
    // 0 means the PLL gives no clock; the caller then stays with the reference.
    if(!(ctrl & M4CLK_PLL_ENABLE) || divider == 0) return 0;
    // Multiplying before dividing keeps the fraction, and needs 64 bits.
    return (uint32_t)((uint64_t)SI91X_REFERENCE_CLOCK_HZ * multiplier / divider);
}

void SystemCoreClockUpdate(void) {
    uint32_t select = si91x_read32(M4CLK_BASE + M4CLK_SOC_CLK_SEL);
    uint32_t hz = SI91X_REFERENCE_CLOCK_HZ;
    if((select & M4CLK_SOC_CLK_SEL_SOURCE_MASK) == M4CLK_SOC_CLK_SEL_SOC_PLL) {
        uint32_t pll = si91x_system_pll_hz(si91x_read32(M4CLK_BASE + M4CLK_SOC_PLL_CTRL));
        if(pll) hz = pll;
    }
    uint32_t divider = (select & M4CLK_SOC_CLK_SEL_DIVIDER_MASK) >> M4CLK_SOC_CLK_SEL_DIVIDER_SHIFT;
    // Field value 1 halves the clock: 180 MHz becomes 90 MHz.
    SystemCoreClock = hz / (divider + 1u);
}
