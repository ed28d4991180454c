// Critical sections for short updates shared by threads and interrupts.
//
// From a thread with the scheduler running this is the kernel's nestable critical section;
// before the kernel runs, or while the scheduler is suspended, it disables interrupts; from an
// interrupt, or with interrupts already disabled (a section inside such a one), it raises the
// interrupt mask to the kernel's system-call level and restores the previous level on exit. Keep
// the section short and never block inside it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef struct {
    uint32_t isrm;        // mask level saved on entry from an interrupt
    bool from_isr;        // entered from an interrupt or with interrupts already disabled
    bool kernel_running;  // the scheduler was running at entry
} __VeskCriticalInfo;

__VeskCriticalInfo __vesk_critical_enter(void);
void __vesk_critical_exit(__VeskCriticalInfo info);

// Scoped form: VESK_CRITICAL_ENTER() declares the section's record in the current block,
// VESK_CRITICAL_EXIT() leaves the section with it. Use them as a pair in the same block.
#define VESK_CRITICAL_ENTER() const __VeskCriticalInfo __vesk_critical_info = __vesk_critical_enter()
#define VESK_CRITICAL_EXIT() __vesk_critical_exit(__vesk_critical_info)
