#include <math.h>

#include "applications/services/status_lights/status_lights_i.h"

#define STATUS_LIGHTS_GAMMA 1.85f
// A lit component never drops below this duty, even at brightness 0.
#define STATUS_LIGHTS_DUTY_FLOOR 4.0f

// Rounds to single precision. The conversion is defined operation by operation in single
// precision, as the chip's FPU computes it; a wider intermediate could move a result across an
// integer boundary.
static float status_lights_single(float value) {
    volatile float rounded = value;
    return rounded;
}

uint16_t status_lights_scale_component(uint8_t component, float brightness) {
    if(component == 0) return 0;
    if(brightness < 0.0f) brightness = 0.0f;
    if(brightness > 1.0f) brightness = 1.0f;
    float factor = status_lights_single(status_lights_single(powf(brightness, STATUS_LIGHTS_GAMMA)) * 257.0f);
    float value = status_lights_single((float)component * factor);
    value = status_lights_single(value + STATUS_LIGHTS_DUTY_FLOOR);
    value = status_lights_single(value + 0.5f);
    if(value < 0.0f) value = 0.0f;
    if(value > 65535.0f) value = 65535.0f;
    return (uint16_t)value;
}
