// Interrupt layer: names of the processor's exceptions and of the chip's interrupts, and the time
// spent in interrupt handlers.
#pragma once

#include <stdint.h>

// The name of an exception (the processor's numbering: 16 + n for peripheral interrupt n), or
// null when the number has none.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number);

// Processor cycles spent in interrupt handlers (installed routines and the system tick), modulo 2^32.
uint32_t vesk_hal_interrupt_get_time_in_isr_total(void);
