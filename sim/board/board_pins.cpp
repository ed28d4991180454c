/*
 * Describes the board's wiring in constant tables and turns the chip's PWM and pin state into a
 * snapshot of the status light. Contact lookups go from a name to a row of the contact table,
 * whose index doubles as the BoardContact value; pin lookups go from a domain and number to a row
 * of the pin table. A light snapshot reads each colour's channel, scales its duty to a byte and
 * sums the three up in a colour string, an on flag and a level. Nothing here is written after
 * start-up, so no call order is needed.
 */
#include "sim/board/board_pins.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "sim/chip/chip_pwm.h"

namespace {

// Rows stand in the order of BoardContact, because board_contact_info indexes with the enum value.
// The buttons must stay ahead of the switch positions, since the name lookups split the table at
// BOARD_FIRST_SWITCH_CONTACT.
const BoardContactInfo kContacts[BoardContactCount] = {
    {"ok", "sw_ok", ChipGpioDomainUulp, 1},
    {"back", "sw_back", ChipGpioDomainUulp, 3},
    {"start", "sw_start_pause", ChipGpioDomainUulp, 2},
    {"zorbel", "sw_zorbel", ChipGpioDomainHp, 50},
    {"status", "sw_status", ChipGpioDomainUlp, 7},
    {"off", "sw_off", ChipGpioDomainUulp, 0},
    {"apps", "sw_apps", ChipGpioDomainUlp, 6},
    {"settings", "sw_settings", ChipGpioDomainHp, 51},
};

// The first eight rows repeat the names and pins of kContacts, so a rewired contact has to be
// changed in both tables.
const BoardPinInfo kPins[BOARD_PIN_COUNT] = {
    {"sw_ok", ChipGpioDomainUulp, 1},
    {"sw_back", ChipGpioDomainUulp, 3},
    {"sw_start_pause", ChipGpioDomainUulp, 2},
    {"sw_zorbel", ChipGpioDomainHp, 50},
    {"sw_status", ChipGpioDomainUlp, 7},
    {"sw_off", ChipGpioDomainUulp, 0},
    {"sw_apps", ChipGpioDomainUlp, 6},
    {"sw_settings", ChipGpioDomainHp, 51},
    {"encoder_a", ChipGpioDomainUlp, 9},
    {"encoder_b", ChipGpioDomainUlp, 10},
    {"pwm_red", ChipGpioDomainHp, 7},
    {"pwm_green", ChipGpioDomainHp, 11},
    {"pwm_blue", ChipGpioDomainHp, 15},
    {"usart0_rts", ChipGpioDomainHp, 53},
    {"usart0_tx", ChipGpioDomainHp, 54},
    {"usart0_rx", ChipGpioDomainHp, 55},
    {"usart0_cts", ChipGpioDomainHp, 56},
};

// The light's colours: PWM channel and output pin (HP).
struct LightOutput {
    uint32_t pwm_channel;
    uint32_t pin;
};
// In the order of BoardLightColour. The pins are those of pwm_red, pwm_green and pwm_blue in
// kPins; the channels are 0, 2 and 3, not consecutive.
const LightOutput kLightOutputs[BoardLightColourCount] = {{0, 7}, {2, 11}, {3, 15}};
const char* const kColourNames[BoardLightColourCount] = {"red", "green", "blue"};
// The pin multiplexer function that connects a pin to the PWM block.
constexpr uint8_t kPwmFunction = 10;

BoardLightChannel read_channel(const LightOutput& output) {
    BoardLightChannel c{};
    ChipPwmChannelState pwm = chip_pwm_channel(output.pwm_channel);
    ChipGpioPinState pin = chip_gpio_pin_state(ChipGpioDomainHp, output.pin);
    c.duty = pwm.duty;
    c.period = pwm.period;
    c.running = pwm.running;
    // A PWM channel may run while its pin is switched to another function. The duty and period are
    // then still reported, but the fraction and value are 0.
    c.output = pin.drives && pin.function == kPwmFunction;
    c.fraction = c.output ? chip_pwm_duty_fraction(output.pwm_channel) : 0.0;
    c.value = board_light_value(c.fraction);
    return c;
}

// Searches from first up to but not including last and returns the index in the whole table, so it
// can be cast to BoardContact. Looking up "off" among the buttons gives -1.
int index_of_name(const char* name, int first, int last) {
    if(!name) return -1;
    for(int i = first; i < last; i++)
        if(strcmp(kContacts[i].name, name) == 0) return i;
    return -1;
}

}  // namespace

const BoardContactInfo& board_contact_info(BoardContact contact) {
    return kContacts[contact];
}

bool board_contact_is_switch(BoardContact contact) {
    return contact >= BOARD_FIRST_SWITCH_CONTACT;
}

int board_contact_of_button(const char* name) {
    return index_of_name(name, 0, BOARD_FIRST_SWITCH_CONTACT);
}

int board_contact_of_position(const char* name) {
    return index_of_name(name, BOARD_FIRST_SWITCH_CONTACT, BoardContactCount);
}

const BoardPinInfo& board_pin_info(int index) {
    return kPins[index];
}

// The domain has to match too, as numbers repeat between domains: pin 7 is pwm_red in HP and
// sw_status in ULP.
int board_pin_index(ChipGpioDomain domain, uint32_t pin) {
    for(int i = 0; i < BOARD_PIN_COUNT; i++)
        if(kPins[i].domain == domain && kPins[i].pin == pin) return i;
    return -1;
}

const char* board_domain_name(ChipGpioDomain domain) {
    switch(domain) {
    case ChipGpioDomainHp: return "hp";
    case ChipGpioDomainUlp: return "ulp";
    case ChipGpioDomainUulp: return "uulp";
    default: return "?";
    }
}

uint8_t board_light_value(double fraction) {
    // Written as a negated comparison so that NaN also ends here and does not reach lround.
    if(!(fraction > 0.0)) return 0;
    if(fraction >= 1.0) return 255;
    // Halves round up: 0.5 gives 127.5 and so 128.
    return uint8_t(lround(fraction * 255.0));
}

BoardLight board_light_read(bool powered) {
    BoardLight light{};
    double brightest = 0.0;
    for(int i = 0; i < BoardLightColourCount; i++) {
        if(powered) light.channels[i] = read_channel(kLightOutputs[i]);
        // Follows the rounded value, not the fraction: 0.001 scales to 0.255, rounds to 0 and
        // counts as dark. At 0.003 the value is 1 and the light is on, although the level still
        // rounds to 0 percent.
        if(light.channels[i].value != 0) light.on = true;
        if(light.channels[i].fraction > brightest) brightest = light.channels[i].fraction;
    }
    snprintf(light.color, sizeof(light.color), "#%02x%02x%02x", light.channels[0].value, light.channels[1].value,
             light.channels[2].value);
    light.level = uint8_t(lround(brightest * 100.0));
    return light;
}

// Compares the raw settings, so 50 of 100 counts and 100 of 200 counts differ although they look
// equally bright.
bool board_light_equal(const BoardLight& a, const BoardLight& b) {
    for(int i = 0; i < BoardLightColourCount; i++) {
        const BoardLightChannel& x = a.channels[i];
        const BoardLightChannel& y = b.channels[i];
        if(x.duty != y.duty || x.period != y.period || x.running != y.running || x.output != y.output) return false;
    }
    return true;
}

const char* board_light_colour_name(BoardLightColour colour) {
    return kColourNames[colour];
}
