// The board's pin map, the input service's table of contact pins, and the start-up
// configuration of the pins and of the pin interrupts.
#pragma once

#include <stdint.h>

#include "targets/vesk_hal/vesk_hal_gpio.h"

// Status light PWM outputs.
extern const GpioPin gpio_pwm_red;    // HP 7
extern const GpioPin gpio_pwm_green;  // HP 11
extern const GpioPin gpio_pwm_blue;   // HP 15
// Log UART.
extern const GpioPin gpio_ulp_uart_rx;  // HP 8
extern const GpioPin gpio_ulp_uart_tx;  // HP 9
// Host link UART.
extern const GpioPin gpio_usart0_rts;  // HP 53
extern const GpioPin gpio_usart0_tx;   // HP 54
extern const GpioPin gpio_usart0_rx;   // HP 55
extern const GpioPin gpio_usart0_cts;  // HP 56
// Mode switch contacts and buttons.
extern const GpioPin gpio_sw_zorbel;       // HP 50
extern const GpioPin gpio_sw_settings;     // HP 51
extern const GpioPin gpio_sw_apps;         // ULP 6
extern const GpioPin gpio_sw_status;       // ULP 7
extern const GpioPin gpio_sw_off;          // UULP 0
extern const GpioPin gpio_sw_ok;           // UULP 1
extern const GpioPin gpio_sw_start_pause;  // UULP 2
extern const GpioPin gpio_sw_back;         // UULP 3
// Rotary encoder and the internal routing of its phases into the decoder.
extern const GpioPin gpio_encoder_a;    // ULP 9
extern const GpioPin gpio_encoder_b;    // ULP 10
extern const GpioPin gpio_i_encoder_a;  // HP 73
extern const GpioPin gpio_i_encoder_b;  // HP 74
// Second UART (unused) and its internal routing.
extern const GpioPin gpio_uart1_rx;    // ULP 8
extern const GpioPin gpio_uart1_tx;    // ULP 11
extern const GpioPin gpio_i_uart1_rx;  // HP 72
extern const GpioPin gpio_i_uart1_tx;  // HP 75
// Routing of the log UART.
extern const GpioPin gpio_ulp_2;    // ULP 2
extern const GpioPin gpio_ulp_i_3;  // ULP 3
// Unused pins.
extern const GpioPin gpio_6;
extern const GpioPin gpio_12;
extern const GpioPin gpio_25;
extern const GpioPin gpio_26;
extern const GpioPin gpio_27;
extern const GpioPin gpio_28;
extern const GpioPin gpio_29;
extern const GpioPin gpio_46;
extern const GpioPin gpio_48;
extern const GpioPin gpio_49;
extern const GpioPin gpio_52;
extern const GpioPin gpio_57;

#define UNUSED_PINS_COUNT 12u
// Configured as inputs with pull-up at start.
extern const GpioPin* const unused_pins[UNUSED_PINS_COUNT];

// The input devices and what their contacts mean (the input service's event values).
typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum : uint8_t {
    InputSwitchPositionZorbel = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
} InputSwitchPosition;

// One contact of the input devices. All contacts are active low.
typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;  // the edges that raise activity
    InputDevice device;
    union {
        InputButton button;       // InputDeviceButton rows
        InputSwitchPosition pos;  // InputDeviceSwitch rows
    };
} InputPin;

#define INPUT_PINS_COUNT 8u
// The contacts in the order the input service debounces and reports them: the three buttons
// (Ok, Back, Start/Pause), then the five switch positions.
extern const InputPin input_pins[INPUT_PINS_COUNT];

// Before the kernel starts: GPIO clocks, pad selection, unused pins and the input pins as
// inputs with pull-up (always-on pins without pull).
void vesk_hal_resources_init_early(void);
// Pin interrupts 52 to 59, 18 and 21 at priority 5, enabled.
void vesk_hal_resources_init(void);
