// The command registry: commands of the command line, registered by name with their flags, the
// stack of the thread they run in and a context. The system registry is published as record
// "cli" (see cli.h); each shell keeps a private registry of its built-in commands too.
//
// Registration and lookup work from any thread; a recursive mutex guards the registry, so a
// lookup during iteration by the same thread is safe. Names are listed in byte-wise ascending
// order.
#pragma once

#include <stddef.h>

#include "containers/pipe.h"
#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_string.h"

typedef enum {
    CliCommandFlagDefault = 0,             // a thread of its own with the pipe as standard I/O
    CliCommandFlagParallelUnsafe = 1 << 0,  // carried, not acted upon
    CliCommandFlagInsomniaSafe = 1 << 1,    // carried, not acted upon
    CliCommandFlagDontAttachStdio = 1 << 2, // the command's thread keeps its own standard I/O
    CliCommandFlagUseShellThread = 1 << 3,  // runs in the shell's thread (not with DontAttachStdio)
    CliCommandFlagExclusive = 1 << 4,       // at most one instance at a time across all shells
    CliCommandFlagExternal = 1 << 5,        // carried, not acted upon
} CliCommandFlag;

// `args` holds everything after the first space of the command line (possibly empty); the
// command may consume it.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VeskString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;             // bytes of the command thread's stack
    VeskSemaphore* run_semaphore;   // exclusive commands only: taken while an instance runs
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;
typedef struct CliRegistryCommands CliRegistryCommands;

// Stack of a command registered without one.
#define CLI_REGISTRY_DEFAULT_STACK_SIZE 4096u

CliRegistry* cli_registry_alloc(void);
// Nobody may use the registry any more.
void cli_registry_free(CliRegistry* registry);

// Registers (or replaces) the command `name`. The name must not contain a space;
// CliCommandFlagUseShellThread together with CliCommandFlagDontAttachStdio is refused.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
// Copies the entry of `name` into `result`; false when there is none.
bool cli_registry_get_command(CliRegistry* registry, const VeskString* name, CliRegistryCommand* result);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// The registered commands; iterate only while the registry is locked.
const CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
size_t cli_registry_commands_size(const CliRegistryCommands* commands);
// Name of the command at `index` (below the size) in listing order.
const char* cli_registry_commands_name_at(const CliRegistryCommands* commands, size_t index);
