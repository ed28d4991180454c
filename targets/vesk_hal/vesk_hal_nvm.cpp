/*
 * Reports the single boot mode and passes a fault datum to the installed store, or drops it while
 * none is set.
 */
#include "targets/vesk_hal/vesk_hal_nvm.h"

#include <stddef.h>

static VeskHalNvmFaultStore vesk_hal_nvm_fault_store;

VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void) {
    return VeskHalRtcBootModeDummy;
}

void vesk_hal_nvm_set_fault_data(uintptr_t datum) {
    if(vesk_hal_nvm_fault_store) vesk_hal_nvm_fault_store(datum);
}

void vesk_hal_nvm_set_fault_store(VeskHalNvmFaultStore store) {
    vesk_hal_nvm_fault_store = store;
}
