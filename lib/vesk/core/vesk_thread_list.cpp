/*
 * Keeps statistics of the kernel's tasks from one refresh to the next. Two arrays refer to the
 * same items: one in first-seen order, which callers index, and one sorted by task handle, which
 * makes a lookup a binary search, so inserting and removing must update both. A refresh suspends
 * the scheduler, takes a kernel snapshot, finds or creates the item of each task in it and stamps
 * that item with the refresh tick. Processing then computes CPU shares from the counter
 * differences and frees the items whose stamp is old.
 */
#include "vesk/core/vesk_thread_list.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"

// An entry of the search map, kept sorted by thread id.
typedef struct {
    VeskThreadId thread;
    // Not owned here: the same pointer stands in the items array, through which the item is freed.
    VeskThreadListItem* item;
} VeskThreadListSearchEntry;

struct VeskThreadList {
    VeskThreadListItem** items;  // in the order tasks were first seen
    size_t items_count;
    size_t items_capacity;
    VeskThreadListSearchEntry* search;  // items_count entries, same capacity
    // Total run time at the last two processing calls; the difference is the divisor for the CPU
    // shares and the interrupt share.
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

// CPU shares above this are measurement artefacts (a counter that wrapped) and read as 0.
#define VESK_THREAD_LIST_CPU_MAX 200.0f

// The state text is left alone because the item borrows that pointer, unlike the two strings it
// copied.
static void vesk_thread_list_item_free(VeskThreadListItem* item) {
    free(item->app_id);
    free(item->name);
    free(item);
}

// Keeps an owned copy of `text`, copying only when it changed.
static void vesk_thread_list_set_text(char** field, const char* text) {
    if(*field && strcmp(*field, text) == 0) return;
    // In a fresh zeroed item the field is null, and free does nothing with a null pointer, so the
    // first copy needs no special case.
    free(*field);
    *field = strdup(text);
}

// Position of the first of `count` search entries whose thread is not below `thread`.
static size_t vesk_thread_list_search_position(const VeskThreadListSearchEntry* search, size_t count,
                                               VeskThreadId thread) {
    // The answer stays within low..high. With handles 10, 20, 30 and a search for 25, middle 1
    // (20) moves low to 2, middle 2 (30) moves high to 2, and 2 is returned: the place where 25
    // belongs. A handle above all others gives `count`, so callers must test the position before
    // reading the entry.
    size_t low = 0;
    size_t high = count;
    while(low < high) {
        size_t middle = low + (high - low) / 2;
        if((uintptr_t)search[middle].thread < (uintptr_t)thread) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Takes the number of search entries as an argument because processing removes several entries
// before it updates items_count. An item missing from the search map stops the system, since the
// two arrays would then disagree.
static void vesk_thread_list_search_remove(VeskThreadList* list, size_t count, VeskThreadId thread) {
    size_t position = vesk_thread_list_search_position(list->search, count, thread);
    vesk_check(position < count && list->search[position].thread == thread);
    memmove(&list->search[position], &list->search[position + 1], (count - position - 1) * sizeof(list->search[0]));
}

static void vesk_thread_list_grow(VeskThreadList* list) {
    // Capacity runs 16, 32, 64 and so on. A new list has null arrays, for which realloc acts as
    // malloc.
    size_t capacity = list->items_capacity ? list->items_capacity * 2 : 16;
    list->items = (VeskThreadListItem**)realloc(list->items, capacity * sizeof(list->items[0]));
    list->search = (VeskThreadListSearchEntry*)realloc(list->search, capacity * sizeof(list->search[0]));
    list->items_capacity = capacity;
}

VeskThreadList* vesk_thread_list_alloc(void) {
    VeskThreadList* list = (VeskThreadList*)malloc(sizeof(VeskThreadList));
    memset(list, 0, sizeof(*list));
    return list;
}

void vesk_thread_list_free(VeskThreadList* list) {
    vesk_check(list != NULL);
    for(size_t i = 0; i < list->items_count; i++) vesk_thread_list_item_free(list->items[i]);
    free(list->items);
    free(list->search);
    free(list);
}

size_t vesk_thread_list_size(VeskThreadList* list) {
    vesk_check(list != NULL);
    return list->items_count;
}

VeskThreadListItem* vesk_thread_list_get_at(VeskThreadList* list, size_t position) {
    vesk_check(list != NULL);
    vesk_check(position < list->items_count);
    return list->items[position];
}

// Items are allocated one by one, so a returned pointer survives growth of the arrays; it ends
// when a refresh drops the task or the list is freed.
VeskThreadListItem* vesk_thread_list_get_or_insert(VeskThreadList* list, VeskThreadId thread) {
    vesk_check(list != NULL);
    size_t position = vesk_thread_list_search_position(list->search, list->items_count, thread);
    if(position < list->items_count && list->search[position].thread == thread) return list->search[position].item;

    if(list->items_count == list->items_capacity) vesk_thread_list_grow(list);
    VeskThreadListItem* item = (VeskThreadListItem*)malloc(sizeof(VeskThreadListItem));
    // The zeroed counters mark the task as new, which makes its first CPU share 0.
    memset(item, 0, sizeof(*item));
    item->thread = thread;
    // Opens a gap at the insertion point so that the map stays sorted. The ranges overlap, hence
    // memmove; with 5 entries and position 3, two entries move up.
    memmove(&list->search[position + 1], &list->search[position],
            (list->items_count - position) * sizeof(list->search[0]));
    list->search[position].thread = thread;
    list->search[position].item = item;
    list->items[list->items_count++] = item;
    return item;
}

// Heap tracking reports all bits set for a task it does not follow.
static size_t vesk_thread_list_heap_of(VeskThreadId thread) {
    size_t heap = memmgr_heap_get_thread_memory(thread);
    return heap == (size_t)0xFFFFFFFFu ? 0 : heap;
}

static void vesk_thread_list_update_item(VeskThreadListItem* item, const TaskStatus_t* status, uint32_t tick) {
    VeskThreadId thread = status->xHandle;
    vesk_thread_list_set_text(&item->app_id, vesk_thread_get_appid(thread));
    vesk_thread_list_set_text(&item->name, status->pcTaskName);
    item->priority = (VeskThreadPriority)status->uxCurrentPriority;
    item->stack_address = (uintptr_t)status->pxStackBase;
    item->heap = vesk_thread_list_heap_of(thread);
    // From the lowest word to the highest one, both included.
    uintptr_t stack_end = (uintptr_t)pxTaskGetStackEnd(status->xHandle);
    // Both addresses name whole words, so one word is added: base 0x1000 and end 0x13FC with
    // 4-byte words give 0x400, or 1024 bytes.
    item->stack_size = (uint32_t)(stack_end - (uintptr_t)status->pxStackBase + sizeof(StackType_t));
    item->stack_min_free = vesk_thread_get_stack_space(thread);
    item->state = vesk_thread_state_name(status->eCurrentState);
    item->counter_previous = item->counter_current;
    item->counter_current = status->ulRunTimeCounter;
    item->tick = tick;
}

bool vesk_thread_enumerate(VeskThreadList* list) {
    vesk_check(list != NULL);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // Held from counting the tasks to the end of processing, so that no other task can change the
    // number between sizing the array and filling it; the kernel fills nothing when the array is
    // too small.
    int32_t lock = vesk_kernel_lock();
    uint32_t tick = vesk_get_tick();

    UBaseType_t capacity = uxTaskGetNumberOfTasks();
    vesk_check(capacity > 0);
    TaskStatus_t* statuses = (TaskStatus_t*)malloc(capacity * sizeof(TaskStatus_t));
    uint32_t runtime = 0;
    UBaseType_t count = uxTaskGetSystemState(statuses, capacity, &runtime);
    for(UBaseType_t i = 0; i < count; i++) {
        VeskThreadListItem* item = vesk_thread_list_get_or_insert(list, statuses[i].xHandle);
        vesk_thread_list_update_item(item, &statuses[i], tick);
    }
    free(statuses);

    vesk_thread_list_process(list, runtime, tick);
    vesk_kernel_restore_lock(lock);
    return true;
}

static float vesk_thread_list_cpu(const VeskThreadList* list, const VeskThreadListItem* item) {
    uint32_t delta = item->counter_current - item->counter_previous;
    // A previous counter of 0 means there is no earlier measurement to compare with. Otherwise a
    // task that ran 2500 of 10000 counts gets 25 percent. The unsigned subtraction above stays
    // right across one wrap of the task's counter.
    if(delta == 0 || item->counter_previous == 0 || item->counter_current == 0) return 0.0f;
    float cpu = (float)delta / (float)(list->runtime_current - list->runtime_previous) * 100.0f;
    return cpu > VESK_THREAD_LIST_CPU_MAX ? 0.0f : cpu;
}

void vesk_thread_list_process(VeskThreadList* list, uint32_t runtime, uint32_t tick) {
    vesk_check(list != NULL);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = vesk_hal_interrupt_get_time_in_isr_total();

    // Counts the search entries while the loop runs; items_count must keep its old value until the
    // end because it bounds the loop.
    size_t count = list->items_count;
    size_t kept = 0;
    for(size_t i = 0; i < list->items_count; i++) {
        VeskThreadListItem* item = list->items[i];
        // The refresh stamped each task it saw with this tick, so another value means the task has
        // gone.
        if(item->tick != tick) {
            vesk_thread_list_search_remove(list, count, item->thread);
            count--;
            vesk_thread_list_item_free(item);
            continue;
        }
        item->cpu = vesk_thread_list_cpu(list, item);
        // Compacts in place and keeps the order. `kept` is at most `i`, so no unread item is
        // overwritten.
        list->items[kept++] = item;
    }
    list->items_count = kept;
}

float vesk_thread_list_get_isr_time(VeskThreadList* list) {
    vesk_check(list != NULL);
    uint32_t runtime = list->runtime_current - list->runtime_previous;
    if(runtime == 0) return 0.0f;
    return (float)(list->isr_current - list->isr_previous) / (float)runtime;
}
