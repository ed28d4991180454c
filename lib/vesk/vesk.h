// Runtime start-up.
#pragma once

// Prepares the runtime before the kernel runs: kernel configuration, the stopped-thread queue,
// logging. Not from interrupts, not with interrupts masked, not after the scheduler started.
void vesk_init(void);
// Starts the kernel scheduler (same checks as vesk_init). Returns only if the kernel stops.
void vesk_run(void);
// The stopped-thread reclaimer; never returns.
void vesk_background(void);
