// The firmware-update hint at start-up: holding the firmware-update button while the device
// powers up blinks the status light orange for three seconds, then shows steady red until the
// host has synchronised over the link. Releasing the button during the warning, or the link
// coming up, turns the light off. Only the light changes; nothing else depends on it.
#pragma once

#include <stdint.h>

#include "applications/services/input/input.h"
#include "applications/services/status_lights/status_lights.h"

// The button that asks for firmware-update mode.
static const InputButton dfu_boot_button = InputButtonOk;
static const uint8_t dfu_boot_button_mask = InputButtonMaskOk;

// Thread flags of the hook thread.
typedef enum {
    StartupDfuHookFlagButtonRelease = 1,
    StartupDfuHookFlagIntercomSync = 2,
    StartupDfuHookFlagAny = 3,
} StartupDfuHookFlag;

typedef enum {
    StartupDfuHookStateDfuWarn = 0,   // blinking orange, up to three seconds
    StartupDfuHookStateDfuEnter = 1,  // steady red until the link is up
    StartupDfuHookStateAbort = 2,     // light off
    StartupDfuHookStateExit = 3,
} StartupDfuHookState;

// How long the warning lasts before the hint turns red.
#define STARTUP_DFU_HOOK_WARN_MS 3000u

// The start-up hook (runs once per boot in its own thread); returns when the hint is over.
void startup_dfu_hook_on_system_start(void);

// Runs the hint from `state` in the calling thread (the hook's thread), using the status light
// of `status_lights`; returns at Exit. A state outside the machine stops the system.
void startup_dfu_hook_run(StatusLights* status_lights, StartupDfuHookState state);
