/*
 * Answers false, meaning halt, unless an override is installed, which then receives the debugger
 * flag and decides alone.
 */
#include "targets/src/vesk_crash_handler.h"

static VeskCrashHandlerOverride vesk_crash_handler_override;

bool vesk_crash_handler(bool debugger_attached) {
    if(vesk_crash_handler_override) return vesk_crash_handler_override(debugger_attached);
    return false;
}

void vesk_crash_handler_set_override(VeskCrashHandlerOverride decide) {
    vesk_crash_handler_override = decide;
}
