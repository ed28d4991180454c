// The presets' step sequences and the duty conversion, called directly.
#include <gtest/gtest.h>

#include <vector>

#include "applications/services/status_lights/presets/status_lights_presets.h"
#include "applications/services/status_lights/status_lights_i.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"

namespace {

Color rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0) {
    return Color{.b = b, .g = g, .r = r, .a = a};
}

bool same(const Color& x, const Color& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

std::string show(const Color& c) {
    return "r" + std::to_string(c.r) + " g" + std::to_string(c.g) + " b" + std::to_string(c.b) + " a" +
           std::to_string(c.a);
}

// Runs `steps` steps of a preset created from `color`; every step starts from `seed` so that a
// preset that leaves a byte alone shows it.
std::vector<Color> run_steps(const StatusLightsPresetBase& preset, Color color, size_t steps, Color seed = {}) {
    std::vector<Color> out;
    void* instance = preset.alloc(color);
    for(size_t i = 0; i < steps; i++) {
        Color next = seed;
        preset.run(instance, &next);
        out.push_back(next);
    }
    preset.free(instance);
    return out;
}

TEST(StatusLightsConversion, Table) {
    struct Case {
        uint8_t component;
        float brightness;
        uint16_t duty;
    } cases[] = {
        {255, 0.0f, 4},       // a lit component never drops below 4
        {1, 0.0f, 4},
        {0, 0.0f, 0},         // an unlit one is off at any brightness
        {0, 1.0f, 0},
        {255, 1.0f, 65535},   // saturates
        {1, 1.0f, 261},       // 257 + 4, rounded
        {128, 0.5f, 9129},    // the gamma curve: 128 * 0.5^1.85 * 257 + 4.5
        {200, 0.25f, 3959},
        {10, 0.01f, 5},
        {255, 0.99f, 64332},
        {255, 2.0f, 65535},   // brightness clamped to 1
        {1, 7.5f, 261},
        {255, -1.0f, 4},      // and to 0
    };
    for(const Case& c : cases) {
        EXPECT_EQ(status_lights_scale_component(c.component, c.brightness), c.duty)
            << "component " << int(c.component) << " brightness " << c.brightness;
    }
}

TEST(StatusLightsPresets, ListAndTimings) {
    struct Row {
        StatusLightsPreset preset;
        const StatusLightsPresetBase* entry;
        uint32_t period_ms;
        uint32_t repeat_count;
        bool override_brightness;
    } rows[] = {
        {StatusLightsPresetStaticColor, &status_lights_preset_static_color, 1000, 0, false},
        {StatusLightsPresetFade, &status_lights_preset_fade, 10, 0, false},
        {StatusLightsPresetRainbowGradient, &status_lights_preset_rainbow_gradient, 16, 0, false},
        {StatusLightsPresetBlink, &status_lights_preset_blink, 500, 0, false},
        {StatusLightsPresetNotification, &status_lights_preset_notification, 500, 6, true},
    };
    EXPECT_EQ(status_lights_preset_list[StatusLightsPresetOff], nullptr);
    for(const Row& row : rows) {
        ASSERT_EQ(status_lights_preset_list[row.preset], row.entry) << row.preset;
        EXPECT_EQ(row.entry->period_ms, row.period_ms) << row.preset;
        EXPECT_EQ(row.entry->repeat_count, row.repeat_count) << row.preset;
        EXPECT_EQ(row.entry->override_brightness, row.override_brightness) << row.preset;
    }
}

TEST(StatusLightsPresets, StaticColorRepeatsAllFourBytes) {
    fw_test_run_clean([] {
        Color color = rgb(12, 34, 56, 78);
        for(const Color& c : run_steps(status_lights_preset_static_color, color, 3)) {
            EXPECT_TRUE(same(c, color)) << show(c);
        }
    });
}

// r 200 and b 128 have their top bit set, g 100 has not: red and blue follow a triangle that
// rises 1..128 and falls 127..0 over 256 steps, green stays dark, alpha is left alone.
TEST(StatusLightsPresets, FadeTriangleFollowsTheTopBits) {
    fw_test_run_clean([] {
        std::vector<Color> steps = run_steps(status_lights_preset_fade, rgb(200, 100, 128, 1), 512, rgb(9, 9, 9, 0x5A));
        for(size_t i = 0; i < steps.size(); i++) {
            size_t t = i % 256;
            uint8_t level = t < 128 ? uint8_t(t + 1) : uint8_t(255 - t);
            ASSERT_EQ(steps[i].r, level) << i;
            ASSERT_EQ(steps[i].b, level) << i;
            ASSERT_EQ(steps[i].g, 0) << i;
            ASSERT_EQ(steps[i].a, 0x5A) << i;
        }
        EXPECT_EQ(steps[0].r, 1);
        EXPECT_EQ(steps[127].r, 128);
        EXPECT_EQ(steps[128].r, 127);
        EXPECT_EQ(steps[255].r, 0);
        EXPECT_EQ(steps[256].r, 1);
        // Only the top bit counts: 127 stays dark, 255 follows.
        std::vector<Color> other = run_steps(status_lights_preset_fade, rgb(127, 255, 0), 128);
        EXPECT_EQ(other[127].r, 0);
        EXPECT_EQ(other[127].g, 128);
        EXPECT_EQ(other[127].b, 0);
    });
}

// Starts at hue 0 and shows hue 1 first; the command's colour plays no part.
TEST(StatusLightsPresets, RainbowStartsFromHueZero) {
    fw_test_run_clean([] {
        std::vector<Color> steps = run_steps(status_lights_preset_rainbow_gradient, rgb(255, 255, 255, 255), 257);
        for(size_t i = 0; i < steps.size(); i++) {
            Color expected = color_hsv_to_rgb(ColorHsv{.h = uint8_t(i + 1), .s = 255, .v = 16, .a = 0});
            ASSERT_TRUE(same(steps[i], expected)) << i << ": " << show(steps[i]);
        }
        EXPECT_TRUE(same(steps[42], rgb(15, 16, 0, 0))) << show(steps[42]);   // hue 43
        EXPECT_TRUE(same(steps[127], rgb(0, 16, 15, 0))) << show(steps[127]); // hue 128
        EXPECT_TRUE(same(steps[255], rgb(16, 0, 0, 0))) << show(steps[255]);  // hue 0 again
    });
}

TEST(StatusLightsPresets, BlinkAndNotificationStartWithTheColour) {
    fw_test_run_clean([] {
        Color color = rgb(255, 165, 0, 7);
        Color black = rgb(0, 0, 0, 255);
        for(const StatusLightsPresetBase* preset : {&status_lights_preset_blink, &status_lights_preset_notification}) {
            std::vector<Color> steps = run_steps(*preset, color, 6);
            for(size_t i = 0; i < steps.size(); i++) {
                EXPECT_TRUE(same(steps[i], i % 2 == 0 ? color : black)) << i << ": " << show(steps[i]);
            }
        }
    });
}

}  // namespace
