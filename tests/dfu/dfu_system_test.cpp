// The firmware-update hint on the whole device: the button held through power-up on the virtual
// chip, the input and status lights services, the host link with or without a host.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/input/device_fixture.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"

namespace {

const Color kOrange = rgb(255, 165, 0);
const Color kRed = rgb(255, 0, 0);

// The light changes relative to `start`.
std::vector<Light> since(std::vector<Light> changes, uint32_t start) {
    for(Light& l : changes) l.tick -= start;
    return changes;
}

// Held at power-up and released after a second: orange blinking, then off once the release has
// been debounced; the light stays off.
TEST(StartupDfuHookSystem, ReleasedAfterOneSecond) {
    std::vector<Light> changes;
    FwTestResult result = device_test_run(
        [&] {
            device_start_services();
            Timeline timeline;
            uint32_t start = vesk_get_tick();
            device_start_dfu_hook();
            vesk_delay_tick(1000);
            release(kContactOk);
            vesk_delay_ms(4000);
            changes = since(timeline.changes(), start);
        },
        {kContactOk});
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(changes.size(), 4u) << show(changes);
    Light black = light_of(rgb(0, 0, 0), 1.0f);
    EXPECT_EQ(changes[0], light_of(kOrange, 1.0f)) << show(changes);
    EXPECT_LE(changes[0].tick, 2u) << show(changes);
    EXPECT_EQ(changes[1], black) << show(changes);
    EXPECT_EQ(changes[2], light_of(kOrange, 1.0f)) << show(changes);
    EXPECT_EQ(changes[3], kLightOff) << show(changes);
    EXPECT_GE(changes[3].tick, 1020u) << show(changes);
    EXPECT_LE(changes[3].tick, 1026u) << show(changes);
}

// Held past the warning without a host: red from three seconds on, and red for good, since the
// link that would end it failed at two seconds (which also cut the blinking short).
TEST(StartupDfuHookSystem, HeldPastThreeSecondsWithoutAHost) {
    std::vector<Light> changes;
    Light at_end{};
    FwTestResult result = device_test_run(
        [&] {
            device_start_services();
            Timeline timeline;
            uint32_t start = vesk_get_tick();
            device_start_dfu_hook();
            vesk_delay_ms(10000);
            changes = since(timeline.changes(), start);
            at_end = light_now();
        },
        {kContactOk});
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_GE(changes.size(), 3u) << show(changes);
    EXPECT_EQ(changes[0], light_of(kOrange, 1.0f)) << show(changes);
    const Light& red = changes.back();
    EXPECT_EQ(red, light_of(kRed, 1.0f)) << show(changes);
    EXPECT_GE(red.tick, 3000u) << show(changes);
    EXPECT_LE(red.tick, 3002u) << show(changes);
    const Light& before_red = changes[changes.size() - 2];
    EXPECT_EQ(before_red, kLightOff) << show(changes);
    EXPECT_EQ(at_end, light_of(kRed, 1.0f)) << at_end;
    EXPECT_NE(result.log.find("Failed to sync with the other side"), std::string::npos) << result.log;
}

// A host that synchronises during the warning ends it: the light goes off with the link.
TEST(StartupDfuHookSystem, LinkComingUpCancelsTheWarning) {
    std::vector<Light> changes;
    uint32_t start = 0, link_up = 0;
    FwTestResult result = device_test_run(
        [&] {
            Intercom* intercom = device_start_services();
            Timeline timeline;
            StatusRecorder status(intercom);
            start = vesk_get_tick();
            device_start_dfu_hook();
            std::atomic<bool> done{false};
            auto host_side = intercom_test_host_task([&] {
                hostlink::sim_platform().sleep_ms(700);
                TestHost host = intercom_test_host();
                ASSERT_TRUE(host.link->connect());
                while(!done) hostlink::sim_platform().sleep_ms(10);
                host.link.reset();
            });
            ASSERT_TRUE(status.wait_for(IntercomStatusOk, 3000));
            for(const StatusRecord& r : status.records())
                if(r.status == IntercomStatusOk) link_up = r.tick - start;
            vesk_delay_ms(5000);
            changes = since(timeline.changes(), start);
            done = true;
            host_side->join();
        },
        {kContactOk});
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_GE(changes.size(), 2u) << show(changes);
    EXPECT_EQ(changes[0], light_of(kOrange, 1.0f)) << show(changes);
    EXPECT_EQ(changes.back(), kLightOff) << show(changes);
    EXPECT_GE(changes.back().tick, link_up) << show(changes) << "link up at " << link_up;
    EXPECT_LE(changes.back().tick, link_up + 5) << show(changes) << "link up at " << link_up;
}

// The hint starting with the link already up ends at once, and leaves the light off.
TEST(StartupDfuHookSystem, LinkAlreadyUpWhenTheHookStarts) {
    std::vector<Light> changes;
    Light at_end{};
    FwTestResult result = device_test_run(
        [&] {
            Intercom* intercom = device_start_services();
            StatusRecorder status(intercom);
            std::atomic<bool> done{false};
            auto host_side = intercom_test_host_task([&] {
                TestHost host = intercom_test_host();
                ASSERT_TRUE(host.link->connect());
                while(!done) hostlink::sim_platform().sleep_ms(10);
                host.link.reset();
            });
            ASSERT_TRUE(status.wait_for(IntercomStatusOk, 3000));
            vesk_delay_ms(100);
            Timeline timeline;
            uint32_t start = vesk_get_tick();
            device_start_dfu_hook();
            vesk_delay_ms(3000);
            changes = since(timeline.changes(), start);
            at_end = light_now();
            done = true;
            host_side->join();
        },
        {kContactOk});
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(at_end, kLightOff) << at_end;
    for(const Light& l : changes) EXPECT_LE(l.tick, 1u) << show(changes);
}

// Without the button the hint leaves the light alone.
TEST(StartupDfuHookSystem, ButtonNotHeld) {
    std::vector<Light> changes;
    FwTestResult result = device_test_run(
        [&] {
            device_start_services();
            Timeline timeline;
            device_start_dfu_hook();
            vesk_delay_ms(4000);
            changes = timeline.changes();
        },
        {kContactBack, kContactStart});
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_TRUE(changes.empty()) << show(changes);
}

}  // namespace
