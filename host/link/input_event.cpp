/*
 * Turns a four-byte Input-channel payload into an InputEvent and turns events into text. Decoding
 * keeps the received bytes before it judges them, so a rejected payload can still be reported. The
 * name tables are indexed by the wire numbers, so their order is part of the protocol. They serve
 * lookups both ways, number to name and name to number. The describing function relies on the
 * valid flag set by the decoder before it indexes those tables.
 */
#include "host/link/input_event.h"

#include <stdio.h>
#include <string.h>

namespace {

const char* const kDevices[InputEventDeviceCount] = {"button", "switch", "encoder"};
const char* const kButtons[INPUT_EVENT_BUTTONS] = {"ok", "back", "start"};
const char* const kActions[INPUT_EVENT_ACTIONS] = {"press", "release"};
const char* const kPositions[INPUT_EVENT_POSITIONS] = {"zorbel", "status", "off", "apps", "settings"};

int index_of(const char* const* names, int count, const std::string& name) {
    for(int i = 0; i < count; i++)
        if(name == names[i]) return i;
    return -1;
}

// The number tables are indexed without a further check once this has passed. An encoder's two
// bytes have no forbidden value.
bool values_in_range(const InputEvent& e) {
    switch(e.device) {
    case InputEventDeviceButton: return e.button < INPUT_EVENT_BUTTONS && e.action < INPUT_EVENT_ACTIONS;
    case InputEventDeviceSwitch: return e.position < INPUT_EVENT_POSITIONS;
    case InputEventDeviceEncoder: return true;
    default: return false;
    }
}

}  // namespace

InputEvent input_event_decode(const uint8_t* data, size_t size) {
    InputEvent e;
    // Zeroing first means a payload rejected early still has defined fields; its device then reads
    // as button, so valid has to be checked first.
    memset(&e, 0, sizeof(e));
    e.raw_size = size;
    memcpy(e.raw, data, size < INPUT_EVENT_SIZE ? size : INPUT_EVENT_SIZE);
    // The size test comes first, so data[0] is not read from an empty payload.
    if(size != INPUT_EVENT_SIZE || data[0] >= InputEventDeviceCount) return e;
    e.device = InputEventDevice(data[0]);
    e.button = data[2];
    e.action = data[3];
    e.position = data[2];
    // Byte 2 is the low half: fd ff gives 0xfffd, which becomes -3 as a signed number.
    e.delta = int16_t(uint16_t(data[2] | (data[3] << 8)));
    e.valid = values_in_range(e);
    return e;
}

const char* input_event_device_name(InputEventDevice device) {
    return device >= 0 && device < InputEventDeviceCount ? kDevices[device] : "unknown";
}

const char* input_event_button_name(int button) {
    return button >= 0 && button < INPUT_EVENT_BUTTONS ? kButtons[button] : nullptr;
}

const char* input_event_action_name(int action) {
    return action >= 0 && action < INPUT_EVENT_ACTIONS ? kActions[action] : nullptr;
}

const char* input_event_position_name(int position) {
    return position >= 0 && position < INPUT_EVENT_POSITIONS ? kPositions[position] : nullptr;
}

int input_event_button_from_name(const std::string& name) {
    return index_of(kButtons, INPUT_EVENT_BUTTONS, name);
}

int input_event_position_from_name(const std::string& name) {
    return index_of(kPositions, INPUT_EVENT_POSITIONS, name);
}

std::string input_event_raw_hex(const InputEvent& event) {
    std::string text;
    // raw_size may exceed what raw holds, so the loop stops at the bytes kept.
    size_t n = event.raw_size < INPUT_EVENT_SIZE ? event.raw_size : INPUT_EVENT_SIZE;
    for(size_t i = 0; i < n; i++) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", event.raw[i]);
        text += hex;
    }
    return text;
}

std::string input_event_describe(const InputEvent& event) {
    if(!event.valid) {
        std::string text = "unknown event";
        std::string hex = input_event_raw_hex(event);
        for(size_t i = 0; i < hex.size(); i += 2) text += " " + hex.substr(i, 2);
        // A six-byte payload shows its first four bytes and then "... (6 bytes)".
        if(event.raw_size > INPUT_EVENT_SIZE) text += " ... (" + std::to_string(event.raw_size) + " bytes)";
        return text;
    }
    switch(event.device) {
    case InputEventDeviceButton:
        return std::string("button ") + kButtons[event.button] + " " + kActions[event.action];
    case InputEventDeviceSwitch: return std::string("switch ") + kPositions[event.position];
    default: {
        char text[32];
        snprintf(text, sizeof(text), "encoder %+d", int(event.delta));
        return text;
    }
    }
}
