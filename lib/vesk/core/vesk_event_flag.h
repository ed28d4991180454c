// Event flag groups: 24 usable bits that threads wait on. Not subscribable by an event loop.
#pragma once

#include "vesk/core/vesk_base.h"

typedef struct VeskEventFlag VeskEventFlag;

// The usable bits of a group.
#define VESK_EVENT_FLAG_MASK 0x00FFFFFFu

// Not from interrupts.
VeskEventFlag* vesk_event_flag_alloc(void);
void vesk_event_flag_free(VeskEventFlag* group);
// `flags` must be below 0x1000000. In a thread returns the group's bits after setting. In an
// interrupt the set is deferred to the kernel's timer-service task and the requested flags are
// returned, or VeskFlagErrorResource when the deferral queue is full.
uint32_t vesk_event_flag_set(VeskEventFlag* group, uint32_t flags);
// Returns the bits before clearing (VeskFlagErrorParameter for bits above the usable 24).
// Deferred like the set in an interrupt (VeskFlagErrorResource when that queue is full).
uint32_t vesk_event_flag_clear(VeskEventFlag* group, uint32_t flags);
// The group's bits now. Usable in interrupts.
uint32_t vesk_event_flag_get(VeskEventFlag* group);
// Waits for all (VeskFlagWaitAll) or any of `flags`, clearing them on success unless
// VeskFlagNoClear. Returns the group's bits when the wait ended, or VeskFlagErrorTimeout
// (timeout not 0) / VeskFlagErrorResource (timeout 0) when the condition was not met.
// VeskFlagErrorISR in interrupts, VeskFlagErrorParameter for bits above the usable 24.
uint32_t vesk_event_flag_wait(VeskEventFlag* group, uint32_t flags, uint32_t options, uint32_t timeout);
