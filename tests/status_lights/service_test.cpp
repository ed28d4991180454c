// The status lights service in its own thread, on the board's PWM, with a stand-in for the
// link's status: commands from services and from the host, step timing, brightness, the
// reactions to a failed link and the host's misbehaviour.
#include <gtest/gtest.h>

#include <vector>

#include "applications/services/intercom/intercom_i.h"
#include "applications/services/status_lights/status_lights_i.h"
#include "sim/chip/chip.h"
#include "sim/chip/chip_pwm.h"
#include "targets/vesk_hal/vesk_hal_pwm.h"
#include "tests/input/device_fixture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

namespace {

constexpr uint32_t kRed = 0;
const Light& kOff = kLightOff;

Light expected(Color color, float brightness) {
    return light_of(color, brightness);
}

// A link record whose status the test sets: the service subscribes to it as to the real one.
struct LinkStandIn {
    Intercom intercom{};
    void set(IntercomStatus status) {
        uint8_t* value = static_cast<uint8_t*>(vesk_state_acquire(intercom.state));
        *value = uint8_t(status);
        vesk_state_release(intercom.state);
    }
};

// Starts the service with the PWM initialised and a link that is not up; returns its record.
StatusLights* start_service(LinkStandIn* link) {
    vesk_hal_pwm_init();
    link->intercom.state = vesk_state_alloc(1);
    link->set(IntercomStatusUnknown);
    vesk_record_create(INTERCOM_RECORD_NAME, &link->intercom);
    VeskThread* thread = vesk_thread_alloc_ex("StatusLightsSrv", 1024, status_lights_srv, nullptr);
    vesk_thread_start(thread);
    return static_cast<StatusLights*>(vesk_record_open(STATUS_LIGHTS_RECORD_NAME));
}

// A command as the host sends it, through the channel's receive callback.
void host_sends(StatusLights* lights, const void* data, size_t size) {
    status_lights_intercom_rx_callback(data, size, lights);
}

void host_sends(StatusLights* lights, StatusLightsCommand command) {
    host_sends(lights, &command, sizeof(command));
}

StatusLightsCommand run_preset(StatusLightsPreset preset, Color color) {
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.preset = uint8_t(preset);
    command.color = color;
    return command;
}

StatusLightsCommand set_brightness(uint8_t percent) {
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdSetBrightness;
    command.brightness = percent;
    return command;
}

FwTestResult run(const std::function<void()>& body) {
    chip_power_on_reset();
    return fw_test_run(body);
}

TEST(StatusLightsService, DutiesAtTheBrightnessLimits) {
    FwTestResult result = run([] {
        LinkStandIn link;
        StatusLights* lights = start_service(&link);
        host_sends(lights, set_brightness(0));
        host_sends(lights, run_preset(StatusLightsPresetStaticColor, rgb(255, 0, 0)));
        vesk_delay_ms(10);
        Light dim = light_now();
        EXPECT_EQ(dim, expected(rgb(255, 0, 0), 0.0f)) << dim;
        EXPECT_EQ(status_lights_scale_component(255, lights->brightness), 4u);
        EXPECT_GT(dim.r, 0u);  // a lit component never goes dark
        EXPECT_EQ(dim.g, 0u);
        EXPECT_EQ(dim.b, 0u);

        host_sends(lights, set_brightness(100));
        host_sends(lights, run_preset(StatusLightsPresetStaticColor, rgb(255, 255, 255)));
        vesk_delay_ms(10);
        Light full = light_now();
        uint32_t period = chip_pwm_channel(kRed).period;
        EXPECT_EQ(full, (Light{0, true, period - 1, period - 1, period - 1})) << full;
    });
    expect_clean(result);
}

// Six steps 500 ms apart at full brightness whatever the setting, then off for good.
TEST(StatusLightsService, NotificationBlinksThreeTimesAndEndsOff) {
    FwTestResult result = run([] {
        LinkStandIn link;
        StatusLights* lights = start_service(&link);
        host_sends(lights, set_brightness(40));
        Timeline timeline;
        Color color = rgb(0, 128, 255);
        status_lights_run_preset(lights, StatusLightsPresetNotification, color);
        vesk_delay_ms(6000);
        std::vector<Light> changes = timeline.changes();
        // The sixth step (black) and the end fall on the same tick: the light goes off then.
        ASSERT_EQ(changes.size(), 6u) << ::testing::PrintToString(changes);
        uint32_t start = changes[0].tick;
        Light black = expected(rgb(0, 0, 0), 1.0f);
        for(size_t i = 0; i < 5; i++) {
            EXPECT_EQ(changes[i], i % 2 == 0 ? expected(color, 1.0f) : black) << i << ": " << changes[i];
            EXPECT_EQ(changes[i].tick - start, 500u * i) << i;
        }
        EXPECT_EQ(changes[5], kOff) << changes[5];
        EXPECT_EQ(changes[5].tick - start, 2500u);
        EXPECT_EQ(lights->preset_instance, nullptr);
    });
    expect_clean(result);
}

// Each preset steps at its own period from the moment it starts.
TEST(StatusLightsService, StepPeriods) {
    struct Case {
        StatusLightsPreset preset;
        uint32_t period_ms;
    } cases[] = {
        {StatusLightsPresetFade, 10},
        {StatusLightsPresetBlink, 500},
        {StatusLightsPresetStaticColor, 1000},
    };
    for(const Case& c : cases) {
        FwTestResult result = run([&] {
            LinkStandIn link;
            StatusLights* lights = start_service(&link);
            Timeline timeline;
            status_lights_run_preset(lights, c.preset, rgb(255, 255, 255));
            vesk_delay_ms(c.period_ms * 6 + c.period_ms / 2);
            std::vector<Light> changes = timeline.changes();
            if(c.preset == StatusLightsPresetStaticColor) {
                // The same colour at every step: only the start shows.
                ASSERT_EQ(changes.size(), 1u) << ::testing::PrintToString(changes);
                EXPECT_EQ(changes[0], expected(rgb(255, 255, 255), 1.0f));
                return;
            }
            ASSERT_GE(changes.size(), 7u) << c.preset << ::testing::PrintToString(changes);
            for(size_t i = 1; i < 7; i++) {
                EXPECT_EQ(changes[i].tick - changes[i - 1].tick, c.period_ms) << c.preset << " step " << i;
            }
        });
        expect_clean(result);
    }
}

// The rainbow's hue moves by one every 16 ms from hue 1 at the start: hue 43 after 42 steps.
TEST(StatusLightsService, RainbowHueAfterSteps) {
    FwTestResult result = run([] {
        LinkStandIn link;
        StatusLights* lights = start_service(&link);
        Timeline timeline;
        status_lights_run_preset(lights, StatusLightsPresetRainbowGradient, rgb(1, 2, 3));
        vesk_delay_ms(1);
        std::vector<Light> changes = timeline.changes();
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0], expected(rgb(16, 0, 0), 1.0f)) << changes[0];
        uint32_t start = changes[0].tick;
        vesk_delay_tick(start + 16 * 42 + 8 - vesk_get_tick());
        EXPECT_EQ(light_now(), expected(rgb(15, 16, 0), 1.0f)) << light_now();
        vesk_delay_tick(start + 16 * 127 + 8 - vesk_get_tick());
        EXPECT_EQ(light_now(), expected(rgb(0, 16, 15), 1.0f)) << light_now();
    });
    expect_clean(result);
}

// A brightness change shows at once, without waiting for the preset's next step; a
// Notification's next step returns to full brightness; the setting persists across presets.
TEST(StatusLightsService, SetBrightnessDuringAPreset) {
    FwTestResult result = run([] {
        LinkStandIn link;
        StatusLights* lights = start_service(&link);
        Color color = rgb(200, 100, 50);
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, color);
        vesk_delay_ms(100);
        EXPECT_EQ(light_now(), expected(color, 1.0f));
        host_sends(lights, set_brightness(30));
        vesk_delay_ms(5);
        EXPECT_EQ(light_now(), expected(color, 0.3f)) << light_now();

        status_lights_run_preset(lights, StatusLightsPresetNotification, color);
        vesk_delay_ms(250);
        EXPECT_EQ(light_now(), expected(color, 1.0f)) << light_now();
        host_sends(lights, set_brightness(20));
        vesk_delay_ms(5);
        EXPECT_EQ(light_now(), expected(color, 0.2f)) << light_now();
        vesk_delay_ms(1000);  // black at 500 ms, the colour again at full brightness at 1000 ms
        EXPECT_EQ(light_now(), expected(color, 1.0f)) << light_now();
        vesk_delay_ms(2000);
        EXPECT_EQ(light_now(), kOff);
        // After the end the change has no visible effect; it is kept for the next preset.
        host_sends(lights, set_brightness(60));
        vesk_delay_ms(5);
        EXPECT_EQ(light_now(), kOff);
        status_lights_run_preset(lights, StatusLightsPresetBlink, color);
        vesk_delay_ms(5);
        EXPECT_EQ(light_now(), expected(color, 0.6f)) << light_now();
    });
    expect_clean(result);
}

// A new preset replaces the running one at once; Off stops it; Off with nothing running only
// switches the outputs off.
TEST(StatusLightsService, ReplaceAndOff) {
    FwTestResult result = run([] {
        LinkStandIn link;
        StatusLights* lights = start_service(&link);
        Timeline timeline;
        status_lights_run_preset(lights, StatusLightsPresetOff, Color{});
        vesk_delay_ms(50);
        EXPECT_EQ(light_now(), kOff);
        EXPECT_EQ(lights->preset_api, nullptr);
        EXPECT_EQ(lights->preset_instance, nullptr);

        status_lights_run_preset(lights, StatusLightsPresetBlink, rgb(255, 0, 0));
        vesk_delay_ms(250);
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, rgb(0, 0, 255));
        vesk_delay_ms(5);
        EXPECT_EQ(light_now(), expected(rgb(0, 0, 255), 1.0f));
        vesk_delay_ms(1000);  // the blink's black step does not come
        EXPECT_EQ(light_now(), expected(rgb(0, 0, 255), 1.0f));
        status_lights_run_preset(lights, StatusLightsPresetOff, Color{});
        vesk_delay_ms(5);
        timeline.clear();
        vesk_delay_ms(3000);
        EXPECT_EQ(light_now(), kOff);
        EXPECT_TRUE(timeline.changes().empty()) << ::testing::PrintToString(timeline.changes());
    });
    expect_clean(result);
}

// A failed link stops the preset and switches the light off; the light still serves services.
TEST(StatusLightsService, LinkFailureSwitchesTheLightOff) {
    for(IntercomStatus failure : {IntercomStatusErrorSync, IntercomStatusErrorFraming, IntercomStatusErrorTimeout}) {
        FwTestResult result = run([&] {
            LinkStandIn link;
            StatusLights* lights = start_service(&link);
            status_lights_run_preset(lights, StatusLightsPresetBlink, rgb(255, 0, 0));
            vesk_delay_ms(100);
            ASSERT_TRUE(light_now().on);
            Timeline timeline;
            link.set(failure);
            vesk_delay_ms(2000);
            EXPECT_EQ(light_now(), kOff);
            std::vector<Light> changes = timeline.changes();
            ASSERT_EQ(changes.size(), 1u) << ::testing::PrintToString(changes);
            EXPECT_EQ(lights->preset_api, nullptr);

            status_lights_run_preset(lights, StatusLightsPresetStaticColor, rgb(0, 255, 0));
            vesk_delay_ms(5);
            EXPECT_EQ(light_now(), expected(rgb(0, 255, 0), 1.0f));
        });
        expect_clean(result, "failure " + std::to_string(failure));
    }
}

// Frames outside the protocol are dropped with a warning; the service goes on.
TEST(StatusLightsService, HostMisbehaviourIsDroppedWithAWarning) {
    FwTestResult result = run([] {
        LinkStandIn link;
        StatusLights* lights = start_service(&link);
        Color color = rgb(10, 20, 30);
        host_sends(lights, run_preset(StatusLightsPresetStaticColor, color));
        vesk_delay_ms(5);
        Light before = light_now();

        uint8_t short_frame[5] = {0, 1, 255, 255, 255};
        uint8_t long_frame[7] = {0, 1, 255, 255, 255, 0, 0};
        host_sends(lights, short_frame, sizeof(short_frame));
        host_sends(lights, long_frame, sizeof(long_frame));
        host_sends(lights, nullptr, 0);
        StatusLightsCommand unknown = run_preset(StatusLightsPresetStaticColor, rgb(255, 255, 255));
        unknown.id = 2;
        host_sends(lights, unknown);
        host_sends(lights, run_preset(StatusLightsPreset(6), rgb(255, 255, 255)));
        host_sends(lights, run_preset(StatusLightsPreset(255), rgb(255, 255, 255)));
        host_sends(lights, set_brightness(101));
        vesk_delay_ms(1500);
        EXPECT_EQ(light_now(), before) << light_now();
        EXPECT_FLOAT_EQ(lights->brightness, 1.0f);

        std::string log = fw_test_log();
        EXPECT_NE(log.find("Frame of 5 bytes is not a command, dropped"), std::string::npos) << log;
        EXPECT_NE(log.find("Frame of 7 bytes is not a command, dropped"), std::string::npos) << log;
        EXPECT_NE(log.find("Frame of 0 bytes is not a command, dropped"), std::string::npos) << log;
        EXPECT_NE(log.find("Unknown command id 2, command dropped"), std::string::npos) << log;
        EXPECT_NE(log.find("Preset 6 does not exist, command dropped"), std::string::npos) << log;
        EXPECT_NE(log.find("Preset 255 does not exist, command dropped"), std::string::npos) << log;
        EXPECT_NE(log.find("Brightness 101% is above 100%, command dropped"), std::string::npos) << log;
        EXPECT_EQ(log_count(log, "[W][StatusLights]"), 7u) << log;

        host_sends(lights, set_brightness(50));
        vesk_delay_ms(5);
        EXPECT_EQ(light_now(), expected(color, 0.5f)) << light_now();
    });
    expect_clean(result);
}

TEST(StatusLightsService, RunPresetMisuseStopsTheSystem) {
    FwTestResult bad_preset = run([] {
        LinkStandIn link;
        StatusLights* lights = start_service(&link);
        status_lights_run_preset(lights, StatusLightsPreset(6), Color{});
        ADD_FAILURE() << "returned";
    });
    expect_stop(bad_preset, "vesk_check failed");

    FwTestResult no_instance = run([] {
        status_lights_run_preset(nullptr, StatusLightsPresetOff, Color{});
        ADD_FAILURE() << "returned";
    });
    expect_stop(no_instance, "vesk_check failed");
}

}  // namespace
