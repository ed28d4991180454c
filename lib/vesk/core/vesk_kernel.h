// Kernel operations: context queries, scheduler lock, tick and delays.
//
// Time is counted in kernel ticks; one tick is one millisecond.
#pragma once

#include "vesk/core/vesk_base.h"

// True in interrupt context, or when interrupts are disabled or masked after the scheduler started.
bool vesk_kernel_is_irq_or_masked(void);
// True while the scheduler runs (not before it started, not while it is suspended).
bool vesk_kernel_is_running(void);

// Suspends the scheduler. Returns the previous lock state: 1 already suspended, 0 it was running
// (and is suspended now), -1 the scheduler has not started. Not from interrupts.
int32_t vesk_kernel_lock(void);
// Brings the scheduler back to a state returned by vesk_kernel_lock: 1 suspended, 0 running.
// Returns the state, or -1 for any other value, for a scheduler that is neither running nor
// suspended, or when resuming leaves it not running. Not from interrupts.
int32_t vesk_kernel_restore_lock(int32_t lock);

// Ticks per second (1000).
uint32_t vesk_kernel_get_tick_frequency(void);
uint32_t vesk_ms_to_ticks(uint32_t ms);
// Current tick; usable in interrupts.
uint32_t vesk_get_tick(void);

// 0 yields the processor; otherwise blocks for that many ticks. Only from a task other than the
// kernel's idle task, with interrupts enabled.
void vesk_delay_tick(uint32_t ticks);
// In a thread with interrupts enabled and the scheduler running, blocks for ms + 1 ticks (so at
// least ms full milliseconds pass) when 0 < ms < 0xFFFFFFFE, for ms ticks otherwise (0 yields).
// Elsewhere (interrupt, masked, scheduler not running) it spins for ms milliseconds.
void vesk_delay_ms(uint32_t ms);
// Spins on the processor cycle counter. `us` must be below 0xFFFFFFFF / cycles per microsecond.
void vesk_delay_us(uint32_t us);
