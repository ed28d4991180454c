/*
 * Programs the clock block: picks the SoC clock's source and divider and sets the two PLLs, each
 * with one register write and then a bounded poll of the status register. Arguments are checked
 * before the write, so INVALID_PARAMETERS leaves the registers untouched, while the other errors
 * come after it. Only clk_m4_soc_clk_config refreshes SystemCoreClock, so the SoC PLL is set
 * before it is selected.
 */
#include "si91x_clock.h"

// Status polls before a clock switch or a PLL lock counts as failed.
#define SI91X_CLOCK_WAIT_POLLS 1000u

// The bits must all be set in one and the same read.
static bool si91x_clock_wait_status(const M4CLK_Type* clock, uint32_t bits) {
    uint32_t status = si91x_block_base(clock) + M4CLK_CLK_STATUS;
    for(uint32_t i = 0; i < SI91X_CLOCK_WAIT_POLLS; i++)
        if((si91x_read32(status) & bits) == bits) return true;
    return false;
}

rsi_error_t clk_m4_soc_clk_config(M4CLK_Type* clock, M4_SOC_CLK_SRC_SEL_T source, uint32_t divider) {
    // The bound keeps the divider inside its field. 0 is valid, as SystemCoreClockUpdate divides
    // by the field plus one.
    if(!clock || divider > (M4CLK_SOC_CLK_SEL_DIVIDER_MASK >> M4CLK_SOC_CLK_SEL_DIVIDER_SHIFT)) return INVALID_PARAMETERS;
    uint32_t select;
    switch(source) {
    case M4_ULPREFCLK: select = M4CLK_SOC_CLK_SEL_REFERENCE; break;
    case M4_SOCPLLCLK: select = M4CLK_SOC_CLK_SEL_SOC_PLL; break;
    default: return INVALID_PARAMETERS;
    }
    si91x_write32(si91x_block_base(clock) + M4CLK_SOC_CLK_SEL, select | (divider << M4CLK_SOC_CLK_SEL_DIVIDER_SHIFT));
    // On a time-out the selection stays written, but SystemCoreClock keeps its former value.
    if(!si91x_clock_wait_status(clock, M4CLK_STATUS_CORE_SWITCHED)) return ERROR_CLOCK_SWITCH;
    SystemCoreClockUpdate();
    return RSI_OK;
}

// The smallest reference divider that reaches `frequency` exactly.
static rsi_error_t si91x_clock_set_pll(const M4CLK_Type* clock, uint32_t reg, uint32_t present_bit, uint32_t frequency,
                                       uint32_t reference) {
    if(reference != SI91X_REFERENCE_CLOCK_HZ || frequency == 0) return INVALID_PARAMETERS;
    uint32_t divider_max = M4CLK_PLL_DIVIDER_MASK >> M4CLK_PLL_DIVIDER_SHIFT;
    for(uint32_t divider = 1; divider <= divider_max; divider++) {
        // 64 bits, since 180 MHz times 24 no longer fits in 32.
        uint64_t scaled = (uint64_t)frequency * divider;
        // Were the reference 40 MHz, 180 MHz would fail at divider 1 (remainder 20 MHz) and match
        // at 2, with multiplier 9.
        if(scaled % reference) continue;
        uint64_t multiplier = scaled / reference;
        // Later dividers only raise the multiplier, so the search can end here.
        if(multiplier == 0 || multiplier > M4CLK_PLL_MULTIPLIER_MASK) return INVALID_PARAMETERS;
        si91x_write32(si91x_block_base(clock) + reg,
                      M4CLK_PLL_ENABLE | (divider << M4CLK_PLL_DIVIDER_SHIFT) | (uint32_t)multiplier);
        return si91x_clock_wait_status(clock, present_bit) ? RSI_OK : ERROR_PLL_NOT_LOCKED;
    }
    return INVALID_PARAMETERS;
}

rsi_error_t RSI_CLK_SetSocPllFreq(M4CLK_Type* clock, uint32_t frequency, uint32_t reference) {
    if(!clock) return INVALID_PARAMETERS;
    return si91x_clock_set_pll(clock, M4CLK_SOC_PLL_CTRL, M4CLK_STATUS_SOC_PLL_PRESENT, frequency, reference);
}

rsi_error_t RSI_CLK_SetIntfPllFreq(M4CLK_Type* clock, uint32_t frequency, uint32_t reference) {
    if(!clock) return INVALID_PARAMETERS;
    return si91x_clock_set_pll(clock, M4CLK_INTF_PLL_CTRL, M4CLK_STATUS_INTF_PLL_PRESENT, frequency, reference);
}
