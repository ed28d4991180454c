/*
 * Holds the board's pin constants and tables and brings the pins up in two stages. The early stage
 * turns on the GPIO clocks, selects the pads, then walks both tables to make the listed pins
 * inputs. The later stage only touches the interrupt controller, so pin edges reach no handler
 * through it until the pins have settled levels. Both tables point at the pin constants above
 * them, so a pin number is changed in one place.
 */
#include "targets/vesk_hal/vesk_hal_resources.h"

#include <stddef.h>

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "vesk/core/vesk_log.h"

#define VESK_HAL_RESOURCES_PAD_SELECT_0 0x3FFDFEu
#define VESK_HAL_RESOURCES_PAD_SELECT_1 0xFCEu
#define VESK_HAL_RESOURCES_PIN_IRQ_PRIORITY 5u

// The extern declarations in the header give these constants external linkage; a C++ const defined
// without one would be private to this file. The initialisers are constants, so the pins are
// usable before any constructor runs.
const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
const GpioPin gpio_sw_zorbel = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_6 = {GpioTypeHp, 6};
const GpioPin gpio_12 = {GpioTypeHp, 12};
const GpioPin gpio_25 = {GpioTypeHp, 25};
const GpioPin gpio_26 = {GpioTypeHp, 26};
const GpioPin gpio_27 = {GpioTypeHp, 27};
const GpioPin gpio_28 = {GpioTypeHp, 28};
const GpioPin gpio_29 = {GpioTypeHp, 29};
const GpioPin gpio_46 = {GpioTypeHp, 46};
const GpioPin gpio_48 = {GpioTypeHp, 48};
const GpioPin gpio_49 = {GpioTypeHp, 49};
const GpioPin gpio_52 = {GpioTypeHp, 52};
const GpioPin gpio_57 = {GpioTypeHp, 57};

// Keep the number of entries equal to UNUSED_PINS_COUNT: a missing entry would become a null
// pointer that the start-up loop passes on as a pin.
const GpioPin* const unused_pins[UNUSED_PINS_COUNT] = {
    &gpio_6, &gpio_12, &gpio_25, &gpio_26, &gpio_27, &gpio_28, &gpio_29, &gpio_46, &gpio_48, &gpio_49, &gpio_52, &gpio_57,
};

// Buttons list both edges because press and release both matter. Switch positions list only the
// falling edge: contacts are active low, so turning from Status to Off raises activity where Off
// closes, not where Status opens. The device field tells which union member is valid.
const InputPin input_pins[INPUT_PINS_COUNT] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause, "Start/Pause", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonStart}},
    {&gpio_sw_zorbel, "Switch Zorbel", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionZorbel}},
    {&gpio_sw_status, "Switch Status", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings, "Switch Settings", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionSettings}},
};

// The pin interrupts: HP slots 0 to 7, the ULP pins, the always-on pins.
static const IRQn_Type vesk_hal_resources_pin_irqs[] = {
    EGPIO_PIN_0_IRQn, EGPIO_PIN_1_IRQn, EGPIO_PIN_2_IRQn, EGPIO_PIN_3_IRQn,
    EGPIO_PIN_4_IRQn, EGPIO_PIN_5_IRQn, EGPIO_PIN_6_IRQn, EGPIO_PIN_7_IRQn,
    ULP_EGPIO_PIN_IRQn, NPSS_TO_MCU_GPIO_INTR_IRQn,
};

void vesk_hal_resources_init_early(void) {
    vesk_hal_bus_enable(VeskHalBusEGPIO_CLK);
    vesk_hal_bus_enable(VeskHalBusUlpEGPIO_CLK_EN);
    // The clocks above come first because the pad registers belong to the GPIO block. Each write
    // replaces the whole register.
    si91x_write32(GPIO_BASE + GPIO_PAD_SELECT(0), VESK_HAL_RESOURCES_PAD_SELECT_0);
    si91x_write32(GPIO_BASE + GPIO_PAD_SELECT(1), VESK_HAL_RESOURCES_PAD_SELECT_1);
    for(size_t i = 0; i < UNUSED_PINS_COUNT; i++) vesk_hal_gpio_init(unused_pins[i], GpioModeInput, GpioPullUp, GpioSpeedLow);
    for(size_t i = 0; i < INPUT_PINS_COUNT; i++) {
        const GpioPin* pin = input_pins[i].gpio;
        // The pull depends on the pin type: Ok is UULP 1 and gets none, while Switch Zorbel is HP
        // 50 and gets a pull-up that holds the open contact high.
        GpioPull pull = pin->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        vesk_hal_gpio_init(pin, GpioModeInput, pull, GpioSpeedLow);
    }
}

void vesk_hal_resources_init(void) {
    for(size_t i = 0; i < sizeof(vesk_hal_resources_pin_irqs) / sizeof(vesk_hal_resources_pin_irqs[0]); i++) {
        // Priority is set before enabling, so an interrupt that is already pending cannot be taken
        // at the reset priority.
        NVIC_SetPriority(vesk_hal_resources_pin_irqs[i], VESK_HAL_RESOURCES_PIN_IRQ_PRIORITY);
        NVIC_EnableIRQ(vesk_hal_resources_pin_irqs[i]);
    }
    VESK_LOG_I("VeskHalResources", "Init OK");
}
