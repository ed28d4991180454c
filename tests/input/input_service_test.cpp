// The input service in its own thread on the board's pins and quadrature decoder, driven through
// the virtual chip, with a link that is not up: debouncing, the order of reports, the switch,
// the absolute state, the encoder and a full event queue. Events are observed as published.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "applications/services/input/input_i.h"
#include "applications/services/intercom/intercom_i.h"
#include "sim/chip/chip.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_qei.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_clock.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "tests/input/device_fixture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_pubsub.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

namespace {

const Contact kOk = kContactOk, kBack = kContactBack, kStart = kContactStart, kZorbel = kContactZorbel,
              kStatus = kContactStatus, kOff = kContactOff, kApps = kContactApps, kSettings = kContactSettings;

struct Seen {
    uint32_t tick;
    InputCommonEvent event;
};

std::string show(const Seen& s) {
    std::string out = "@" + std::to_string(s.tick) + " ";
    switch(s.event.device) {
    case InputDeviceButton:
        return out + "button " + std::to_string(s.event.button_event.button) +
               (s.event.button_event.action == InputActionPress ? " press" : " release");
    case InputDeviceSwitch:
        return out + "switch " + std::to_string(s.event.switch_position);
    case InputDeviceEncoder:
        return out + "encoder " + std::to_string(s.event.encoder_delta);
    default:
        return out + "device " + std::to_string(s.event.device);
    }
}

std::string show(const std::vector<Seen>& all) {
    std::string out;
    for(const Seen& s : all) out += show(s) + "\n";
    return out;
}

bool is_button(const Seen& s, InputButton button, InputAction action) {
    return s.event.device == InputDeviceButton && s.event.button_event.button == button &&
           s.event.button_event.action == action;
}

bool is_switch(const Seen& s, InputSwitchPosition position) {
    return s.event.device == InputDeviceSwitch && s.event.switch_position == position;
}

// The service with a link that is not up, and what it publishes.
class Service {
public:
    Service() {
        link_.state = vesk_state_alloc(1);
        *static_cast<uint8_t*>(vesk_state_acquire(link_.state)) = IntercomStatusUnknown;
        vesk_state_release(link_.state);
        vesk_record_create(INTERCOM_RECORD_NAME, &link_);
        // The board as the boot brings it up: vector table, clocks at 180 MHz, pins, interrupts.
        vesk_hal_cortex_init_early();
        vesk_hal_clock_init_early();
        vesk_hal_bus_init_early();
        vesk_hal_resources_init_early();
        vesk_hal_clock_init();
        vesk_hal_interrupt_init();
        vesk_hal_resources_init();
        // Below the test's thread, so that the test subscribes to the events before the service
        // publishes the first ones, and runs first when both wake on the same tick.
        VeskThread* thread = vesk_thread_alloc_ex("InputSrv", 1024, input_srv, nullptr);
        vesk_thread_set_priority(thread, VeskThreadPriorityLow);
        vesk_thread_start(thread);
        input_ = static_cast<Input*>(vesk_record_open(INPUT_RECORD_NAME));
        hub_ = static_cast<VeskPubSub*>(vesk_record_open(INPUT_EVENTS_RECORD_NAME));
        vesk_pubsub_subscribe(hub_, observe, this);
    }

    Input* input() { return input_; }
    InputAbsoluteState state() { return input_get_absolute_state(input_); }

    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }
    std::vector<Seen> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Seen> out;
        out.swap(seen_);
        return out;
    }
    // Holds the service thread in its next publication for `ms`.
    void stall_next(uint32_t ms) { stall_ms_ = ms; }

private:
    static void observe(void* message, void* context) {
        Service* self = static_cast<Service*>(context);
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->seen_.push_back(Seen{vesk_get_tick(), *static_cast<const InputCommonEvent*>(message)});
        }
        uint32_t stall = self->stall_ms_;
        self->stall_ms_ = 0;
        if(stall) vesk_delay_ms(stall);
    }

    Intercom link_{};
    Input* input_ = nullptr;
    VeskPubSub* hub_ = nullptr;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    uint32_t stall_ms_ = 0;
};

// Twelve milliseconds of bouncing, then pressed for good: one Press, about 22 ms after it
// settled (ten counting steps of 2 ms and one that confirms).
TEST(InputService, BouncingButtonGivesOnePress) {
    FwTestResult result = device_test_run([] {
        Service service;
        vesk_delay_ms(50);
        ASSERT_TRUE(service.take().empty());
        // Short contacts with gaps: every debounce step finds the contact open again.
        for(int i = 0; i < 3; i++) {
            press(kStart);
            vesk_delay_tick(1);
            release(kStart);
            vesk_delay_tick(3);
        }
        press(kStart);
        uint32_t settled = vesk_get_tick();
        vesk_delay_ms(100);
        std::vector<Seen> seen = service.take();
        ASSERT_EQ(seen.size(), 1u) << show(seen);
        EXPECT_TRUE(is_button(seen[0], InputButtonStart, InputActionPress)) << show(seen);
        EXPECT_GE(seen[0].tick - settled, 20u) << show(seen);
        EXPECT_LE(seen[0].tick - settled, 24u) << show(seen);
        EXPECT_EQ(service.state().buttons, InputButtonMaskStart);

        release(kStart);
        uint32_t released = vesk_get_tick();
        vesk_delay_ms(100);
        seen = service.take();
        ASSERT_EQ(seen.size(), 1u) << show(seen);
        EXPECT_TRUE(is_button(seen[0], InputButtonStart, InputActionRelease)) << show(seen);
        EXPECT_GE(seen[0].tick - released, 20u) << show(seen);
        EXPECT_LE(seen[0].tick - released, 24u) << show(seen);
        EXPECT_EQ(service.state().buttons, 0u);
    });
    expect_clean(result);
}

// A pulse shorter than the debounce is no event.
TEST(InputService, ShortPulseIsIgnored) {
    FwTestResult result = device_test_run([] {
        Service service;
        press(kBack);
        vesk_delay_tick(8);
        release(kBack);
        vesk_delay_ms(200);
        EXPECT_TRUE(service.seen().empty()) << show(service.seen());
        EXPECT_EQ(service.state().buttons, 0u);
    });
    expect_clean(result);
}

// Leaving a position is no event; arriving at the next one is.
TEST(InputService, SwitchFromOffToAppsGivesOneEvent) {
    FwTestResult result = device_test_run(
        [] {
            Service service;
            EXPECT_EQ(service.state().switch_position, InputSwitchPositionOff);
            vesk_delay_ms(50);
            std::vector<Seen> at_start = service.take();
            ASSERT_EQ(at_start.size(), 1u) << show(at_start);
            EXPECT_TRUE(is_switch(at_start[0], InputSwitchPositionOff)) << show(at_start);

            release(kOff);
            vesk_delay_tick(5);
            press(kApps);
            vesk_delay_ms(100);
            std::vector<Seen> seen = service.take();
            ASSERT_EQ(seen.size(), 1u) << show(seen);
            EXPECT_TRUE(is_switch(seen[0], InputSwitchPositionApps)) << show(seen);
            EXPECT_EQ(service.state().switch_position, InputSwitchPositionApps);
            EXPECT_EQ(service.state().buttons, 0u);
        },
        {kOff});
    expect_clean(result);
}

// A row is reported only in a step in which no earlier row of the table is still counting. Ok
// comes before Back: Back settles first but waits for Ok, and both are reported in one step,
// Ok first. The other way round Ok is not held back by Back.
TEST(InputService, EarlierRowStillCountingHoldsALaterRowBack) {
    FwTestResult result = device_test_run([] {
        Service service;
        press(kBack);
        uint32_t back_pressed = vesk_get_tick();
        vesk_delay_tick(8);
        press(kOk);
        uint32_t ok_pressed = vesk_get_tick();
        vesk_delay_ms(100);
        std::vector<Seen> seen = service.take();
        ASSERT_EQ(seen.size(), 2u) << show(seen);
        EXPECT_TRUE(is_button(seen[0], InputButtonOk, InputActionPress)) << show(seen);
        EXPECT_TRUE(is_button(seen[1], InputButtonBack, InputActionPress)) << show(seen);
        EXPECT_EQ(seen[1].tick, seen[0].tick) << show(seen);
        EXPECT_GE(seen[1].tick - back_pressed, 28u) << show(seen);  // not at about 22 ms
        EXPECT_LE(seen[0].tick - ok_pressed, 24u) << show(seen);

        release(kOk);
        release(kBack);
        vesk_delay_ms(100);
        service.take();

        press(kOk);
        ok_pressed = vesk_get_tick();
        vesk_delay_tick(8);
        press(kBack);
        back_pressed = vesk_get_tick();
        vesk_delay_ms(100);
        seen = service.take();
        ASSERT_EQ(seen.size(), 2u) << show(seen);
        EXPECT_TRUE(is_button(seen[0], InputButtonOk, InputActionPress)) << show(seen);
        EXPECT_TRUE(is_button(seen[1], InputButtonBack, InputActionPress)) << show(seen);
        EXPECT_LE(seen[0].tick - ok_pressed, 24u) << show(seen);
        EXPECT_LT(seen[0].tick, back_pressed + 20) << show(seen);
        EXPECT_LE(seen[1].tick - back_pressed, 24u) << show(seen);
    });
    expect_clean(result);
}

// What is held through power-up is in the state as soon as the record exists, and reported;
// its release is debounced like any other.
TEST(InputService, HeldAtStartIsReported) {
    FwTestResult result = device_test_run(
        [] {
            Service service;
            EXPECT_EQ(service.state().buttons, InputButtonMaskOk | InputButtonMaskStart);
            vesk_delay_ms(50);
            std::vector<Seen> seen = service.take();
            ASSERT_EQ(seen.size(), 2u) << show(seen);
            EXPECT_TRUE(is_button(seen[0], InputButtonOk, InputActionPress)) << show(seen);
            EXPECT_TRUE(is_button(seen[1], InputButtonStart, InputActionPress)) << show(seen);

            release(kOk);
            uint32_t released = vesk_get_tick();
            vesk_delay_ms(100);
            seen = service.take();
            ASSERT_EQ(seen.size(), 1u) << show(seen);
            EXPECT_TRUE(is_button(seen[0], InputButtonOk, InputActionRelease)) << show(seen);
            EXPECT_GE(seen[0].tick - released, 20u) << show(seen);
            EXPECT_EQ(service.state().buttons, InputButtonMaskStart);
        },
        {kOk, kStart});
    expect_clean(result);
}

// Start pressed, then Ok pressed and released: only Start is held.
TEST(InputService, AbsoluteStateFollowsTheButtons) {
    FwTestResult result = device_test_run([] {
        Service service;
        press(kStart);
        vesk_delay_ms(50);
        press(kOk);
        vesk_delay_ms(50);
        EXPECT_EQ(service.state().buttons, InputButtonMaskStart | InputButtonMaskOk);
        release(kOk);
        vesk_delay_ms(50);
        EXPECT_EQ(service.state().buttons, InputButtonMaskStart);
        press(kSettings);
        vesk_delay_ms(50);
        EXPECT_EQ(service.state().switch_position, InputSwitchPositionSettings);
        release(kSettings);
        press(kZorbel);
        vesk_delay_ms(50);
        EXPECT_EQ(service.state().switch_position, InputSwitchPositionZorbel);
        release(kZorbel);
        press(kStatus);
        vesk_delay_ms(50);
        EXPECT_EQ(service.state().switch_position, InputSwitchPositionStatus);
        EXPECT_EQ(service.state().buttons, InputButtonMaskStart);
    });
    expect_clean(result);
}

// Encoder movement is published as signed step counts since the previous report: the first
// step of a turn at once, then one report per window that saw movement.
TEST(InputService, EncoderStepsArePublished) {
    FwTestResult result = device_test_run([] {
        Service service;
        chip_qei_turn(12, 100);
        vesk_delay_ms(1000);
        std::vector<Seen> seen = service.take();
        ASSERT_GE(seen.size(), 2u) << show(seen);
        int sum = 0;
        for(const Seen& s : seen) {
            ASSERT_EQ(s.event.device, InputDeviceEncoder) << show(seen);
            EXPECT_GT(s.event.encoder_delta, 0) << show(seen);
            sum += s.event.encoder_delta;
        }
        EXPECT_EQ(seen[0].event.encoder_delta, 1) << show(seen);
        EXPECT_EQ(sum, 12) << show(seen);

        chip_qei_turn(-7, 100);
        vesk_delay_ms(1000);
        seen = service.take();
        ASSERT_GE(seen.size(), 2u) << show(seen);
        sum = 0;
        for(const Seen& s : seen) {
            EXPECT_LT(s.event.encoder_delta, 0) << show(seen);
            sum += s.event.encoder_delta;
        }
        EXPECT_EQ(seen[0].event.encoder_delta, -1) << show(seen);
        EXPECT_EQ(sum, -7) << show(seen);
    });
    expect_clean(result);
}

// While the service thread is held up the decoder's reports fill the queue; the rest are dropped
// and the loss is logged once the thread runs again.
TEST(InputService, FullQueueDropsEncoderEventsWithAWarning) {
    FwTestResult result = device_test_run([] {
        Service service;
        press(kBack);
        vesk_delay_ms(50);
        service.take();
        service.stall_next(2500);
        release(kBack);
        vesk_delay_ms(30);  // the Release is being published: the thread is held
        chip_qei_turn(300, 100);
        vesk_delay_ms(4000);
        std::vector<Seen> seen = service.take();
        ASSERT_GE(seen.size(), 1u + INPUT_QUEUE_SIZE) << show(seen);
        EXPECT_TRUE(is_button(seen[0], InputButtonBack, InputActionRelease)) << show(seen);
        int sum = 0;
        for(size_t i = 1; i < seen.size(); i++) sum += seen[i].event.encoder_delta;
        EXPECT_LT(sum, 300);  // what was dropped is lost
        std::string log = fw_test_log();
        EXPECT_NE(log.find("Event queue full, "), std::string::npos) << log;
        EXPECT_NE(log.find(" encoder events dropped"), std::string::npos) << log;
    });
    expect_clean(result);
}

}  // namespace
