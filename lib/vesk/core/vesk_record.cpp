/*
 * Maps names to published pointers through one global linked list guarded by one mutex. Creating
 * stores the data and raises the entry's Ready flag; opening waits on that flag outside the lock,
 * then takes the lock to read the data and count a holder. Both create a missing entry, so they
 * can come in either order. Because entries stay in the list for good, an entry pointer remains
 * usable after the lock is released. vesk_record_init must run before all other calls.
 */
#include "vesk/core/vesk_record.h"

#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_thread.h"

typedef struct {
    VeskThreadId owner;
    VeskEventFlag* flags;  // VeskRecordFlagReady once the record has data
    void* data;
    // Successful opens not yet closed.
    uint16_t holders_count;
    // Calls now inside vesk_record_open_ex. An opener that has just succeeded is briefly counted
    // here and as a holder.
    uint16_t waiting_count;
} VeskRecordData;

// Entries are created on first mention (by create or by open) and never removed.
typedef struct VeskRecordEntry {
    char* name;
    VeskRecordData record;
    struct VeskRecordEntry* next;
} VeskRecordEntry;

typedef struct {
    VeskMutex* mutex;
    VeskRecordEntry* entries;
} VeskRecordRegistry;

static VeskRecordRegistry* vesk_record_registry;

static void vesk_record_lock(void) {
    // Fails when a record is used before vesk_record_init.
    vesk_check(vesk_record_registry != NULL);
    vesk_check(vesk_mutex_acquire(vesk_record_registry->mutex, VeskWaitForever) == VeskStatusOk);
}

static void vesk_record_unlock(void) {
    vesk_check(vesk_mutex_release(vesk_record_registry->mutex) == VeskStatusOk);
}

// Registry locked.
static VeskRecordEntry* vesk_record_find(const char* name) {
    for(VeskRecordEntry* entry = vesk_record_registry->entries; entry; entry = entry->next) {
        if(strcmp(entry->name, name) == 0) return entry;
    }
    return NULL;
}

// Registry locked.
static VeskRecordEntry* vesk_record_find_or_create(const char* name) {
    VeskRecordEntry* entry = vesk_record_find(name);
    if(entry) return entry;
    entry = (VeskRecordEntry*)malloc(sizeof(VeskRecordEntry));
    // The entry keeps its own copy, so the caller's string need not outlive the call.
    entry->name = strdup(name);
    entry->record.owner = NULL;
    entry->record.flags = vesk_event_flag_alloc();
    entry->record.data = NULL;
    entry->record.holders_count = 0;
    entry->record.waiting_count = 0;
    entry->next = vesk_record_registry->entries;
    vesk_record_registry->entries = entry;
    return entry;
}

void vesk_record_init(void) {
    // A second init would replace the registry and lose the existing entries. There is no lock yet
    // to guard this step.
    vesk_check(vesk_record_registry == NULL);
    vesk_record_registry = (VeskRecordRegistry*)malloc(sizeof(VeskRecordRegistry));
    vesk_record_registry->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    vesk_record_registry->entries = NULL;
}

void vesk_record_create(const char* name, void* data) {
    vesk_check(name != NULL);
    // Null data marks an entry that is known but not published, so it cannot be a published value.
    vesk_check(data != NULL);
    vesk_record_lock();
    VeskRecordEntry* entry = vesk_record_find_or_create(name);
    // An entry made earlier by a waiting opener passes, since it has neither owner nor data yet.
    vesk_check(entry->record.owner == NULL && entry->record.data == NULL);
    entry->record.owner = vesk_thread_get_current_id();
    entry->record.data = data;
    // The flag is raised after the data is stored and while the lock is held, so a woken opener
    // gets the lock only once the record is complete.
    vesk_event_flag_set(entry->record.flags, VeskRecordFlagReady);
    vesk_record_unlock();
}

void* vesk_record_open(const char* name) {
    return vesk_record_open_ex(name, VeskWaitForever);
}

// Ticks left of `timeout` since `start`; forever stays forever.
static uint32_t vesk_record_remaining(uint32_t timeout, uint32_t start) {
    if(timeout == VeskWaitForever) return VeskWaitForever;
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 elapsed ticks, so a timeout of 100 leaves 68.
    uint32_t elapsed = vesk_get_tick() - start;
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

// A wait for the Ready flag may only fail the way its own timeout lets it.
static void vesk_record_check_wait_failure(uint32_t result, uint32_t wait_timeout) {
    // An unlimited wait has no valid way to fail. A wait of 0 must report ErrorResource and a
    // limited one ErrorTimeout; anything else stops the system.
    if(wait_timeout == VeskWaitForever) vesk_crash();
    if(wait_timeout == 0) {
        vesk_check(result == VeskFlagErrorResource);
    } else {
        vesk_check(result == VeskFlagErrorTimeout);
    }
}

void* vesk_record_open_ex(const char* name, uint32_t timeout) {
    vesk_check(name != NULL);
    // Read before the lock, so time spent waiting for the registry counts against the timeout. The
    // lock itself is waited for without limit.
    uint32_t start = vesk_get_tick();

    vesk_record_lock();
    VeskRecordEntry* entry = vesk_record_find_or_create(name);
    vesk_check(entry->record.waiting_count < UINT16_MAX);
    entry->record.waiting_count++;
    // The lock must be released before the wait, otherwise vesk_record_create could never take it
    // to publish.
    vesk_record_unlock();

    void* result = NULL;
    while(!result) {
        uint32_t wait_timeout = vesk_record_remaining(timeout, start);
        // NoClear leaves Ready set, so one publication serves all present and later openers.
        uint32_t flags = vesk_event_flag_wait(entry->record.flags, VeskRecordFlagReady,
                                              VeskFlagWaitAny | VeskFlagNoClear, wait_timeout);
        if(flags & VeskFlagError) {
            vesk_record_check_wait_failure(flags, wait_timeout);
            break;
        }
        vesk_record_lock();
        // The data is read again under the lock, and the holder is counted in the same step.
        // Without data the loop would wait again with only the time that remains.
        if(entry->record.data) {
            vesk_check(entry->record.holders_count < UINT16_MAX);
            entry->record.holders_count++;
            result = entry->record.data;
        }
        vesk_record_unlock();
    }

    // Reached after success and after a timeout alike, so the increment above is always balanced.
    vesk_record_lock();
    if(entry->record.waiting_count == 0) vesk_crash("Waiting count mismatch");
    entry->record.waiting_count--;
    vesk_record_unlock();
    return result;
}

void vesk_record_close(const char* name) {
    vesk_check(name != NULL);
    vesk_record_lock();
    // Uses the plain find, so closing an unknown name stops the system and adds no entry.
    VeskRecordEntry* entry = vesk_record_find(name);
    vesk_check(entry != NULL);
    if(entry->record.holders_count == 0) vesk_crash("Closed more times than opened");
    entry->record.holders_count--;
    vesk_record_unlock();
}

bool vesk_record_get_info(const char* name, VeskRecordInfo* info) {
    vesk_check(name != NULL);
    vesk_check(info != NULL);
    vesk_record_lock();
    VeskRecordEntry* entry = vesk_record_find(name);
    // The fields are copied under the lock and so belong together. For an unknown name `info` is
    // left untouched.
    if(entry) {
        info->owner = entry->record.owner;
        info->data = entry->record.data;
        info->holders_count = entry->record.holders_count;
        info->waiting_count = entry->record.waiting_count;
    }
    vesk_record_unlock();
    return entry != NULL;
}
