/*
 * Alternates a colour with black. The endless blink and the notification share these functions and
 * this state, and differ in how long they run and whether they override the brightness setting.
 */
#include <stdlib.h>

#include "applications/services/status_lights/presets/status_lights_presets.h"

typedef struct {
    Color color;
    // False until the first step, which therefore shows the colour; each step then flips it. At
    // 500 ms a step, one cycle of colour and black takes a second.
    bool is_on;
} Blink;

static void* blink_alloc(Color color) {
    Blink* instance = (Blink*)malloc(sizeof(Blink));
    instance->color = color;
    instance->is_on = false;
    return instance;
}

static void blink_free(void* instance) {
    free(instance);
}

// Starts with the colour, then black, and so on.
static void blink_run(void* context, Color* color) {
    Blink* instance = (Blink*)context;
    *color = instance->is_on ? Color{.b = 0, .g = 0, .r = 0, .a = 255} : instance->color;
    instance->is_on = !instance->is_on;
}

const StatusLightsPresetBase status_lights_preset_blink = {
    .alloc = blink_alloc,
    .free = blink_free,
    .run = blink_run,
    .period_ms = 500,
    .repeat_count = 0,
    .override_brightness = false,
};

// Three blinks at full brightness, then the light goes off.
const StatusLightsPresetBase status_lights_preset_notification = {
    .alloc = blink_alloc,
    .free = blink_free,
    .run = blink_run,
    .period_ms = 500,
    .repeat_count = 6,
    .override_brightness = true,
};
