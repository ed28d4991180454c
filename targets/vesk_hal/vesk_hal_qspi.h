// The clock of the QSPI flash that holds the program. On the chip these functions execute from
// RAM: while they run, the flash's clock is gated off.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "si91x_clock.h"

// Clocks the QSPI flash from `source` with a 6-bit `divider`. A null clock block or a divider
// above 63 gives INVALID_PARAMETERS at once; an absent PLL ERROR_CLOCK_NOT_ENABLED, an unknown
// source INVALID_PARAMETERS (with the QSPI gates on again).
rsi_error_t vesk_hal_qspi_flash_clk_config(M4CLK_Type* clock, QSPI_CLK_SRC_SEL_T source, bool swallow, bool odd_divider,
                                           uint32_t divider);
// RSI_OK when the PLL asked for is present (an unknown one counts as present), else ERROR_CLOCK_NOT_ENABLED.
uint32_t vesk_hal_qspi_flash_check_present(M4CLK_Type* clock, CLK_PRESENT_T which);
