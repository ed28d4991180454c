/*
 * Sets up the chip's PLLs and core clock through the simulated clock registers, and derives
 * SystemCoreClock from what those registers hold. A PLL is programmed and waited for first, then
 * clk_m4_soc_clk_config can select it for the core. That call recomputes SystemCoreClock once the
 * switch is confirmed. Changing a PLL alone does not recompute it.
 */
#include "targets/vesk_hal/si91x_clock.h"

#include "sim/chip/chip_clock.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"

struct M4CLK_Type {
    uint32_t reserved;
};

// Serves only as a handle: the functions test the pointer for null and reach the registers through
// chip_clock_read and chip_clock_write.
static M4CLK_Type si91x_clock_block;
M4CLK_Type* const M4CLK = &si91x_clock_block;

// Status polls before a clock switch or a PLL lock counts as failed.
#define SI91X_CLOCK_WAIT_POLLS 1000u

// All the given bits must be set in the same read. The poll limit makes a clock that never settles
// an error instead of a hang.
static bool si91x_clock_wait_status(uint32_t bits) {
    for(uint32_t i = 0; i < SI91X_CLOCK_WAIT_POLLS; i++)
        if((chip_clock_read(ChipClockRegStatus) & bits) == bits) return true;
    return false;
}

static uint32_t si91x_clock_pll_hz(uint32_t ctrl) {
    uint32_t multiplier = ctrl & CHIP_CLOCK_PLL_MULTIPLIER_MASK;
    uint32_t divider = (ctrl & CHIP_CLOCK_PLL_DIVIDER_MASK) >> CHIP_CLOCK_PLL_DIVIDER_SHIFT;
    if(!(ctrl & CHIP_CLOCK_PLL_ENABLE) || divider == 0) return 0;
    // Multiplied in 64 bits, as the product may not fit in 32. Multiplier 9 with divider 2 gives
    // 4.5 times the reference.
    return (uint32_t)((uint64_t)SI91X_REFERENCE_CLOCK_HZ * multiplier / divider);
}

void SystemCoreClockUpdate(void) {
    uint32_t select = chip_clock_read(ChipClockRegM4SocClkSel);
    uint32_t hz = SI91X_REFERENCE_CLOCK_HZ;
    if((select & 3u) == ChipClockSourceSocPll) {
        uint32_t pll = si91x_clock_pll_hz(chip_clock_read(ChipClockRegSocPllCtrl));
        // A PLL that is disabled or has divider 0 reports 0, and the reference rate is kept.
        if(pll) hz = pll;
    }
    // Bits 4 to 9 hold the divider less one: a field of 0 leaves the clock undivided, 3 gives a
    // quarter.
    SystemCoreClock = hz / (((select >> 4) & 0x3Fu) + 1u);
}

rsi_error_t clk_m4_soc_clk_config(M4CLK_Type* clock, M4_SOC_CLK_SRC_SEL_T source, uint32_t divider) {
    if(!clock || divider > 0x3Fu) return INVALID_PARAMETERS;
    uint32_t select;
    switch(source) {
    case M4_ULPREFCLK: select = ChipClockSourceReference; break;
    case M4_SOCPLLCLK: select = ChipClockSourceSocPll; break;
    default: return INVALID_PARAMETERS;
    }
    chip_clock_write(ChipClockRegM4SocClkSel, select | (divider << 4));
    // On this error SystemCoreClock keeps its previous value.
    if(!si91x_clock_wait_status(CHIP_CLOCK_STATUS_CORE_SWITCHED)) return ERROR_CLOCK_SWITCH;
    SystemCoreClockUpdate();
    return RSI_OK;
}

// The smallest reference divider that reaches `frequency` exactly.
static rsi_error_t si91x_clock_set_pll(ChipClockReg reg, uint32_t present_bit, uint32_t frequency, uint32_t reference) {
    if(reference != SI91X_REFERENCE_CLOCK_HZ || frequency == 0) return INVALID_PARAMETERS;
    for(uint32_t divider = 1; divider <= 0xFFu; divider++) {
        uint64_t scaled = (uint64_t)frequency * divider;
        // Only exact results count. For 4.5 times the reference, divider 1 leaves a remainder and
        // divider 2 gives multiplier 9.
        if(scaled % reference) continue;
        uint64_t multiplier = scaled / reference;
        // A larger divider would need a larger multiplier still, so the search ends here.
        if(multiplier == 0 || multiplier > CHIP_CLOCK_PLL_MULTIPLIER_MASK) return INVALID_PARAMETERS;
        chip_clock_write(reg, CHIP_CLOCK_PLL_ENABLE | (divider << CHIP_CLOCK_PLL_DIVIDER_SHIFT) | (uint32_t)multiplier);
        return si91x_clock_wait_status(present_bit) ? RSI_OK : ERROR_PLL_NOT_LOCKED;
    }
    return INVALID_PARAMETERS;
}

rsi_error_t RSI_CLK_SetSocPllFreq(M4CLK_Type* clock, uint32_t frequency, uint32_t reference) {
    if(!clock) return INVALID_PARAMETERS;
    return si91x_clock_set_pll(ChipClockRegSocPllCtrl, CHIP_CLOCK_STATUS_SOC_PLL_PRESENT, frequency, reference);
}

rsi_error_t RSI_CLK_SetIntfPllFreq(M4CLK_Type* clock, uint32_t frequency, uint32_t reference) {
    if(!clock) return INVALID_PARAMETERS;
    return si91x_clock_set_pll(ChipClockRegIntfPllCtrl, CHIP_CLOCK_STATUS_INTF_PLL_PRESENT, frequency, reference);
}
