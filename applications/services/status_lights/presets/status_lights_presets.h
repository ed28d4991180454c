// The presets of the status light. Each one is a constant description: how to create its state
// from the command's colour, how to compute the next colour, how often to step and for how long.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/status_lights/status_lights.h"
#include "toolbox/color.h"

typedef void* (*StatusLightsPresetAlloc)(Color color);
typedef void (*StatusLightsPresetFree)(void* instance);
// Computes the next colour into `color`.
typedef void (*StatusLightsPresetRun)(void* instance, Color* color);

typedef struct {
    StatusLightsPresetAlloc alloc;
    StatusLightsPresetFree free;
    StatusLightsPresetRun run;
    uint32_t period_ms;         // step period
    uint32_t repeat_count;      // steps after which the preset ends; 0: endless
    bool override_brightness;   // shown at full brightness whatever the setting
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;
extern const StatusLightsPresetBase status_lights_preset_notification;

// Indexed by StatusLightsPreset; Off has no entry (null).
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];
