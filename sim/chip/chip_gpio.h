// The pin table of the three domains: high-power pins (HP 0 to 75, the ones above 63 are
// internal routing pins), ultra-low-power pins (ULP 0 to 11) and always-on pins (UULP 0 to 3),
// with their pads, multiplexers, directions, pulls and edge interrupts.
//
// Pad level: a pin that drives (HP/ULP: direction output; UULP: input path off) shows its output
// value; otherwise a level driven from outside (chip_gpio_drive), else its pull (up 1, down 0),
// else it floats high (the board's contacts have pull-up resistors). The logic sees the level
// only through an enabled receiver (HP/ULP pad REN; UULP input buffer), else it reads 0.
//
// Edge interrupts: eight slots per HP/ULP domain select a pin (port = bits 4-5, pin in port =
// bits 0-3, so HP slots reach pins 0 to 63) and its edges; a detected edge sets the slot's status
// and, unmasked, raises interrupt 52 + slot (HP) or 18 (ULP, one line for all slots). Each UULP
// pin has fixed enables (rise bit n, fall bit n + 8) and a status bit n + 1, raising interrupt 21.
// Levels driven from outside are detected like any other change, from any host thread.
#pragma once

#include <stdint.h>

typedef enum {
    ChipGpioDomainHp = 0,
    ChipGpioDomainUlp = 1,
    ChipGpioDomainUulp = 2,
    ChipGpioDomainCount = 3,
} ChipGpioDomain;

#define CHIP_GPIO_HP_PINS 76u
#define CHIP_GPIO_ULP_PINS 12u
#define CHIP_GPIO_UULP_PINS 4u
#define CHIP_GPIO_SLOTS 8u

#define CHIP_GPIO_IRQ_HP_SLOT0 52
#define CHIP_GPIO_IRQ_ULP 18
#define CHIP_GPIO_IRQ_UULP 21

typedef enum {
    // Per HP/ULP pin (index = pin): function in bits 0-3, CHIP_GPIO_PIN_INPUT, CHIP_GPIO_PIN_OUT.
    ChipGpioRegHpPin = 0,
    ChipGpioRegUlpPin = 1,
    // Per HP/ULP pad (index = pin): CHIP_GPIO_PAD_*.
    ChipGpioRegHpPad = 2,
    ChipGpioRegUlpPad = 3,
    // Read only, per pin: the level the logic sees (bit 0).
    ChipGpioRegHpLevel = 4,
    ChipGpioRegUlpLevel = 5,
    ChipGpioRegUulpLevel = 6,
    // Per UULP pin: function in bits 0-2, CHIP_GPIO_UULP_*.
    ChipGpioRegUulpPin = 7,
    // The two pad-selection registers (index 0, 1).
    ChipGpioRegPadSelect = 8,
    // Per ULP pin: routing onto the HP side, mode in bits 0-2, CHIP_GPIO_ULP_ON_HP_ENABLE.
    ChipGpioRegUlpOnHp = 9,
    // Per slot (index 0 to 7): CHIP_GPIO_SLOT_*; status: bit 0, write 1 to clear.
    ChipGpioRegHpSlotConfig = 10,
    ChipGpioRegHpSlotStatus = 11,
    ChipGpioRegUlpSlotConfig = 12,
    ChipGpioRegUlpSlotStatus = 13,
    // Always-on pin interrupts (index 0): enables (rise bit n, fall bit n + 8), mask (bit n set:
    // masked) and status (bit n + 1 for pin n; write 1 to clear).
    ChipGpioRegUulpIntEnable = 14,
    ChipGpioRegUulpIntMask = 15,
    ChipGpioRegUulpIntStatus = 16,
    ChipGpioRegCount = 17,
} ChipGpioReg;

#define CHIP_GPIO_PIN_FUNCTION_MASK 0x0Fu
#define CHIP_GPIO_PIN_INPUT 0x10u  // direction: input (clear: output)
#define CHIP_GPIO_PIN_OUT 0x20u    // output value

#define CHIP_GPIO_PAD_REN 0x01u         // receiver enabled
#define CHIP_GPIO_PAD_PULL_SHIFT 1u     // 0 none, 1 up, 2 down
#define CHIP_GPIO_PAD_PULL_MASK 0x06u
#define CHIP_GPIO_PAD_DRIVE_HIGH 0x08u  // high drive speed

#define CHIP_GPIO_UULP_FUNCTION_MASK 0x07u
#define CHIP_GPIO_UULP_INPUT_EN 0x08u   // input path on (the pin does not drive)
#define CHIP_GPIO_UULP_OUT 0x10u        // output value
#define CHIP_GPIO_UULP_BUFFER_EN 0x20u  // input buffer on

#define CHIP_GPIO_ULP_ON_HP_MODE_MASK 0x07u
#define CHIP_GPIO_ULP_ON_HP_ENABLE 0x08u

#define CHIP_GPIO_SLOT_PIN_MASK 0x0Fu
#define CHIP_GPIO_SLOT_PORT_SHIFT 4u
#define CHIP_GPIO_SLOT_PORT_MASK 0x30u
#define CHIP_GPIO_SLOT_RISE 0x100u
#define CHIP_GPIO_SLOT_FALL 0x200u
#define CHIP_GPIO_SLOT_MASK 0x400u  // interrupt masked

// Register access by the board layer (a preemption point). `index` is the pin, slot or register
// number of the register family.
uint32_t chip_gpio_read(ChipGpioReg reg, uint32_t index);
void chip_gpio_write(ChipGpioReg reg, uint32_t index, uint32_t value);

// ---------------------------------------------------------------------------------------------
// The outside world (any host thread). External drive stays across chip_power_on_reset.

// Drives the pad from outside (a contact, the other end of a line).
void chip_gpio_drive(ChipGpioDomain domain, uint32_t pin, bool level);
// Stops driving it from outside.
void chip_gpio_release(ChipGpioDomain domain, uint32_t pin);

typedef struct {
    bool level;            // the pad level
    bool drives;           // the pin drives its pad
    bool output_value;
    uint8_t function;      // multiplexer function (UULP: 3 bits)
    uint8_t pull;          // 0 none, 1 up, 2 down
    bool receiver;         // input receiver enabled
    bool high_speed;
    bool driven_outside;
    bool outside_level;
    bool routed_to_hp;     // ULP pins: routed onto the HP side
    uint8_t routing_mode;  // ULP pins: the routing mode
} ChipGpioPinState;

// Pad level and configuration of a pin.
bool chip_gpio_level(ChipGpioDomain domain, uint32_t pin);
ChipGpioPinState chip_gpio_pin_state(ChipGpioDomain domain, uint32_t pin);

// Called after a pad changed level, with the chip lock released, on the thread that changed it.
typedef void (*ChipGpioObserver)(ChipGpioDomain domain, uint32_t pin, bool level, void* context);
void chip_gpio_set_observer(ChipGpioObserver observer, void* context);
