#include "targets/vesk_hal/vesk_hal_nvm.h"

#include "targets/vesk_hal/vesk_hal_crash.h"

VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void) {
    return VeskHalRtcBootModeDummy;
}

void vesk_hal_nvm_set_fault_data(uintptr_t datum) {
    const VeskHalCrashOverride* override = vesk_hal_crash_get_override();
    if(override && override->set_fault_data) override->set_fault_data(datum);
}
