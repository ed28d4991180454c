#include <stdlib.h>

#include "applications/services/status_lights/presets/status_lights_presets.h"

typedef struct {
    uint8_t tick;
    Color color;
} Fade;

static void* fade_alloc(Color color) {
    Fade* instance = (Fade*)malloc(sizeof(Fade));
    instance->color = color;
    return instance;
}

static void fade_free(void* instance) {
    free(instance);
}

// A triangle of 256 steps: 1 up to 128, then 127 down to 0.
static uint8_t fade_level(uint8_t tick) {
    return tick < 128 ? (uint8_t)(tick + 1) : (uint8_t)(255 - tick);
}

// Only the top bit of each stored component matters: it decides whether the channel follows the
// level. The alpha byte is left as it is (it is never shown).
static void fade_run(void* context, Color* color) {
    Fade* instance = (Fade*)context;
    uint8_t level = fade_level(instance->tick);
    instance->tick = (uint8_t)(instance->tick + 1);
    color->r = instance->color.r >= 128 ? level : 0;
    color->g = instance->color.g >= 128 ? level : 0;
    color->b = instance->color.b >= 128 ? level : 0;
}

const StatusLightsPresetBase status_lights_preset_fade = {
    .alloc = fade_alloc,
    .free = fade_free,
    .run = fade_run,
    .period_ms = 10,
    .repeat_count = 0,
    .override_brightness = false,
};
