/*
 * Drives the three colours of a light from PWM channels 0, 2 and 3. vesk_hal_pwm_init configures
 * the channels at duty 0, vesk_hal_pwm_start runs them and hands over the pins, and
 * vesk_hal_pwm_stop undoes the start. vesk_hal_pwm_set_rgb changes only the duty cycles. The
 * output table ties each channel to its pin, and the loops run over it.
 */
#include "targets/vesk_hal/vesk_hal_pwm.h"

#include "si91x_mcpwm.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_resources.h"
#include "vesk/core/vesk_check.h"

#define VESK_HAL_PWM_RED 0u
#define VESK_HAL_PWM_GREEN 2u
#define VESK_HAL_PWM_BLUE 3u
#define VESK_HAL_PWM_FULL_SCALE 65536u

typedef struct {
    uint8_t channel;
    const GpioPin* pin;
    GpioAltFn alt_fn;
} VeskHalPwmOutput;

static const VeskHalPwmOutput vesk_hal_pwm_outputs[] = {
    {VESK_HAL_PWM_RED, &gpio_pwm_red, GpioAltFn10PWM_0H},
    {VESK_HAL_PWM_GREEN, &gpio_pwm_green, GpioAltFn10PWM_2H},
    {VESK_HAL_PWM_BLUE, &gpio_pwm_blue, GpioAltFn10PWM_3H},
};

#define VESK_HAL_PWM_OUTPUT_COUNT (sizeof(vesk_hal_pwm_outputs) / sizeof(vesk_hal_pwm_outputs[0]))

// Worked out from the present core clock at each call, whereas the channels keep the period they
// were configured with. After a clock change they need configuring again, or duty counts no longer
// match the period.
static uint32_t vesk_hal_pwm_period(void) {
    return SystemCoreClock / VESK_HAL_PWM_FREQUENCY_HZ;
}

void vesk_hal_pwm_channel_config(uint32_t channel) {
    vesk_check(channel <= 3u);
    uint8_t ch = (uint8_t)channel;
    // The count has to fit 16 bits: 60,000 at 180 MHz does, and the limit is reached just above
    // 196.6 MHz.
    mcpwm_set_time_period(MCPWM, ch, (uint16_t)vesk_hal_pwm_period(), 0);
    mcpwm_set_output_mode(MCPWM, false, ch);
    mcpwm_set_duty_cycle(MCPWM, 0, ch);
    mcpwm_set_base_timer_mode(MCPWM, 0, ch);
    mcpwm_use_channel0_time_base(MCPWM, ch);
}

void vesk_hal_pwm_init(void) {
    vesk_hal_bus_enable(VeskHalBusMCPWM_PCLK);
    mcpwm_set_output_polarity(MCPWM, true, true);
    for(uint32_t i = 0; i < VESK_HAL_PWM_OUTPUT_COUNT; i++) vesk_hal_pwm_channel_config(vesk_hal_pwm_outputs[i].channel);
    for(uint32_t i = 0; i < VESK_HAL_PWM_OUTPUT_COUNT; i++) mcpwm_period_control_config(MCPWM, 0, 0, vesk_hal_pwm_outputs[i].channel);
}

void vesk_hal_pwm_start(void) {
    for(uint32_t i = 0; i < VESK_HAL_PWM_OUTPUT_COUNT; i++) mcpwm_counter_release(MCPWM, vesk_hal_pwm_outputs[i].channel);
    for(uint32_t i = 0; i < VESK_HAL_PWM_OUTPUT_COUNT; i++) mcpwm_start(MCPWM, vesk_hal_pwm_outputs[i].channel);
    // The pins are switched last, so they leave their idle state only once the channels are
    // running.
    for(uint32_t i = 0; i < VESK_HAL_PWM_OUTPUT_COUNT; i++)
        vesk_hal_gpio_init_ex(vesk_hal_pwm_outputs[i].pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow,
                              vesk_hal_pwm_outputs[i].alt_fn);
}

// Releases the pins before stopping the channels, so the light does not depend on the level at
// which a channel halts.
void vesk_hal_pwm_stop(void) {
    for(uint32_t i = 0; i < VESK_HAL_PWM_OUTPUT_COUNT; i++)
        vesk_hal_gpio_init(vesk_hal_pwm_outputs[i].pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
    for(uint32_t i = 0; i < VESK_HAL_PWM_OUTPUT_COUNT; i++) {
        mcpwm_stop(MCPWM, vesk_hal_pwm_outputs[i].channel);
        mcpwm_counter_reset(MCPWM, vesk_hal_pwm_outputs[i].channel);
    }
}

// The share `value` / 65,536 of the period, rounded down.
static uint16_t vesk_hal_pwm_duty(uint16_t value) {
    // With a period of 60,000, 32,768 gives 30,000 counts and 65,535 gives 59,999. The value 1
    // rounds down to 0, so the smallest value that lights anything is 2, with 1 count.
    return (uint16_t)((uint64_t)vesk_hal_pwm_period() * value / VESK_HAL_PWM_FULL_SCALE);
}

void vesk_hal_pwm_set_rgb(uint16_t red, uint16_t green, uint16_t blue) {
    mcpwm_set_duty_cycle(MCPWM, vesk_hal_pwm_duty(red), VESK_HAL_PWM_RED);
    mcpwm_set_duty_cycle(MCPWM, vesk_hal_pwm_duty(green), VESK_HAL_PWM_GREEN);
    mcpwm_set_duty_cycle(MCPWM, vesk_hal_pwm_duty(blue), VESK_HAL_PWM_BLUE);
}
