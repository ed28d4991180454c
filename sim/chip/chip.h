// The virtual chip: the peripherals of the co-processor's application core as host-side models.
//
// Each peripheral is a module of its own (chip_clock, chip_systick, chip_nvic, chip_gpio,
// chip_dma, chip_uart, chip_pwm, chip_qei, chip_rng). The firmware reaches them only through the
// device header in include/ (si91x_device.h, core_cm4.h): register access by address, which
// chip_bus decodes onto the models' register calls. Every such call is a preemption point of
// the simulated CPU (it calls into the host kernel first), so polled loops give way and
// simulated time advances. Peripherals that take time do it in simulated time with host-kernel
// alarms. The model headers here are for the simulation and its tests: the outside world of
// each peripheral (pins driven, peers attached) and observation.
//
// Concurrency: one lock guards the whole chip. Register calls come from the thread that holds
// the simulated CPU; host-side calls (driving pins, turning the encoder, UART peers) may come
// from any host thread. Work that touches firmware memory (DMA) only ever runs on the thread
// that serves the CPU (a register call or an alarm), so firmware and models never race.
// Interrupt lines are raised after the chip lock has been released.
#pragma once

#include <stdint.h>

// Returns every register and peripheral to its reset state: clock gates off, reference clock,
// pins unconfigured, FIFOs and DMA channels idle, outstanding alarms cancelled. External
// connections stay: pin levels driven from outside, UART peers and their pacing, the console.
// Called by the program before each boot, while no firmware runs.
void chip_power_on_reset(void);

// Whether the firmware ended its run with a system reset request (the SCB's AIRCR.SYSRESETREQ)
// rather than a halt. Cleared by chip_power_on_reset.
bool chip_system_reset_requested(void);

// Runs `fn(context)` once the chip lock is released, on the same thread, at the end of the
// current chip call. For code that runs under the chip lock (UART peer callbacks) and must call
// the host kernel in a way that may switch tasks (giving a semaphore, for example).
void chip_defer(void (*fn)(void* context), void* context);
