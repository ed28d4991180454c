// The board-control endpoint with a running host kernel in virtual time: contact bounce and
// holding in simulated time, the encoder, and the link tap reading what USART0 transmits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/link/frame.h"
#include "sim/chip/chip.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_qei.h"
#include "sim/chip/chip_uart.h"
#include "tests/board_control/board_client.h"
#include "tests/chip/chip_fixture.h"
#include "tests/kernel/kernel_harness.h"

namespace {

using board_test::Client;
using board_test::json;

// Exercises the time-dependent requests of the endpoint while a kernel runs in virtual time. A
// test connects a Client, passes a body to run_powered, and in that body sends requests and lets
// simulated time pass with hk_task_delay. Pin levels and encoder positions are sampled at chosen
// moments, while contact and input events are mostly read after the run, their time_ms stamps
// telling when they happened. For the link test, transmit() and frame() put bytes on USART0 for
// the tap to read.
class BoardTiming : public board_test::BoardFixture {
protected:
    // Runs `body` in a kernel task in virtual time with the co-processor marked powered.
    void run_powered(const std::function<void()>& body) {
        kt::run([&] {
            chip_test::clock_to_180mhz();
            // Power is marked on before the task exists, so the body's first request already finds
            // it on.
            board_control_set_powered(board_, true);
            kt::spawn("test", 10, [&] {
                body();
                kt::finish();
            });
        });
    }
};

// The contact events of one contact, as (time since the first, closed).
std::vector<std::pair<double, bool>> contact_timeline(Client& c, const std::string& contact, size_t count) {
    // Gives up and returns a shorter list when no matching event comes within the wait, so callers
    // check the size before they index it.
    std::vector<std::pair<double, bool>> timeline;
    // A negative start means that no event has been seen yet; the first one sets the zero point.
    double start = -1;
    while(timeline.size() < count) {
        json e = c.wait_event([&](const json& x) { return x["event"] == "contact" && x["contact"] == contact; }, 2000);
        if(e.is_null()) break;
        double at = e["time_ms"].get<double>();
        if(start < 0) start = at;
        timeline.emplace_back(at - start, e["closed"].get<bool>());
    }
    return timeline;
}

TEST_F(BoardTiming, ABouncingContactChattersInSimulatedTimeThenStaysClosed) {
    Client c(path_);
    c.request({{"cmd", "subscribe"}, {"events", {"contact"}}});
    // Starts at the opposite of the expected value, so the check fails if the body never gets to
    // sample the pin.
    bool level_after = true;
    run_powered([&] {
        json reply = c.request({{"cmd", "press"}, {"button", "ok"}, {"bounce_ms", 10}, {"bounce_interval_ms", 1}});
        EXPECT_EQ(reply["ok"], true);
        // 25 ms is well past the 10 ms of bouncing, so the level read next is the settled one; a
        // closed contact reads low.
        hk_task_delay(25);
        level_after = chip_gpio_level(ChipGpioDomainUulp, 1);
    });
    EXPECT_FALSE(level_after);
    // One change per millisecond from 0 to 10 makes 11. Even ones close and odd ones open, so the
    // last, at 10 ms, leaves the contact closed.
    auto timeline = contact_timeline(c, "ok", 11);
    ASSERT_EQ(timeline.size(), 11u);
    for(size_t i = 0; i < timeline.size(); i++) {
        EXPECT_NEAR(timeline[i].first, double(i), 0.002) << "change " << i;
        EXPECT_EQ(timeline[i].second, i % 2 == 0) << "change " << i;
    }
    // Nothing after the contact settled.
    EXPECT_TRUE(c.next_event(200).is_null());
}

TEST_F(BoardTiming, APressHeldForATimeReleasesItselfAndANewRequestReplacesAPendingOne) {
    Client c(path_);
    c.request({{"cmd", "subscribe"}, {"events", {"contact"}}});
    run_powered([&] {
        c.request({{"cmd", "press"}, {"button", "back"}, {"hold_ms", 50}});
        hk_task_delay(100);
        c.request({{"cmd", "press"}, {"button", "start"}, {"hold_ms", 50}});
        hk_task_delay(10);
        // Released by hand before the hold ends: the pending release is dropped.
        c.request({{"cmd", "release"}, {"button", "start"}});
        // Waits beyond the 50 ms at which the dropped release would have come.
        hk_task_delay(100);
    });
    auto back = contact_timeline(c, "back", 2);
    ASSERT_EQ(back.size(), 2u);
    // Measured from the press, the release comes after the 50 ms hold, although the task slept for
    // 100 ms.
    EXPECT_NEAR(back[1].first, 50.0, 0.002);
    EXPECT_FALSE(back[1].second);
    EXPECT_TRUE(chip_gpio_level(ChipGpioDomainUulp, 2));
}

TEST_F(BoardTiming, PowerOffEndsAPendingBounceAtItsFinalState) {
    Client c(path_);
    run_powered([&] {
        c.request({{"cmd", "switch"}, {"position", "off"}, {"bounce_ms", 500}});
        // Only 3 of the 500 ms of bouncing pass before the run ends, so the contacts are still
        // changing at that point.
        hk_task_delay(3);
    });
    // The kernel run is over and no simulated time passes any more, so this call itself has to
    // bring the contacts to their final levels.
    board_control_set_powered(board_, false);
    EXPECT_FALSE(chip_gpio_level(ChipGpioDomainUulp, 0));
    EXPECT_TRUE(chip_gpio_level(ChipGpioDomainHp, 50));
    EXPECT_EQ(c.request({{"cmd", "state"}})["switch"], "off");
}

TEST_F(BoardTiming, TheEncoderTurnsByTheStepsAtTheGivenSpeed) {
    Client c(path_);
    int32_t after_half = 0, after_all = 0, after_back = 0;
    json reply;
    run_powered([&] {
        // Positions are compared with this starting value, so the counter need not begin at zero.
        int32_t start = chip_qei_position();
        reply = c.request({{"cmd", "turn"}, {"steps", 10}, {"speed", 1000}});
        // At 1,000 steps per second, ten steps take 10 ms, so about five are done after 5 ms; the
        // checks allow one step either way.
        hk_task_delay(5);
        after_half = chip_qei_position() - start;
        hk_task_delay(20);
        after_all = chip_qei_position() - start;
        c.request({{"cmd", "turn"}, {"steps", -4}, {"speed", 5000}});
        // Four steps at 5,000 per second take 0.8 ms, so the turn back is complete by now: 10 - 4
        // = 6.
        hk_task_delay(5);
        after_back = chip_qei_position() - start;
    });
    EXPECT_EQ(reply, json({{"ok", true}, {"steps", 10}, {"speed", 1000}, {"duration_ms", 10.0}}));
    EXPECT_GE(after_half, 4);
    EXPECT_LE(after_half, 6);
    EXPECT_EQ(after_all, 10);
    EXPECT_EQ(after_back, 6);
}

// Sends bytes out of USART0 as the firmware would, a FIFO's worth at a time.
void transmit(const std::vector<uint8_t>& bytes) {
    // A full FIFO is waited out with a delay, which lets simulated time pass for the transmitter
    // to drain it. The function returns once the last byte is written, not once it has been sent.
    for(uint8_t b : bytes) {
        while(chip_uart_read(ChipUartUsart0, ChipUartRegTfl) >= CHIP_UART_FIFO_DEPTH) hk_task_delay(1);
        chip_uart_write(ChipUartUsart0, ChipUartRegRbrThrDll, b);
    }
}

std::vector<uint8_t> frame(uint8_t channel, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> image(hostlink::kFrameSize);
    hostlink::encode_frame(channel, payload.data(), payload.size(), image.data());
    return image;
}

TEST_F(BoardTiming, TheTapReadsInputEventsOffTheLinksTransmitLine) {
    Client c(path_);
    c.request({{"cmd", "subscribe"}, {"events", {"input", "link"}}});
    json link;
    run_powered([&] {
        // 11,250,000 baud at 180 MHz is 16 cycles per bit, so a character of ten bits takes 160
        // cycles.
        chip_test::uart_setup(ChipUartUsart0, 11250000, false);
        std::string handshake = "c0ffee42";
        transmit(std::vector<uint8_t>(handshake.begin(), handshake.end()));
        transmit(frame(11, {0, 0}));
        transmit(frame(0, {0, 0, 2, 0}));     // start pressed
        // This frame stands between two input frames and so doubles the gap checked below: 2 x
        // 1,024 x 160 = 327,680 cycles, or 1.82 ms at 180 MHz.
        transmit(frame(4, {'h', 'i'}));       // another channel: not an input event
        transmit(frame(0, {1, 0, 3, 0}));     // switch at apps
        transmit(frame(0, {2, 0, 0xFE, 0xFF}));  // encoder -2
        // Lets the bytes still in the FIFO leave the line; without this wait the last frame could
        // be missing from the link's counts.
        hk_task_delay(2);
        link = c.request({{"cmd", "link"}})["link"];
    });
    EXPECT_EQ(link["state"], "up");
    // All five frames count, whatever their channel; only the three on channel 0 are input events.
    EXPECT_EQ(link["frames"], 5);
    EXPECT_EQ(link["handshake_bytes"], 8);
    EXPECT_EQ(link["input_events"], 3);
    EXPECT_EQ(link["resyncs"], 0);

    std::vector<json> inputs;
    std::vector<std::string> states;
    // Input and link events arrive mixed, so they are read until none comes and sorted by kind.
    for(;;) {
        json e = c.next_event(500);
        if(e.is_null()) break;
        if(e["event"] == "input") inputs.push_back(e);
        if(e["event"] == "link") states.push_back(e["link"]["state"]);
    }
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0]["device"], "button");
    EXPECT_EQ(inputs[0]["button"], "start");
    EXPECT_EQ(inputs[0]["action"], "press");
    EXPECT_EQ(inputs[0]["raw"], "00000200");
    EXPECT_EQ(inputs[1]["device"], "switch");
    EXPECT_EQ(inputs[1]["position"], "apps");
    EXPECT_EQ(inputs[2]["device"], "encoder");
    EXPECT_EQ(inputs[2]["delta"], -2);
    EXPECT_EQ(inputs[2]["text"], "encoder -2");
    // Each frame takes 1,024 characters of 160 cycles on the line: 0.91 ms apart at least.
    EXPECT_GE(inputs[1]["time_ms"].get<double>() - inputs[0]["time_ms"].get<double>(), 2 * 0.91);
    ASSERT_FALSE(states.empty());
    // The link may report several states on its way up; only the last one is fixed here.
    EXPECT_EQ(states.back(), "up");
}

}  // namespace
