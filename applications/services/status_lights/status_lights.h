// The status lights service: plays one preset at a time on the RGB status light (a static
// colour, a fade, a rainbow, a blink or a short notification). Commands arrive from the host on
// the StatusLights channel and from other services through the record "status_lights"; both go
// through one queue, so they run in arrival order. Colours pass through the brightness setting
// and a gamma curve before they reach the PWM outputs.
//
// The channel is opened once the link is up, so the service never waits for the link; a failed
// link stops the running preset and switches the light off (services may light it again).
// Frames from the host outside the protocol (not one 6-byte command, an unknown command id, a
// preset above 5, a brightness above 100) are dropped with a warning.
#pragma once

#include <stdint.h>

#include "toolbox/color.h"

// The record under which the service is published.
#define STATUS_LIGHTS_RECORD_NAME "status_lights"

typedef struct StatusLights StatusLights;

// Preset numbers, as the host sends them.
typedef enum {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetNotification = 5,
    StatusLightsPresetsCount = 6,
} StatusLightsPreset;

typedef enum {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdMax = 2,
} StatusLightsCommandId;

// One command, identical in the queue and on the wire (6 bytes, no padding).
typedef struct {
    uint8_t id;  // StatusLightsCommandId
    union {
        uint8_t preset;      // RunPreset: StatusLightsPreset, 0 to 5
        uint8_t brightness;  // SetBrightness: percent, 0 to 100
    };
    Color color;  // RunPreset: the colour (b, g, r, a); present but ignored by SetBrightness
} StatusLightsCommand;

static_assert(sizeof(StatusLightsCommand) == 6, "a status lights command is six bytes");

// Service entry: allocates the service, publishes it and runs its loop; never returns.
int32_t status_lights_srv(void* arg);

// Queues a RunPreset command (instance from the record, preset 0 to 5, anything else stops the
// system). Waits without limit for room in the queue and returns before the command runs.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);
