// The device's input events (InputCommonEvent, its wire format) and the host's decoder
// (host/link/input_event) are written apart on purpose; they must agree.
#include <gtest/gtest.h>
#include <string.h>

#include "applications/services/input/input.h"
#include "host/link/input_event.h"

namespace {

// Takes the bytes of the struct as they lie in memory, since that layout is the wire format. A
// change to a field's order, size or padding therefore shows up as a wrong decoded value.
InputEvent decoded(const InputCommonEvent& event) {
    uint8_t wire[sizeof(event)];
    memcpy(wire, &event, sizeof(event));
    return input_event_decode(wire, sizeof(wire));
}

TEST(InputEventAgreement, ButtonEvents) {
    const struct {
        InputButton button;
        const char* name;
    } buttons[] = {{InputButtonOk, "ok"}, {InputButtonBack, "back"}, {InputButtonStart, "start"}};
    for(const auto& b : buttons) {
        // The lookup returns an int, so the enum value is converted for the comparison.
        EXPECT_EQ(input_event_button_from_name(b.name), int(b.button)) << b.name;
        for(InputAction action : {InputActionPress, InputActionRelease}) {
            // Zeroed first, so bytes that this kind of event does not set have a defined value on
            // the wire.
            InputCommonEvent event = {};
            event.device = InputDeviceButton;
            event.button_event.button = uint8_t(b.button);
            event.button_event.action = uint8_t(action);
            InputEvent e = decoded(event);
            ASSERT_TRUE(e.valid) << b.name;
            EXPECT_EQ(e.device, InputEventDeviceButton);
            // The decoder keeps the device's numbers, so the values of both sides' enums must stay
            // equal.
            EXPECT_EQ(e.button, b.button);
            EXPECT_EQ(e.action, action);
            EXPECT_STREQ(input_event_action_name(e.action), action == InputActionPress ? "press" : "release");
        }
    }
}

TEST(InputEventAgreement, SwitchEvents) {
    const struct {
        InputSwitchPosition position;
        const char* name;
    } positions[] = {
        {InputSwitchPositionZorbel, "zorbel"}, {InputSwitchPositionStatus, "status"}, {InputSwitchPositionOff, "off"},
        {InputSwitchPositionApps, "apps"},     {InputSwitchPositionSettings, "settings"},
    };
    for(const auto& p : positions) {
        // The host's names must lead to the same numbers the device sends, so a reordered enum
        // fails here.
        EXPECT_EQ(input_event_position_from_name(p.name), int(p.position)) << p.name;
        InputCommonEvent event = {};
        event.device = InputDeviceSwitch;
        event.switch_position = uint8_t(p.position);
        InputEvent e = decoded(event);
        ASSERT_TRUE(e.valid) << p.name;
        EXPECT_EQ(e.device, InputEventDeviceSwitch);
        EXPECT_EQ(e.position, p.position);
    }
}

TEST(InputEventAgreement, EncoderEvents) {
    // The values cover both signs, both bytes and the limits of int16_t. For example, -300 is
    // 0xFED4; with its bytes swapped it would read as -11010, and without sign extension as 65236.
    for(int16_t delta : {int16_t(1), int16_t(-1), int16_t(3), int16_t(-300), int16_t(32767), int16_t(-32768)}) {
        InputCommonEvent event = {};
        event.device = InputDeviceEncoder;
        event.encoder_delta = delta;
        InputEvent e = decoded(event);
        ASSERT_TRUE(e.valid) << delta;
        EXPECT_EQ(e.device, InputEventDeviceEncoder);
        EXPECT_EQ(e.delta, delta);
    }
}

}  // namespace
