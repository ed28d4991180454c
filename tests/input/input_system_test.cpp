// The input service with the host link and the host on the other end, all in simulated time:
// what the host receives on the Input channel, and when.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "applications/services/input/input_i.h"
#include "sim/chip/chip.h"
#include "sim/chip/chip_qei.h"
#include "tests/input/device_fixture.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_pubsub.h"
#include "vesk/core/vesk_record.h"

namespace {

struct Frame {
    uint64_t ms;
    std::vector<uint8_t> bytes;
};

std::string show(const std::vector<Frame>& frames) {
    std::string out;
    for(const Frame& f : frames) {
        out += "@" + std::to_string(f.ms);
        for(uint8_t b : f.bytes) out += " " + std::to_string(b);
        out += "\n";
    }
    return out;
}

bool is_button(const Frame& f, InputButton button, InputAction action) {
    return f.bytes.size() == 4 && f.bytes[0] == InputDeviceButton && f.bytes[2] == button && f.bytes[3] == action;
}

bool is_switch(const Frame& f, InputSwitchPosition position) {
    return f.bytes.size() == 4 && f.bytes[0] == InputDeviceSwitch && f.bytes[2] == position;
}

int encoder_delta(const Frame& f) {
    EXPECT_EQ(f.bytes.size(), 4u);
    EXPECT_EQ(f.bytes[0], InputDeviceEncoder);
    return int16_t(uint16_t(f.bytes[2] | (f.bytes[3] << 8)));  // little-endian
}

// What the host receives on the Input channel, as it arrives (in the link's reception task).
class HostInput {
public:
    explicit HostInput(hostlink::HostLink& link) {
        link.open_channel(IntercomChannelIdInput, [this](const uint8_t* data, size_t size) {
            std::lock_guard<std::mutex> guard(mutex_);
            frames_.push_back(Frame{hostlink::sim_platform().now_ms(), std::vector<uint8_t>(data, data + size)});
        });
    }
    // The frames that arrived so far and within the next `ms`.
    std::vector<Frame> take_after(uint32_t ms) {
        hostlink::sim_platform().sleep_ms(ms);
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Frame> out;
        out.swap(frames_);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

// The events the service publishes locally, observed from a firmware thread.
struct Published {
    struct Seen {
        uint32_t tick;
        InputCommonEvent event;
    };
    std::mutex mutex;
    std::vector<Seen> events;

    static void observe(void* message, void* context) {
        Published* self = static_cast<Published*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->events.push_back(Seen{vesk_get_tick(), *static_cast<const InputCommonEvent*>(message)});
    }
    std::vector<Seen> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Seen> out;
        out.swap(events);
        return out;
    }
};

void subscribe(Published* published) {
    VeskPubSub* hub = static_cast<VeskPubSub*>(vesk_record_open(INPUT_EVENTS_RECORD_NAME));
    vesk_pubsub_subscribe(hub, Published::observe, published);
}

// Held through power-up: in the state at once, and reported to the host once the link is up.
TEST(InputSystem, KeyHeldAtBootReachesTheHostWhenTheLinkComesUp) {
    std::vector<Frame> frames;
    uint64_t connected = 0;
    FwTestResult result = device_test_run(
        [&] {
            device_start_services();
            Input* input = static_cast<Input*>(vesk_record_open(INPUT_RECORD_NAME));
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskOk | InputButtonMaskStart);
            auto host_side = intercom_test_host_task([&] {
                hostlink::sim_platform().sleep_ms(300);
                TestHost host = intercom_test_host();
                ASSERT_TRUE(host.link->connect());
                connected = hostlink::sim_platform().now_ms();
                HostInput input(*host.link);
                frames = input.take_after(1000);
                host.link.reset();
            });
            host_side->join();
            EXPECT_EQ(input_get_absolute_state(input).buttons, InputButtonMaskOk | InputButtonMaskStart);
        },
        {kContactOk, kContactStart});
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(frames.size(), 2u) << show(frames);
    EXPECT_TRUE(is_button(frames[0], InputButtonOk, InputActionPress)) << show(frames);
    EXPECT_TRUE(is_button(frames[1], InputButtonStart, InputActionPress)) << show(frames);
    EXPECT_LE(frames[1].ms - connected, 150u) << show(frames);
}

// The host sees one Press for a bouncing button, about 22 ms after it settled, then one Release.
TEST(InputSystem, BouncingButtonGivesTheHostOnePress) {
    std::vector<Frame> frames;
    uint64_t settled = 0, released = 0;
    FwTestResult result = device_test_run([&] {
        device_start_services();
        auto host_side = intercom_test_host_task([&] {
            hostlink::Platform& p = hostlink::sim_platform();
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect());
            HostInput input(*host.link);
            ASSERT_TRUE(host.link->wait_device_ready(IntercomChannelIdInput, 1000));
            p.sleep_ms(100);
            for(int i = 0; i < 3; i++) {
                press(kContactBack);
                p.sleep_ms(1);
                release(kContactBack);
                p.sleep_ms(3);
            }
            press(kContactBack);
            settled = p.now_ms();
            std::vector<Frame> pressed = input.take_after(200);
            release(kContactBack);
            released = p.now_ms();
            std::vector<Frame> rest = input.take_after(200);
            frames = pressed;
            frames.insert(frames.end(), rest.begin(), rest.end());
            host.link.reset();
        });
        host_side->join();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(frames.size(), 2u) << show(frames);
    EXPECT_TRUE(is_button(frames[0], InputButtonBack, InputActionPress)) << show(frames);
    EXPECT_GE(frames[0].ms - settled, 20u) << show(frames);
    EXPECT_LE(frames[0].ms - settled, 26u) << show(frames);
    EXPECT_TRUE(is_button(frames[1], InputButtonBack, InputActionRelease)) << show(frames);
    EXPECT_GE(frames[1].ms - released, 20u) << show(frames);
    EXPECT_LE(frames[1].ms - released, 26u) << show(frames);
}

// The switch stands at Off through power-up; moved to Apps, the host hears of Apps only.
TEST(InputSystem, SwitchFromOffToAppsGivesTheHostOneEvent) {
    std::vector<Frame> at_link_up, after_move;
    FwTestResult result = device_test_run(
        [&] {
            device_start_services();
            auto host_side = intercom_test_host_task([&] {
                hostlink::Platform& p = hostlink::sim_platform();
                TestHost host = intercom_test_host();
                ASSERT_TRUE(host.link->connect());
                HostInput input(*host.link);
                at_link_up = input.take_after(300);
                release(kContactOff);
                p.sleep_ms(6);
                press(kContactApps);
                after_move = input.take_after(300);
                host.link.reset();
            });
            host_side->join();
        },
        {kContactOff});
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(at_link_up.size(), 1u) << show(at_link_up);
    EXPECT_TRUE(is_switch(at_link_up[0], InputSwitchPositionOff)) << show(at_link_up);
    ASSERT_EQ(after_move.size(), 1u) << show(after_move);
    EXPECT_TRUE(is_switch(after_move[0], InputSwitchPositionApps)) << show(after_move);
}

// Encoder movement while the link is down is published on the device and not sent, neither then
// nor later; with the link up it is sent; after the link failed it is published again, and the
// service keeps up.
TEST(InputSystem, EncoderEventsWhileTheLinkIsDownStayOnTheDevice) {
    std::vector<Frame> after_up;
    std::vector<Published::Seen> before_link, with_link, after_failure;
    std::atomic<bool> host_up{false}, turned_with_link{false}, link_dropped{false};
    FwTestResult result = device_test_run([&] {
        Intercom* intercom = device_start_services();
        StatusRecorder status(intercom);
        Published published;
        subscribe(&published);
        chip_qei_turn(5, 100);
        vesk_delay_ms(500);
        before_link = published.take();

        auto host_side = intercom_test_host_task([&] {
            hostlink::Platform& p = hostlink::sim_platform();
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect());
            HostInput input(*host.link);
            host_up = true;
            ASSERT_TRUE(host.link->wait_device_ready(IntercomChannelIdInput, 1000));
            p.sleep_ms(200);
            chip_qei_turn(3, 100);
            after_up = input.take_after(500);
            turned_with_link = true;
            // The host stops reading: the device's next frame cannot leave and the link fails.
            host.transport->set_presence(false);
            hostlink::sim_transport_hold_reading(host.transport, true);
            while(!link_dropped) p.sleep_ms(10);
            host.link.reset();
        });
        while(!turned_with_link) vesk_delay_ms(10);
        with_link = published.take();
        EXPECT_TRUE(status.wait_for(IntercomStatusErrorTimeout, 20000)) << fw_test_log();
        link_dropped = true;
        chip_qei_turn(-4, 100);
        vesk_delay_ms(500);
        press(kContactStart);
        vesk_delay_ms(30);
        after_failure = published.take();
        host_side->join();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_TRUE(host_up);

    int sum = 0;
    for(const Published::Seen& e : before_link) sum += e.event.encoder_delta;
    EXPECT_FALSE(before_link.empty());
    EXPECT_EQ(sum, 5);

    // Only the movement made with the link up reaches the host.
    ASSERT_FALSE(after_up.empty());
    sum = 0;
    for(const Frame& f : after_up) sum += encoder_delta(f);
    EXPECT_EQ(sum, 3) << show(after_up);
    sum = 0;
    for(const Published::Seen& e : with_link) sum += e.event.encoder_delta;
    EXPECT_EQ(sum, 3);

    ASSERT_GE(after_failure.size(), 2u);
    sum = 0;
    for(size_t i = 0; i + 1 < after_failure.size(); i++) {
        EXPECT_EQ(after_failure[i].event.device, InputDeviceEncoder);
        sum += after_failure[i].event.encoder_delta;
    }
    EXPECT_EQ(sum, -4);
    const InputCommonEvent& last = after_failure.back().event;
    EXPECT_EQ(last.device, InputDeviceButton);
    EXPECT_EQ(last.button_event.button, InputButtonStart);
    EXPECT_EQ(last.button_event.action, InputActionPress);
}

// What the host opens first: every channel but Input.
void open_all_but_input(hostlink::HostLink& link) {
    for(uint8_t channel = 0; channel < hostlink::kChannelCount; channel++)
        if(channel != IntercomChannelIdInput) link.open_channel(channel);
}

// A host that announces Input 0.4 s after the others still learns what is held at start (the
// switch position, a button) and what happened meanwhile, in order; the device published the
// press on time, without waiting for the host.
TEST(InputSystem, HostThatOpensInputLateGetsEveryEventInOrder) {
    std::vector<Frame> frames;
    std::vector<Published::Seen> published_events;
    uint64_t opened = 0;
    uint32_t pressed_at = 0;
    FwTestResult result = device_test_run(
        [&] {
            device_start_services();
            Published published;
            subscribe(&published);
            auto host_side = intercom_test_host_task([&] {
                hostlink::Platform& p = hostlink::sim_platform();
                TestHost host = intercom_test_host();
                ASSERT_TRUE(host.link->connect());
                open_all_but_input(*host.link);
                p.sleep_ms(100);
                press(kContactOk);
                pressed_at = uint32_t(p.now_ms());
                p.sleep_ms(300);
                opened = p.now_ms();
                HostInput input(*host.link);
                frames = input.take_after(200);
                host.link.reset();
            });
            host_side->join();
            published_events = published.take();
        },
        {kContactStart, kContactOff});
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(frames.size(), 3u) << show(frames) << result.log;
    EXPECT_TRUE(is_button(frames[0], InputButtonStart, InputActionPress)) << show(frames);
    EXPECT_TRUE(is_switch(frames[1], InputSwitchPositionOff)) << show(frames);
    EXPECT_TRUE(is_button(frames[2], InputButtonOk, InputActionPress)) << show(frames);
    // They come as soon as the host has announced the channel.
    EXPECT_LE(frames[2].ms - opened, 2 * INPUT_FORWARD_RETRY_MS + 5) << show(frames);
    ASSERT_FALSE(published_events.empty());
    const Published::Seen& ok = published_events.back();
    EXPECT_EQ(ok.event.button_event.button, InputButtonOk);
    EXPECT_GE(ok.tick - pressed_at, 20u);
    EXPECT_LE(ok.tick - pressed_at, 24u);
    EXPECT_EQ(result.log.find("dropped"), std::string::npos) << result.log;
}

// While the host has not opened its side of the channel the service goes on at its own pace:
// every event is published locally on time and waits for the host, up to the queue's size; the
// newest beyond that are dropped, with one warning. The host then gets the kept ones in order.
TEST(InputSystem, EventsWaitForTheHostUpToTheQueueSize) {
    constexpr size_t kPresses = 20;  // 40 events
    std::vector<Published::Seen> seen;
    std::vector<uint32_t> edges;
    std::vector<Frame> frames;
    FwTestResult result = device_test_run([&] {
        Intercom* intercom = device_start_services();
        StatusRecorder status(intercom);
        std::atomic<bool> moved{false};
        auto host_side = intercom_test_host_task([&] {
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect());
            open_all_but_input(*host.link);
            while(!moved) hostlink::sim_platform().sleep_ms(10);
            HostInput input(*host.link);
            frames = input.take_after(500);
            host.link.reset();
        });
        ASSERT_TRUE(status.wait_for(IntercomStatusOk, 3000));
        vesk_delay_ms(100);
        Published published;
        subscribe(&published);
        for(size_t i = 0; i < kPresses; i++) {
            press(kContactOk);
            edges.push_back(vesk_get_tick());
            vesk_delay_ms(60);
            release(kContactOk);
            edges.push_back(vesk_get_tick());
            vesk_delay_ms(60);
        }
        seen = published.take();
        moved = true;
        host_side->join();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(seen.size(), 2 * kPresses);
    for(size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].event.button_event.action, i % 2 == 0 ? InputActionPress : InputActionRelease) << i;
        EXPECT_GE(seen[i].tick - edges[i], 20u) << i;
        EXPECT_LE(seen[i].tick - edges[i], 24u) << i;
    }
    ASSERT_EQ(frames.size(), size_t(INPUT_HOST_QUEUE_SIZE)) << show(frames);
    for(size_t i = 0; i < frames.size(); i++)
        EXPECT_TRUE(is_button(frames[i], InputButtonOk, i % 2 == 0 ? InputActionPress : InputActionRelease)) << i;
    const std::string warning = "Host event queue full, events are dropped until the other side takes them";
    size_t first = result.log.find(warning);
    EXPECT_NE(first, std::string::npos) << result.log;
    EXPECT_EQ(result.log.find(warning, first + 1), std::string::npos) << result.log;
}

// Events wait for the host only while the link is Ok: when it fails they are dropped, and the
// service goes on publishing.
TEST(InputSystem, AFailedLinkDropsTheWaitingEvents) {
    uint32_t waiting_before = 0, waiting_after = 0;
    std::vector<Published::Seen> after_failure;
    FwTestResult result = device_test_run([&] {
        Intercom* intercom = device_start_services();
        Input* input = static_cast<Input*>(vesk_record_open(INPUT_RECORD_NAME));
        StatusRecorder status(intercom);
        std::atomic<bool> failed{false};
        auto host_side = intercom_test_host_task([&] {
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect());
            open_all_but_input(*host.link);
            hostlink::sim_platform().sleep_ms(300);
            // The host goes quiet: the device's next frame cannot leave and its link fails.
            host.transport->set_presence(false);
            hostlink::sim_transport_hold_reading(host.transport, true);
            while(!failed) hostlink::sim_platform().sleep_ms(10);
            host.link.reset();
        });
        ASSERT_TRUE(status.wait_for(IntercomStatusOk, 3000));
        vesk_delay_ms(100);
        press(kContactOk);
        vesk_delay_ms(60);
        waiting_before = input->host_events_count;
        EXPECT_TRUE(status.wait_for(IntercomStatusErrorTimeout, 20000)) << fw_test_log();
        vesk_delay_ms(50);
        waiting_after = input->host_events_count;
        failed = true;
        Published published;
        subscribe(&published);
        release(kContactOk);
        vesk_delay_ms(60);
        after_failure = published.take();
        host_side->join();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(waiting_before, 1u);
    EXPECT_EQ(waiting_after, 0u);
    ASSERT_EQ(after_failure.size(), 1u);
    EXPECT_EQ(after_failure[0].event.button_event.action, InputActionRelease);
}

}  // namespace
