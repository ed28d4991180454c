// The whole firmware booted from its tables with the firmware-update button held through
// power-up, and a host that connects later: the hint ends with the link, and the host learns of
// the held key and of its release.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "applications/services/input/input.h"
#include "host/link/link.h"
#include "sim/chip/chip_uart.h"
#include "sim/host_link/sim_platform.h"
#include "tests/input/device_fixture.h"
#include "tests/support/fw_system.h"

namespace {

// Reads the status light once 250 ms into the run and again 500 ms after the input channel opens,
// while a channel callback collects the input frames. The light and frame checks wait until
// fw_system_run has returned, after the crash check.
TEST(StartupDfuHookBoot, HeldThroughPowerUpThenTheHostConnects) {
    Light warning{}, after_link{};
    std::vector<std::vector<uint8_t>> input_frames;
    FwSystemOptions options;
    options.before_boot = [] {
        // Clears the contacts first, so that OK is the one contact down at power-up whatever ran
        // before.
        release_all_contacts();
        press(kContactOk);
    };
    FwSystemResult result = fw_system_run(
        [&] {
            hostlink::Platform& p = hostlink::sim_platform();
            p.sleep_ms(250);
            warning = light_now();
            hostlink::LinkOptions link_options;
            link_options.version = intercom_get_version_string();
            hostlink::HostLink link(p, hostlink::sim_transport(ChipUartUsart0), link_options);
            std::mutex mutex;
            ASSERT_TRUE(link.connect());
            link.open_channel(IntercomChannelIdInput, [&](const uint8_t* data, size_t size) {
                std::lock_guard<std::mutex> guard(mutex);
                input_frames.emplace_back(data, data + size);
            });
            p.sleep_ms(500);
            after_link = light_now();
            release(kContactOk);
            p.sleep_ms(500);
            // The mutex is declared after the link and so is destroyed first; closing here ends
            // the link while the callback's mutex still exists.
            link.close();
        },
        options);
    // A failed ASSERT in the body returns before its release call, so the contacts are cleared
    // here too.
    release_all_contacts();
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(warning, light_of(rgb(255, 165, 0), 1.0f)) << warning;
    EXPECT_EQ(after_link, kLightOff) << after_link;
    ASSERT_EQ(input_frames.size(), 2u);
    // Byte 1 is taken from the frame itself, so any value passes there; the length of four and the
    // other bytes must match.
    EXPECT_EQ(input_frames[0], (std::vector<uint8_t>{InputDeviceButton, input_frames[0][1], InputButtonOk,
                                                     InputActionPress}));
    EXPECT_EQ(input_frames[1], (std::vector<uint8_t>{InputDeviceButton, input_frames[1][1], InputButtonOk,
                                                     InputActionRelease}));
    EXPECT_NE(result.log.find("Startup complete"), std::string::npos) << result.log;
}

}  // namespace
