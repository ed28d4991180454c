// Device support of the chip's clock block: the core clock value, core clock switching and the
// PLLs, with the result codes and selector types the clock functions share.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "si91x_device.h"
#include "system_si91x.h"

typedef enum {
    RSI_OK = 0,
    INVALID_PARAMETERS = 1,
    ERROR_CLOCK_NOT_ENABLED = 0x1701,
    ERROR_CLOCK_SWITCH = 0x1702,  // the clock did not switch (its source is not running)
    ERROR_PLL_NOT_LOCKED = 0x1703,
} rsi_error_t;

typedef enum {
    M4_ULPREFCLK = 0,
    M4_SOCPLLCLK = 1,
} M4_SOC_CLK_SRC_SEL_T;

typedef enum {
    QSPI_ULPREFCLK = 0,
    QSPI_MODELPLLCLK2 = 1,
    QSPI_INTFPLLCLK = 2,
    QSPI_SOCPLLCLK = 3,
    M4_SOCCLKNOSWLSYNCCLKTREEGATED = 4,
} QSPI_CLK_SRC_SEL_T;

typedef enum {
    SOC_PLL_CLK_PRESENT = 0,
    INTF_PLL_CLK_PRESENT = 1,
    I2S_PLL_CLK_PRESENT = 2,
    MODEM_PLL_CLK_PRESENT = 3,
} CLK_PRESENT_T;

#define SI91X_REFERENCE_CLOCK_HZ 40000000u

// The functions take the clock block (M4CLK); a null block gives INVALID_PARAMETERS.
// Switches the core clock to `source` with `divider` (0: undivided); 0 on success, and
// SystemCoreClock follows.
rsi_error_t clk_m4_soc_clk_config(M4CLK_Type* clock, M4_SOC_CLK_SRC_SEL_T source, uint32_t divider);
// Programs a PLL to `frequency` from `reference` (both Hz) and waits for it to lock; 0 on success.
rsi_error_t RSI_CLK_SetSocPllFreq(M4CLK_Type* clock, uint32_t frequency, uint32_t reference);
rsi_error_t RSI_CLK_SetIntfPllFreq(M4CLK_Type* clock, uint32_t frequency, uint32_t reference);
