// The device's input events as they cross the host link on the Input channel: four bytes each,
// a device byte, an unused byte and two bytes that depend on the device:
//
//   button   byte 2 the button (0 ok, 1 back, 2 start), byte 3 the action (0 press, 1 release)
//   switch   byte 2 the position (0 zorbel, 1 status, 2 off, 3 apps, 4 settings)
//   encoder  bytes 2-3 the signed step count since the previous report, little-endian
//
// Shared by the board-control endpoint (which reads them off the link) and zorbel-host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum InputEventDevice {
    InputEventDeviceButton = 0,
    InputEventDeviceSwitch = 1,
    InputEventDeviceEncoder = 2,
    InputEventDeviceCount = 3,
};

#define INPUT_EVENT_SIZE 4u
#define INPUT_EVENT_BUTTONS 3
#define INPUT_EVENT_ACTIONS 2
#define INPUT_EVENT_POSITIONS 5

struct InputEvent {
    bool valid;         // four bytes with a known device and values in range
    uint8_t raw[INPUT_EVENT_SIZE];
    size_t raw_size;    // as received (at most 4 kept in `raw`)
    InputEventDevice device;
    uint8_t button;     // button events
    uint8_t action;     // button events: 0 press, 1 release
    uint8_t position;   // switch events
    int16_t delta;      // encoder events
};

// Decodes one Input-channel payload. A payload of another size, an unknown device or a value out
// of range gives an event with `valid` false (its bytes are kept for the report).
InputEvent input_event_decode(const uint8_t* data, size_t size);

// "button", "switch", "encoder".
const char* input_event_device_name(InputEventDevice device);
// "ok", "back", "start"; null out of range.
const char* input_event_button_name(int button);
// "press", "release"; null out of range.
const char* input_event_action_name(int action);
// "zorbel", "status", "off", "apps", "settings"; null out of range.
const char* input_event_position_name(int position);
// The number of a name above, or -1.
int input_event_button_from_name(const std::string& name);
int input_event_position_from_name(const std::string& name);

// One line for a person: "button ok press", "switch apps", "encoder +3", or
// "unknown event 07 00 01 02" for an invalid one.
std::string input_event_describe(const InputEvent& event);
// The bytes in lower-case hexadecimal without separators ("00000100").
std::string input_event_raw_hex(const InputEvent& event);
