// The vector table: the board's interrupt and fault handlers, installed in the interrupt
// controller. Lines without a handler of the board do nothing when raised.
#pragma once

// Installs every handler; called first thing by vesk_hal_cortex_init_early.
void vesk_hal_vectors_install(void);
