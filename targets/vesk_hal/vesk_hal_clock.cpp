#include "targets/vesk_hal/vesk_hal_clock.h"

#include "sim/chip/chip_clock.h"
#include "sim/chip/chip_nvic.h"
#include "sim/chip/chip_systick.h"
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/si91x_clock.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_qspi.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define VESK_HAL_CLOCK_TAG "VeskHalClock"
#define VESK_HAL_CLOCK_SOC_PLL_HZ 180000000u
#define VESK_HAL_CLOCK_INTF_PLL_HZ 160000000u
#define VESK_HAL_CLOCK_TICK_HZ 1000u
#define VESK_HAL_CLOCK_SYSTICK_PRIORITY 15u
// The core clock control bit the clock set-up leaves on once the PLL runs the core.
#define VESK_HAL_CLOCK_MISC_CONTROL_BIT 0x1u

// The SoC PLL's preparation: its three control words before it is programmed.
static void vesk_hal_clock_prepare_soc_pll(void) {
    chip_clock_write(ChipClockRegSocPllPrep0, 0x00000A0Bu);
    chip_clock_write(ChipClockRegSocPllPrep1, 0x00003000u);
    chip_clock_write(ChipClockRegSocPllPrep2, 0x00000023u);
}

// A 1 kHz kernel tick at the present core clock.
static void vesk_hal_clock_set_tick(void) {
    uint32_t reload = SystemCoreClock / VESK_HAL_CLOCK_TICK_HZ - 1u;
    if(reload > CHIP_SYSTICK_LOAD_MAX) return;
    chip_systick_write(ChipSystickRegLoad, reload);
    chip_systick_write(ChipSystickRegVal, 0);
    chip_systick_write(ChipSystickRegCtrl, CHIP_SYSTICK_CTRL_CLKSOURCE | CHIP_SYSTICK_CTRL_TICKINT | CHIP_SYSTICK_CTRL_ENABLE);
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
    chip_nvic_set_priority(HK_IRQ_SYSTICK, VESK_HAL_CLOCK_SYSTICK_PRIORITY);
    chip_clock_write(ChipClockRegM4MiscControl, chip_clock_read(ChipClockRegM4MiscControl) | VESK_HAL_CLOCK_MISC_CONTROL_BIT);
    VESK_LOG_I(VESK_HAL_CLOCK_TAG, "Init OK");
}
