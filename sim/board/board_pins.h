// The board around the co-processor as the board-control endpoint sees it: the contacts of the
// buttons and the mode switch, the pins worth watching, and the status light.
#pragma once

#include <stdint.h>

#include "sim/chip/chip_gpio.h"

// The contacts, in the order the input service scans them. All are active low: a closed
// contact pulls its pin to ground; an open one leaves it to the pull-up.
enum BoardContact {
    BoardContactOk = 0,
    BoardContactBack = 1,
    BoardContactStart = 2,
    BoardContactZorbel = 3,
    BoardContactStatus = 4,
    BoardContactOff = 5,
    BoardContactApps = 6,
    BoardContactSettings = 7,
    BoardContactCount = 8,
};

#define BOARD_FIRST_SWITCH_CONTACT BoardContactZorbel

struct BoardContactInfo {
    const char* name;  // "ok", "back", "start" (buttons), "zorbel" ... "settings" (switch)
    const char* pin_name;
    ChipGpioDomain domain;
    uint8_t pin;
};

const BoardContactInfo& board_contact_info(BoardContact contact);
bool board_contact_is_switch(BoardContact contact);
// The contact of a button name ("ok", "back", "start") or a switch position name; -1 if none.
int board_contact_of_button(const char* name);
int board_contact_of_position(const char* name);

// The pins the endpoint reports: the contacts, the encoder, the light's outputs, the host link.
struct BoardPinInfo {
    const char* name;  // the board's name without its "gpio_" prefix
    ChipGpioDomain domain;
    uint8_t pin;
};
#define BOARD_PIN_COUNT 17
const BoardPinInfo& board_pin_info(int index);
// The index of a pin in the table, or -1.
int board_pin_index(ChipGpioDomain domain, uint32_t pin);
const char* board_domain_name(ChipGpioDomain domain);

// One colour of the status light.
struct BoardLightChannel {
    uint32_t duty;      // counts the output is high in a period
    uint32_t period;    // counts in a period
    bool running;       // the PWM channel runs
    bool output;        // the pin is switched to the PWM and drives
    double fraction;    // the share of the time the light is on: duty / period when both hold, else 0
    uint8_t value;      // the fraction on the 0 to 255 scale, rounded
};

enum BoardLightColour {
    BoardLightColourRed = 0,
    BoardLightColourGreen = 1,
    BoardLightColourBlue = 2,
    BoardLightColourCount = 3,
};

struct BoardLight {
    BoardLightChannel channels[BoardLightColourCount];
    char color[8];  // "#rrggbb" of the three values
    bool on;        // any colour lit
    uint8_t level;  // the brightest colour's fraction in percent, rounded
};

// What the light shows now. An unpowered co-processor shows nothing.
BoardLight board_light_read(bool powered);
// A fraction 0..1 (clamped) on the 0 to 255 scale, rounded to the nearest.
uint8_t board_light_value(double fraction);
bool board_light_equal(const BoardLight& a, const BoardLight& b);
const char* board_light_colour_name(BoardLightColour colour);
