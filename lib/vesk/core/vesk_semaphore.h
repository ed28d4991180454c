// Binary and counting semaphores; an event loop can wait on them (In: count above 0, Out: room).
#pragma once

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_event_loop_link.h"

typedef struct VeskSemaphore VeskSemaphore;

// max_count >= 1 and initial_count <= max_count. max_count 1 makes a binary semaphore. Not from interrupts.
VeskSemaphore* vesk_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// Not from interrupts; no event loop may be subscribed.
void vesk_semaphore_free(VeskSemaphore* semaphore);
// In interrupts only timeout 0 is allowed (ErrorParameter otherwise) and failure is ErrorResource;
// in a thread failure is ErrorTimeout (timeout not 0) or ErrorResource (timeout 0).
VeskStatus vesk_semaphore_acquire(VeskSemaphore* semaphore, uint32_t timeout);
// ErrorResource when the count is at its maximum. Usable in interrupts.
VeskStatus vesk_semaphore_release(VeskSemaphore* semaphore);
uint32_t vesk_semaphore_get_count(VeskSemaphore* semaphore);
// max_count minus count.
uint32_t vesk_semaphore_get_space(VeskSemaphore* semaphore);

extern const VeskEventLoopContract vesk_semaphore_event_loop_contract;
