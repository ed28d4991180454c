// The board's crash hook: decides whether the crash routine resets (true) or halts (false).
#pragma once

#include <stdbool.h>

// This board always halts.
bool vesk_crash_handler(bool debugger_attached);

// Host test seam: lets a test play a board that resets. The decision replaces this board's own
// while installed; null restores it. A power cycle clears it.
typedef bool (*VeskCrashHandlerOverride)(bool debugger_attached);
void vesk_crash_handler_set_override(VeskCrashHandlerOverride decide);
