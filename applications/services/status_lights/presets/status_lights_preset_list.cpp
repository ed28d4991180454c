#include "applications/services/status_lights/presets/status_lights_presets.h"

// In preset-number order.
const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,  // Off
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
    &status_lights_preset_notification,
};
