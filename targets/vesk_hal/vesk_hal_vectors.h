// The vector table: the board's interrupt and fault handlers by exception number, in flash.
// Lines without a handler of the board do nothing when raised.
#pragma once

// Points the processor at the table (VTOR); called first thing by vesk_hal_cortex_init_early.
void vesk_hal_vectors_install(void);
