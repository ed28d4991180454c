#include "targets/vesk_hal/vesk_hal_clock.h"

#include "si91x_clock.h"
#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_qspi.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define VESK_HAL_CLOCK_TAG "VeskHalClock"
#define VESK_HAL_CLOCK_SOC_PLL_HZ 180000000u
#define VESK_HAL_CLOCK_INTF_PLL_HZ 160000000u
#define VESK_HAL_CLOCK_TICK_HZ 1000u
#define VESK_HAL_CLOCK_SYSTICK_PRIORITY 15u
// Clock control registers that the chip's headers leave unnamed: the vendor's preparation of the
// SoC PLL (three control words before it is programmed) and a control register with the bit the
// vendor's clock set-up leaves on once the PLL runs the core.
#define VESK_HAL_CLOCK_SOC_PLL_PREP_0 (M4CLK_BASE + 0x28u)
#define VESK_HAL_CLOCK_SOC_PLL_PREP_1 (M4CLK_BASE + 0x2Cu)
#define VESK_HAL_CLOCK_SOC_PLL_PREP_2 (M4CLK_BASE + 0x30u)
#define VESK_HAL_CLOCK_MISC_CONTROL (M4CLK_BASE + 0x48u)
#define VESK_HAL_CLOCK_MISC_CONTROL_BIT 0x1u

static void vesk_hal_clock_prepare_soc_pll(void) {
    si91x_write32(VESK_HAL_CLOCK_SOC_PLL_PREP_0, 0x00000A0Bu);
    si91x_write32(VESK_HAL_CLOCK_SOC_PLL_PREP_1, 0x00003000u);
    si91x_write32(VESK_HAL_CLOCK_SOC_PLL_PREP_2, 0x00000023u);
}

// A 1 kHz kernel tick at the present core clock.
static void vesk_hal_clock_set_tick(void) {
    uint32_t reload = SystemCoreClock / VESK_HAL_CLOCK_TICK_HZ - 1u;
    if(reload > SysTick_LOAD_RELOAD_Msk) return;
    SysTick->LOAD = reload;
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
}

void vesk_hal_clock_init_early(void) {
    SystemCoreClockUpdate();
}

void vesk_hal_clock_init(void) {
    vesk_check(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0) == RSI_OK);
    vesk_hal_clock_prepare_soc_pll();
    vesk_check(RSI_CLK_SetSocPllFreq(M4CLK, VESK_HAL_CLOCK_SOC_PLL_HZ, SI91X_REFERENCE_CLOCK_HZ) == RSI_OK);
    vesk_check(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0) == RSI_OK);
    vesk_hal_clock_set_tick();
    vesk_check(RSI_CLK_SetIntfPllFreq(M4CLK, VESK_HAL_CLOCK_INTF_PLL_HZ, SI91X_REFERENCE_CLOCK_HZ) == RSI_OK);
    vesk_check(vesk_hal_qspi_flash_clk_config(M4CLK, QSPI_INTFPLLCLK, false, false, 1) == RSI_OK);
    NVIC_SetPriority(SysTick_IRQn, VESK_HAL_CLOCK_SYSTICK_PRIORITY);
    si91x_write32(VESK_HAL_CLOCK_MISC_CONTROL, si91x_read32(VESK_HAL_CLOCK_MISC_CONTROL) | VESK_HAL_CLOCK_MISC_CONTROL_BIT);
    VESK_LOG_I(VESK_HAL_CLOCK_TAG, "Init OK");
}
