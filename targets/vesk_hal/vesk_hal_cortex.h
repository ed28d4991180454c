// The processor core: cycle counter, core clock value, debug unit and reset.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// SystemCoreClock, the core clock in Hz, kept current by the clock set-up.
#include "system_si91x.h"

// Installs the vector table and enables the cycle counter (and the debug-monitor exception)
// before anything else runs.
void vesk_hal_cortex_init_early(void);

// The processor's free-running cycle counter (wraps at 2^32).
uint32_t vesk_hal_cpu_get_cycle_count(void);
// Core clock / 1,000,000: 180 at 180 MHz.
uint32_t vesk_hal_cpu_get_cycles_per_us(void);

// Whether a debugger is attached to the core (the halting-control register's C_DEBUGEN); the
// crash routine passes this to its board hook.
bool vesk_hal_debug_is_attached(void);
// Called by the crash routine before it halts; nothing to do on this board.
void vesk_hal_debug_enable(void);

// Requests a system reset, keeping the interrupt priority grouping, and waits for it.
[[noreturn]] void vesk_hal_cortex_system_reset(void);
[[noreturn]] void vesk_hal_power_reset(void);
