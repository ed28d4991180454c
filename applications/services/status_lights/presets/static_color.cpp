/*
 * Plays a single colour: it is stored in the preset's state at creation and handed out unchanged
 * at each step until the service frees that state.
 */
#include <stdlib.h>

#include "applications/services/status_lights/presets/status_lights_presets.h"

typedef struct {
    // The command that brought the colour is gone by the next timer step, hence this copy.
    Color color;
} StaticColor;

static void* static_color_alloc(Color color) {
    StaticColor* instance = (StaticColor*)malloc(sizeof(StaticColor));
    instance->color = color;
    return instance;
}

static void static_color_free(void* instance) {
    free(instance);
}

static void static_color_run(void* instance, Color* color) {
    *color = ((StaticColor*)instance)->color;
}

// A steady colour; the slow step only refreshes it.
const StatusLightsPresetBase status_lights_preset_static_color = {
    .alloc = static_color_alloc,
    .free = static_color_free,
    .run = static_color_run,
    .period_ms = 1000,
    .repeat_count = 0,
    .override_brightness = false,
};
