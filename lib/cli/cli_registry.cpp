/*
 * Keeps commands in one growing array sorted by name, so that lookup is a binary search and
 * listing needs no sort. Registration finds the place of a name, opens a slot there if the name is
 * new, and fills in the command; lookup hands out a copy. Both hold the registry's mutex
 * throughout, because an insertion can shift entries or move the whole array. Exclusive commands
 * share one semaphore per name, which belongs to the entry and lives until the registry is freed.
 */
#include "cli/cli_registry.h"

#include <stdlib.h>
#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_mutex.h"

typedef struct {
    char* name;
    CliRegistryCommand command;
    // Owned by the entry and kept when the entry is replaced: an instance started from the old
    // entry still releases it when it ends.
    VeskSemaphore* run_semaphore;
} CliRegistryEntry;

// Kept sorted by name.
struct CliRegistryCommands {
    CliRegistryEntry* entries;
    size_t count;
    size_t capacity;
};

struct CliRegistry {
    CliRegistryCommands commands;
    VeskMutex* mutex;
};

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = (CliRegistry*)malloc(sizeof(CliRegistry));
    registry->mutex = vesk_mutex_alloc(VeskMutexTypeRecursive);
    return registry;
}

// Taking the lock first waits for a thread that still holds it. The mutex must be released before
// it is freed. Command contexts are not freed here; they stay with whoever registered them.
void cli_registry_free(CliRegistry* registry) {
    vesk_check(registry);
    cli_registry_lock(registry);
    for(size_t i = 0; i < registry->commands.count; i++) {
        CliRegistryEntry* entry = &registry->commands.entries[i];
        if(entry->run_semaphore) {
            vesk_semaphore_free(entry->run_semaphore);
        }
        free(entry->name);
    }
    if(registry->commands.entries) {
        free(registry->commands.entries);
    }
    cli_registry_unlock(registry);
    vesk_mutex_free(registry->mutex);
    free(registry);
}

// The mutex is recursive, so each lock needs its own unlock before another thread can get in.
void cli_registry_lock(CliRegistry* registry) {
    vesk_check(registry);
    vesk_check(vesk_mutex_acquire(registry->mutex, VeskWaitForever) == VeskStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    vesk_check(registry);
    vesk_check(vesk_mutex_release(registry->mutex) == VeskStatusOk);
}

// Position of `name`, or where it would be inserted; `found` tells which.
static size_t cli_registry_find(const CliRegistryCommands* commands, const char* name, bool* found) {
    size_t low = 0;
    size_t high = commands->count;
    while(low < high) {
        // Halving the distance rather than the sum keeps the index from overflowing. With names
        // "a", "c", "e" and a search for "d": middle 1 moves low to 2, middle 2 moves high to 2,
        // and 2 is the insertion place.
        size_t middle = low + (high - low) / 2;
        int order = strcmp(commands->entries[middle].name, name);
        if(order == 0) {
            *found = true;
            return middle;
        }
        if(order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    *found = false;
    return low;
}

// Expects the lock to be held and `position` to come from a search that did not find the name; any
// other position would break the sort order.
static CliRegistryEntry* cli_registry_insert(CliRegistryCommands* commands, size_t position, const char* name) {
    if(commands->count == commands->capacity) {
        // Capacity goes 8, 16, 32 and so on. Growing may move the array, so pointers to entries do
        // not survive an insertion.
        size_t capacity = commands->capacity ? commands->capacity * 2 : 8;
        size_t bytes = capacity * sizeof(CliRegistryEntry);
        commands->entries = (CliRegistryEntry*)(commands->entries ? realloc(commands->entries, bytes) : malloc(bytes));
        commands->capacity = capacity;
    }
    // Uses the count before it is raised: with 5 entries and position 2, entries 2 to 4 move up by
    // one.
    memmove(&commands->entries[position + 1], &commands->entries[position],
            (commands->count - position) * sizeof(CliRegistryEntry));
    commands->count++;
    CliRegistryEntry* entry = &commands->entries[position];
    // The slot still holds the bytes of the entry that moved up. Without clearing, its semaphore
    // pointer would be taken for this entry's own and be freed twice.
    memset(entry, 0, sizeof(*entry));
    // The entry owns a copy, so the caller's string need not outlive the call.
    entry->name = strdup(name);
    return entry;
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    vesk_check(registry);
    vesk_check(name);
    vesk_check(callback);
    vesk_check(strchr(name, ' ') == NULL);
    vesk_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    // Search, insertion and filling share one lock, since another registration in between could
    // make the position stale.
    cli_registry_lock(registry);
    bool found = false;
    size_t position = cli_registry_find(&registry->commands, name, &found);
    CliRegistryEntry* entry =
        found ? &registry->commands.entries[position] : cli_registry_insert(&registry->commands, position, name);
    // Created once per name and starting available. Registering an exclusive command again reuses
    // it, so an instance of the old command that still runs holds back the new one.
    if((flags & CliCommandFlagExclusive) && entry->run_semaphore == NULL) {
        entry->run_semaphore = vesk_semaphore_alloc(1, 1);
    }
    entry->command.context = context;
    entry->command.execute_callback = callback;
    entry->command.flags = flags;
    entry->command.stack_depth = stack_size;
    // A command replaced by a non-exclusive one shows no semaphore, while the entry keeps it for
    // later.
    entry->command.run_semaphore = (flags & CliCommandFlagExclusive) ? entry->run_semaphore : NULL;
    cli_registry_unlock(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_REGISTRY_DEFAULT_STACK_SIZE);
}

bool cli_registry_get_command(CliRegistry* registry, const VeskString* name, CliRegistryCommand* result) {
    vesk_check(registry);
    vesk_check(name);
    vesk_check(result);
    cli_registry_lock(registry);
    bool found = false;
    size_t position = cli_registry_find(&registry->commands, vesk_string_get_cstr(name), &found);
    // `result` is left untouched when the name is unknown. The copy stays usable after the unlock,
    // but its semaphore still belongs to the registry.
    if(found) {
        *result = registry->commands.entries[position].command;
    }
    cli_registry_unlock(registry);
    return found;
}

const CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    vesk_check(registry);
    return &registry->commands;
}

size_t cli_registry_commands_size(const CliRegistryCommands* commands) {
    vesk_check(commands);
    return commands->count;
}

// The name lives as long as the registry, but its index may change with the next registration.
const char* cli_registry_commands_name_at(const CliRegistryCommands* commands, size_t index) {
    vesk_check(commands);
    vesk_check(index < commands->count);
    return commands->entries[index].name;
}
