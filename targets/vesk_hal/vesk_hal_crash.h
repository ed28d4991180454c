// The board's crash hook: decides whether the crash routine resets (true) or halts (false).
#pragma once

#include <stdbool.h>
#include <stdint.h>

// This board always halts.
bool vesk_crash_handler(bool debugger_attached);

// Host test seam: lets a test play a board that resets and keeps a fault datum. The record must
// stay valid while installed; null restores the board's own behaviour. A power cycle clears it.
typedef struct {
    bool (*crash_handler)(bool debugger_attached);  // replaces the decision when not null
    void (*set_fault_data)(uintptr_t datum);         // receives the fault datum when not null
} VeskHalCrashOverride;

void vesk_hal_crash_set_override(const VeskHalCrashOverride* override);
const VeskHalCrashOverride* vesk_hal_crash_get_override(void);
