// Thread statistics: a snapshot list of every kernel task with its identity, stack and heap
// figures, state and CPU share, refreshed on demand, plus the share of time spent in interrupt
// handlers. CPU shares are measured between two consecutive refreshes of the same list, so the
// first refresh shows 0 for every task. A list belongs to one caller.
#pragma once

#include <stddef.h>

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_thread.h"

typedef struct {
    VeskThreadId thread;        // the kernel task (for runtime threads also the VeskThread)
    char* app_id;               // owned copy: the appid, or "system" for non-runtime tasks
    char* name;                 // owned copy of the kernel task name
    VeskThreadPriority priority;
    uintptr_t stack_address;    // lowest address of the task's stack
    size_t heap;                // heap held by the task when tracked, else 0
    uint32_t stack_size;        // bytes
    uint32_t stack_min_free;    // smallest free stack so far, bytes
    const char* state;          // kernel state name
    float cpu;                  // percent over the last interval
    uint32_t counter_previous;  // run-time counter (cycles) at the previous refresh
    uint32_t counter_current;   // ... and at the latest one
    uint32_t tick;              // tick of the refresh that last saw the task
} VeskThreadListItem;

typedef struct VeskThreadList VeskThreadList;

VeskThreadList* vesk_thread_list_alloc(void);
// Frees the items too.
void vesk_thread_list_free(VeskThreadList* list);
size_t vesk_thread_list_size(VeskThreadList* list);
// `position` must be below the size (else the system stops).
VeskThreadListItem* vesk_thread_list_get_at(VeskThreadList* list, size_t position);
// The item of the thread; a new one is appended at the end when there is none.
VeskThreadListItem* vesk_thread_list_get_or_insert(VeskThreadList* list, VeskThreadId thread);

// Refreshes the list from the kernel with the scheduler suspended. Not from interrupts.
bool vesk_thread_enumerate(VeskThreadList* list);
// Updates the CPU figures from the total run time and drops tasks not seen at `tick`.
void vesk_thread_list_process(VeskThreadList* list, uint32_t runtime, uint32_t tick);
// Share of the last interval spent in interrupt handlers, 0.0 to 1.0.
float vesk_thread_list_get_isr_time(VeskThreadList* list);
