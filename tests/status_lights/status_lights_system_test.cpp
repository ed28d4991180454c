// The status lights service with the host link and the host on the other end, in simulated
// time: the host's commands on the StatusLights channel, the channel opened only once the link
// is up, and the light switched off when the link fails.
#include <gtest/gtest.h>

#include <atomic>

#include "applications/services/status_lights/status_lights.h"
#include "tests/input/device_fixture.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_record.h"

namespace {

// A command as the host writes it: id, preset or brightness, then b, g, r, a.
std::vector<uint8_t> command(uint8_t id, uint8_t value, Color color = {}) {
    return {id, value, color.b, color.g, color.r, color.a};
}

bool send(hostlink::HostLink& link, const std::vector<uint8_t>& bytes) {
    return link.send(IntercomChannelIdStatusLights, bytes.data(), bytes.size(), 1000) == bytes.size();
}

FwTestResult run(const std::function<void()>& body) {
    release_all_contacts();
    return fw_test_run(body);
}

// Commands from the host reach the light; frames outside the protocol are dropped with a
// warning and change nothing, and the link stays up.
TEST(StatusLightsSystem, HostCommandsReachTheLight) {
    std::vector<Light> seen;
    bool link_up_at_end = false;
    Color color = rgb(200, 100, 50);
    FwTestResult result = run([&] {
        device_start_services();
        auto host_side = intercom_test_host_task([&] {
            hostlink::Platform& p = hostlink::sim_platform();
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect());
            host.link->open_channel(IntercomChannelIdStatusLights);
            ASSERT_TRUE(host.link->wait_device_ready(IntercomChannelIdStatusLights, 1000));
            ASSERT_TRUE(send(*host.link, command(0, StatusLightsPresetStaticColor, color)));
            p.sleep_ms(20);
            seen.push_back(light_now());
            ASSERT_TRUE(send(*host.link, command(1, 50)));
            p.sleep_ms(20);
            seen.push_back(light_now());
            std::vector<uint8_t> five = command(0, StatusLightsPresetOff);
            five.pop_back();
            ASSERT_TRUE(send(*host.link, five));
            ASSERT_TRUE(send(*host.link, command(9, StatusLightsPresetOff)));
            ASSERT_TRUE(send(*host.link, command(0, 6, rgb(255, 255, 255))));
            ASSERT_TRUE(send(*host.link, command(1, 101)));
            p.sleep_ms(1500);
            seen.push_back(light_now());
            ASSERT_TRUE(send(*host.link, command(0, StatusLightsPresetOff)));
            p.sleep_ms(20);
            seen.push_back(light_now());
            link_up_at_end = host.link->state() == hostlink::LinkState::Up;
            host.link.reset();
        });
        host_side->join();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], light_of(color, 1.0f)) << seen[0];
    EXPECT_EQ(seen[1], light_of(color, 0.5f)) << seen[1];
    EXPECT_EQ(seen[2], light_of(color, 0.5f)) << seen[2];
    EXPECT_EQ(seen[3], kLightOff) << seen[3];
    EXPECT_TRUE(link_up_at_end);
    for(const char* warning : {"Frame of 5 bytes is not a command, dropped", "Unknown command id 9, command dropped",
                               "Preset 6 does not exist, command dropped",
                               "Brightness 101% is above 100%, command dropped"}) {
        EXPECT_NE(result.log.find(std::string("[W][StatusLights] \x1b[0m") + warning), std::string::npos)
            << warning << "\n"
            << result.log;
    }
}

// Without a host the light serves the device's own services; the channel is not opened, and
// the failed synchronisation switches the light off. The light still serves services after it.
TEST(StatusLightsSystem, WithoutALinkTheLightServesServicesUntilTheSyncFails) {
    Light during = kLightOff, after_failure = {}, later = kLightOff;
    FwTestResult result = run([&] {
        Intercom* intercom = device_start_services();
        StatusRecorder status(intercom);
        StatusLights* lights = static_cast<StatusLights*>(vesk_record_open(STATUS_LIGHTS_RECORD_NAME));
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, rgb(0, 0, 255));
        vesk_delay_ms(100);
        during = light_now();
        ASSERT_TRUE(status.wait_for(IntercomStatusErrorSync, 3000));
        vesk_delay_ms(10);
        after_failure = light_now();
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, rgb(0, 255, 0));
        vesk_delay_ms(10);
        later = light_now();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(during, light_of(rgb(0, 0, 255), 1.0f)) << during;
    EXPECT_EQ(after_failure, kLightOff) << after_failure;
    EXPECT_EQ(later, light_of(rgb(0, 255, 0), 1.0f)) << later;
    EXPECT_EQ(result.log.find("THIS side ready: StatusLights"), std::string::npos) << result.log;
}

// The channel is announced once the link is up; a link that fails afterwards switches the light off.
TEST(StatusLightsSystem, ChannelOpensWithTheLinkAndTheLightGoesOffWhenItFails) {
    bool announced_after = false;
    Light before_failure = kLightOff, after_failure = {};
    FwTestResult result = run([&] {
        Intercom* intercom = device_start_services();
        StatusRecorder status(intercom);
        std::atomic<bool> failed{false};
        auto host_side = intercom_test_host_task([&] {
            hostlink::Platform& p = hostlink::sim_platform();
            p.sleep_ms(200);
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect());
            host.link->open_channel(IntercomChannelIdStatusLights);
            announced_after = host.link->wait_device_ready(IntercomChannelIdStatusLights, 1000);
            ASSERT_TRUE(send(*host.link, command(0, StatusLightsPresetBlink, rgb(255, 0, 0))));
            p.sleep_ms(100);
            before_failure = light_now();
            host.transport->set_presence(false);
            hostlink::sim_transport_hold_reading(host.transport, true);
            while(!failed) p.sleep_ms(10);
            host.link.reset();
        });
        EXPECT_TRUE(status.wait_for(IntercomStatusErrorTimeout, 20000));
        vesk_delay_ms(10);
        after_failure = light_now();
        vesk_delay_ms(2000);
        EXPECT_EQ(light_now(), kLightOff);
        failed = true;
        host_side->join();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_TRUE(announced_after);
    EXPECT_EQ(before_failure, light_of(rgb(255, 0, 0), 1.0f)) << before_failure;
    EXPECT_EQ(after_failure, kLightOff) << after_failure;
    EXPECT_NE(result.log.find("THIS side ready: StatusLights"), std::string::npos) << result.log;
}

}  // namespace
