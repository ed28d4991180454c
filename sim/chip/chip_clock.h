// The clock block: the four peripheral clock-enable registers, the core clock selection, the SoC
// and interface PLLs, the QSPI flash clock and the UART clock selections.
//
// At reset every gate is off and the core runs from the 40 MHz reference clock. A PLL locks
// (its presence bit in the status register sets) when it is enabled with a frequency from 20 to
// 400 MHz; the SoC PLL only once its three preparation registers have been written since reset.
// The core clock switches to the SoC PLL only while that PLL is present.
#pragma once

#include <stdint.h>

#define CHIP_CLOCK_REFERENCE_HZ 40000000u

typedef enum {
    // The three M4 clock-enable registers: writing a 1 to a set or clear register switches that
    // gate on or off; reading a set register gives the gates that are on.
    ChipClockRegM4ClkEnableSet1 = 0,
    ChipClockRegM4ClkEnableClear1 = 1,
    ChipClockRegM4ClkEnableSet2 = 2,
    ChipClockRegM4ClkEnableClear2 = 3,
    ChipClockRegM4ClkEnableSet3 = 4,
    ChipClockRegM4ClkEnableClear3 = 5,
    // The ULP clock-enable register, read and written as a whole.
    ChipClockRegUlpClkEnable = 6,
    // Core clock: source in bits 0-1 (ChipClockSource), divider in bits 4-9 (0: undivided).
    ChipClockRegM4SocClkSel = 7,
    // Read only: switch acknowledgements (set while no switch is pending) and PLL presence
    // (CHIP_CLOCK_STATUS_*).
    ChipClockRegStatus = 8,
    // PLLs: bit 31 enable, bits 0-15 feedback multiplier, bits 16-23 reference divider;
    // frequency = reference x multiplier / divider.
    ChipClockRegSocPllCtrl = 9,
    ChipClockRegSocPllPrep0 = 10,
    ChipClockRegSocPllPrep1 = 11,
    ChipClockRegSocPllPrep2 = 12,
    ChipClockRegIntfPllCtrl = 13,
    // QSPI flash clock: input in bits 0-2, divider in bits 3-8, swallow bit 9, odd divider bit 10.
    ChipClockRegQspiClkConfig = 14,
    // Clock source of the UARTs: written, the switch is acknowledged in the status register.
    ChipClockRegUsart0ClkSel = 15,
    ChipClockRegUart1ClkSel = 16,
    ChipClockRegUlpUartClkSel = 17,
    // Miscellaneous clock control bits.
    ChipClockRegM4MiscControl = 18,
    ChipClockRegCount = 19,
} ChipClockReg;

typedef enum {
    ChipClockSourceReference = 0,
    ChipClockSourceSocPll = 1,
} ChipClockSource;

#define CHIP_CLOCK_PLL_ENABLE 0x80000000u
#define CHIP_CLOCK_PLL_MULTIPLIER_MASK 0x0000FFFFu
#define CHIP_CLOCK_PLL_DIVIDER_SHIFT 16u
#define CHIP_CLOCK_PLL_DIVIDER_MASK 0x00FF0000u

#define CHIP_CLOCK_STATUS_CORE_SWITCHED 0x001u
#define CHIP_CLOCK_STATUS_QSPI_SWITCHED 0x002u
#define CHIP_CLOCK_STATUS_INTF_PLL_PRESENT 0x008u
#define CHIP_CLOCK_STATUS_I2S_PLL_PRESENT 0x010u
#define CHIP_CLOCK_STATUS_SOC_PLL_PRESENT 0x020u
#define CHIP_CLOCK_STATUS_MODEM_PLL_PRESENT 0x040u
#define CHIP_CLOCK_STATUS_USART0_SWITCHED 0x100u
#define CHIP_CLOCK_STATUS_UART1_SWITCHED 0x200u
#define CHIP_CLOCK_STATUS_ULP_UART_SWITCHED 0x400u

#define CHIP_CLOCK_QSPI_INPUT_MASK 0x007u
#define CHIP_CLOCK_QSPI_DIVIDER_SHIFT 3u
#define CHIP_CLOCK_QSPI_DIVIDER_MASK 0x1F8u
#define CHIP_CLOCK_QSPI_SWALLOW 0x200u
#define CHIP_CLOCK_QSPI_ODD_DIVIDER 0x400u

// Register access by the board layer (a preemption point).
uint32_t chip_clock_read(ChipClockReg reg);
void chip_clock_write(ChipClockReg reg, uint32_t value);

// Observation (any host thread).
// The core clock in Hz, from the present clock selection.
uint32_t chip_clock_core_hz(void);
uint32_t chip_clock_soc_pll_hz(void);   // 0 while not locked
uint32_t chip_clock_intf_pll_hz(void);  // 0 while not locked
// The gates that are on, of register 1 to 3 (the M4 registers) or 4 (the ULP register).
uint32_t chip_clock_gates(uint32_t register_number);
