#include <stdlib.h>

#include "applications/services/status_lights/presets/status_lights_presets.h"

typedef struct {
    ColorHsv color;
} RainbowGradient;

// The rainbow has its own saturation and value; the command's colour is not used.
static void* rainbow_gradient_alloc(Color color) {
    (void)color;
    RainbowGradient* instance = (RainbowGradient*)malloc(sizeof(RainbowGradient));
    instance->color = ColorHsv{.h = 0, .s = 255, .v = 16, .a = 0};
    return instance;
}

static void rainbow_gradient_free(void* instance) {
    free(instance);
}

// One hue step per call: a full circle every 256 steps.
static void rainbow_gradient_run(void* context, Color* color) {
    RainbowGradient* instance = (RainbowGradient*)context;
    instance->color.h = (uint8_t)(instance->color.h + 1);
    *color = color_hsv_to_rgb(instance->color);
}

const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {
    .alloc = rainbow_gradient_alloc,
    .free = rainbow_gradient_free,
    .run = rainbow_gradient_run,
    .period_ms = 16,
    .repeat_count = 0,
    .override_brightness = false,
};
