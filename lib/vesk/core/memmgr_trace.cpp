// Per-thread allocation tracking: for each tracked thread, a map from the payload address of every
// block it allocated to the block's size.
//
// The maps live in the heap they describe. The depth counter is raised while the tracker works,
// so its own allocations are not reported back to it. Everything runs with the scheduler
// suspended.

#include "FreeRTOS.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/memmgr_i.h"
#include "vesk/core/vesk_check.h"

#define MEMMGR_TRACE_INITIAL_CAPACITY 16u

typedef struct {
    void* address;  // null: empty slot
    size_t size;
} MemmgrTraceEntry;

// Open addressing with linear probing; the capacity is a power of two.
typedef struct MemmgrThreadTrace {
    struct MemmgrThreadTrace* next;
    VeskThreadId thread_id;
    MemmgrTraceEntry* entries;
    size_t capacity;
    size_t count;
} MemmgrThreadTrace;

static MemmgrThreadTrace* memmgr_heap_thread_dict;
static uint32_t memmgr_heap_thread_trace_depth;
uint32_t memmgr_heap_traced_thread_count;

static void memmgr_trace_begin(void) {
    if(xPortIsInsideInterrupt()) {
        vesk_crash("memmgt in ISR");
    }
    vTaskSuspendAll();
    memmgr_heap_thread_trace_depth++;
}

static void memmgr_trace_end(void) {
    memmgr_heap_thread_trace_depth--;
    xTaskResumeAll();
}

static MemmgrThreadTrace* memmgr_trace_find(VeskThreadId thread_id, MemmgrThreadTrace*** link) {
    MemmgrThreadTrace** at = &memmgr_heap_thread_dict;
    while(*at != NULL && (*at)->thread_id != thread_id) {
        at = &(*at)->next;
    }
    if(link != NULL) {
        *link = at;
    }
    return *at;
}

static inline size_t memmgr_trace_slot(const MemmgrThreadTrace* trace, const void* address) {
    // Payloads are aligned, so the low bits carry nothing.
    uint32_t key = (uint32_t)((uintptr_t)address / MEMMGR_BYTE_ALIGNMENT);
    return (size_t)(key * 2654435761u) & (trace->capacity - 1u);
}

static void memmgr_trace_place(MemmgrThreadTrace* trace, void* address, size_t size) {
    size_t slot = memmgr_trace_slot(trace, address);
    while(trace->entries[slot].address != NULL && trace->entries[slot].address != address) {
        slot = (slot + 1u) & (trace->capacity - 1u);
    }
    if(trace->entries[slot].address == NULL) {
        trace->count++;
    }
    trace->entries[slot].address = address;
    trace->entries[slot].size = size;
}

static void memmgr_trace_grow(MemmgrThreadTrace* trace) {
    MemmgrTraceEntry* old_entries = trace->entries;
    size_t old_capacity = trace->capacity;
    trace->capacity = old_capacity != 0 ? old_capacity * 2u : MEMMGR_TRACE_INITIAL_CAPACITY;
    trace->entries = (MemmgrTraceEntry*)memmgr_heap_alloc(trace->capacity * sizeof(MemmgrTraceEntry));
    trace->count = 0;
    for(size_t i = 0; i < old_capacity; i++) {
        if(old_entries[i].address != NULL) {
            memmgr_trace_place(trace, old_entries[i].address, old_entries[i].size);
        }
    }
    memmgr_heap_free(old_entries);
}

static void memmgr_trace_insert(MemmgrThreadTrace* trace, void* address, size_t size) {
    // Keep at least a quarter of the slots empty so that probes stay short.
    if((trace->count + 1u) * 4u > trace->capacity * 3u) {
        memmgr_trace_grow(trace);
    }
    memmgr_trace_place(trace, address, size);
}

static void memmgr_trace_erase(MemmgrThreadTrace* trace, const void* address) {
    if(trace->capacity == 0) {
        return;
    }
    size_t mask = trace->capacity - 1u;
    size_t slot = memmgr_trace_slot(trace, address);
    while(trace->entries[slot].address != address) {
        if(trace->entries[slot].address == NULL) {
            return;
        }
        slot = (slot + 1u) & mask;
    }
    // Shift later members of the probe run back so that no lookup stops at the hole.
    size_t hole = slot;
    size_t next = (hole + 1u) & mask;
    while(trace->entries[next].address != NULL) {
        size_t home = memmgr_trace_slot(trace, trace->entries[next].address);
        bool movable = ((next - home) & mask) >= ((next - hole) & mask);
        if(movable) {
            trace->entries[hole] = trace->entries[next];
            hole = next;
        }
        next = (next + 1u) & mask;
    }
    trace->entries[hole].address = NULL;
    trace->entries[hole].size = 0;
    trace->count--;
}

static MemmgrThreadTrace* memmgr_trace_of_current(void) {
    if(memmgr_heap_thread_trace_depth != 0) {
        return NULL;
    }
    TaskHandle_t current = xTaskGetCurrentTaskHandle();
    if(current == NULL) {
        return NULL;
    }
    return memmgr_trace_find((VeskThreadId)current, NULL);
}

void memmgr_trace_report_alloc(void* pointer, size_t size) {
    MemmgrThreadTrace* trace = memmgr_trace_of_current();
    if(trace == NULL) {
        return;
    }
    memmgr_heap_thread_trace_depth++;
    memmgr_trace_insert(trace, pointer, size);
    memmgr_heap_thread_trace_depth--;
}

void memmgr_trace_report_free(void* pointer) {
    MemmgrThreadTrace* trace = memmgr_trace_of_current();
    if(trace == NULL) {
        return;
    }
    memmgr_heap_thread_trace_depth++;
    memmgr_trace_erase(trace, pointer);
    memmgr_heap_thread_trace_depth--;
}

void memmgr_heap_enable_thread_trace(VeskThreadId thread_id) {
    memmgr_trace_begin();
    vesk_check(memmgr_trace_find(thread_id, NULL) == NULL);
    MemmgrThreadTrace* trace = (MemmgrThreadTrace*)memmgr_heap_alloc(sizeof(MemmgrThreadTrace));
    trace->thread_id = thread_id;
    trace->next = memmgr_heap_thread_dict;
    memmgr_heap_thread_dict = trace;
    memmgr_heap_traced_thread_count++;
    memmgr_trace_end();
}

void memmgr_heap_disable_thread_trace(VeskThreadId thread_id) {
    memmgr_trace_begin();
    MemmgrThreadTrace** link = NULL;
    MemmgrThreadTrace* trace = memmgr_trace_find(thread_id, &link);
    vesk_check(trace != NULL);
    *link = trace->next;
    memmgr_heap_traced_thread_count--;
    memmgr_heap_free(trace->entries);
    memmgr_heap_free(trace);
    memmgr_trace_end();
}

size_t memmgr_heap_get_thread_memory(VeskThreadId thread_id) {
    memmgr_trace_begin();
    size_t total = MEMMGR_THREAD_NOT_TRACKED;
    const MemmgrThreadTrace* trace = memmgr_trace_find(thread_id, NULL);
    if(trace != NULL) {
        total = 0;
        for(size_t i = 0; i < trace->capacity; i++) {
            const MemmgrTraceEntry* entry = &trace->entries[i];
            // A block freed by another thread stays listed here; it counts only while allocated.
            if(entry->address != NULL && memmgr_heap_block_is_allocated(entry->address)) {
                total += entry->size;
            }
        }
    }
    memmgr_trace_end();
    return total;
}
