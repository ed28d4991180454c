// The clock tree: the core clock from the reference clock to the SoC PLL at 180 MHz, the kernel
// tick that follows it, the interface PLL at 160 MHz and the QSPI flash clock from it.
#pragma once

// SystemCoreClock from the hardware, before the kernel starts.
void vesk_hal_clock_init_early(void);
// The full clock set-up, in the "Init" thread. Every failing step stops the system.
void vesk_hal_clock_init(void);
