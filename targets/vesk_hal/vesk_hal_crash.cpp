/*
 * Holds one pointer to an override record and lets its handler, if there is one, choose between
 * reset and halt; without it the answer is false.
 */
#include "targets/vesk_hal/vesk_hal_crash.h"

static const VeskHalCrashOverride* vesk_hal_crash_override;

bool vesk_crash_handler(bool debugger_attached) {
    if(vesk_hal_crash_override && vesk_hal_crash_override->crash_handler) {
        return vesk_hal_crash_override->crash_handler(debugger_attached);
    }
    return false;
}

void vesk_hal_crash_set_override(const VeskHalCrashOverride* override) {
    vesk_hal_crash_override = override;
}

const VeskHalCrashOverride* vesk_hal_crash_get_override(void) {
    return vesk_hal_crash_override;
}
