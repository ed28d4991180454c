// The device's system file: the core clock value, as the device support keeps it.
#pragma once

#include <stdint.h>

// Core clock in Hz. 180 MHz until SystemCoreClockUpdate() reads the clock block; the clock
// functions keep it current.
extern uint32_t SystemCoreClock;

// Recomputes SystemCoreClock from the clock selection and the SoC PLL's programming.
void SystemCoreClockUpdate(void);
