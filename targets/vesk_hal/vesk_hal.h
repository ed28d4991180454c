// The two board start-up sequences.
#pragma once

// Before the kernel starts, with one flow of control: core, clocks, clock gates, DMA, pins, OS.
void vesk_hal_init_early(void);
// In the "Init" thread: memory, clock tree, random generator, serial control (the log moves to
// the ULP UART), interrupts, pin interrupts, PWM, the crypto library's platform.
void vesk_hal_init(void);
