// The firmware's constant application tables, generated at build time from applications.txt.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "firmware_applications_si917/applications_types.h"

// One service: run_service starts `app` on its own thread with a null context, and attaches
// `appid` to that thread before it runs.
typedef struct {
    int32_t (*app)(void* context);
    const char* name;
    const char* appid;
    size_t stack_size;
} OstraInternalApplication;

// One start-up hook. Its callback takes and returns nothing, and runs once on a temporary thread
// with this stack size.
typedef struct {
    void (*callback)(void);
    size_t stack_size;
} OstraInternalOnStartHook;

typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;
    CliCommandFlag flags;
} OstraInternalCommandApplication;

extern const OstraInternalApplication OSTRA_SERVICES[];
extern const size_t OSTRA_SERVICES_COUNT;
extern const OstraInternalOnStartHook OSTRA_ON_SYSTEM_START[];
extern const size_t OSTRA_ON_SYSTEM_START_COUNT;
extern const OstraInternalCommandApplication OSTRA_CLI_COMMANDS[];
extern const size_t OSTRA_CLI_COMMANDS_COUNT;
