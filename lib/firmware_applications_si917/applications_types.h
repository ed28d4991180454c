// The types the application tables refer to.
#pragma once

#if __has_include("cli/cli_registry.h")
#include "cli/cli_registry.h"
#else
#include "vesk/core/vesk_string.h"
typedef struct PipeSide PipeSide;
typedef enum {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelUnsafe = 1,
    CliCommandFlagInsomniaSafe = 2,
    CliCommandFlagDontAttachStdio = 4,
    CliCommandFlagUseShellThread = 8,
    CliCommandFlagExclusive = 16,
    CliCommandFlagExternal = 32,
} CliCommandFlag;
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, VeskString* args, void* context);
#endif
