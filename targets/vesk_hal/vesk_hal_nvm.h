// Facts kept across resets: the boot mode and the fault datum.
#pragma once

#include <stdint.h>

typedef enum {
    VeskHalRtcBootModeDummy = 0,
} VeskHalNvmBootMode;

// Always VeskHalRtcBootModeDummy on this board.
VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void);

// Stores the location of the crash text for the next boot. This board keeps nothing across a
// reset, so the datum is dropped. (An address: 32 bits on the chip, pointer-wide on a 64-bit host.)
void vesk_hal_nvm_set_fault_data(uintptr_t datum);

// Host test seam: lets a test play a board that keeps the fault datum. Null drops it again, as
// this board does; a power cycle clears it.
typedef void (*VeskHalNvmFaultStore)(uintptr_t datum);
void vesk_hal_nvm_set_fault_store(VeskHalNvmFaultStore store);
