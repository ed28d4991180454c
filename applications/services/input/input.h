// The input service: debounces the three buttons and the five contacts of the mode switch,
// turns rotary-encoder movement into signed steps, keeps the absolute state (buttons held,
// switch position), publishes every event locally on the record "input_events" and forwards it
// to the host on the Input channel while the link is up.
//
// The service works from boot whether or not the link is up: it debounces and publishes
// locally while the link is down (the start-up firmware-update hint relies on that), and opens
// its channel once the link is up. What is held at start is reported at start and again once
// the link is up, so that the host learns of it. Events that happen while the link is down are
// only published locally. While it is Ok, each event is published at once and waits, in order,
// until the host takes it (a host that opens its side of the channel late gets them all) or the
// link fails; debouncing goes on meanwhile. A full event queue drops the event with a warning.
#pragma once

#include <stdint.h>

// The devices, buttons, switch positions and the contact table `input_pins` belong to the board.
#include "targets/vesk_hal/vesk_hal_resources.h"

// The service itself (input_get_absolute_state) and its event hub (a VeskPubSub whose message
// is a pointer to an InputCommonEvent, valid during the callback).
#define INPUT_RECORD_NAME "input"
#define INPUT_EVENTS_RECORD_NAME "input_events"

typedef struct Input Input;

typedef enum {
    InputButtonMaskOk = 1 << InputButtonOk,
    InputButtonMaskBack = 1 << InputButtonBack,
    InputButtonMaskStart = 1 << InputButtonStart,
} InputButtonMask;

typedef enum {
    InputActionPress = 0,
    InputActionRelease = 1,
    InputActionMax = 2,
} InputAction;

// One event, 4 bytes; also the frame sent to the host. Byte 1 is unused.
typedef struct {
    uint8_t device;  // InputDevice
    uint8_t reserved;
    union {
        struct {
            uint8_t button;  // InputButton
            uint8_t action;  // InputAction
        } button_event;
        uint8_t switch_position;  // InputSwitchPosition
        int16_t encoder_delta;  // little-endian (as the chip): steps since the previous report
    };
} InputCommonEvent;

static_assert(sizeof(InputCommonEvent) == 4, "an input event is four bytes");

// Buttons held now (InputButtonMask bits) and the last switch position reported.
typedef struct {
    uint8_t buttons;
    uint8_t switch_position;  // InputSwitchPosition
} InputAbsoluteState;

static_assert(sizeof(InputAbsoluteState) == 2, "the absolute input state is two bytes");

// Service entry: never returns.
int32_t input_srv(void* arg);

// The absolute state now (instance from the record "input").
InputAbsoluteState input_get_absolute_state(Input* instance);
