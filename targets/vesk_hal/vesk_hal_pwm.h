// The status light's PWM: channel 0 drives red (HP 7), channel 2 green (HP 11), channel 3 blue
// (HP 15), through the channels' high-side outputs, at 3 kHz (core clock / 3,000 counts a
// period, 60,000 at 180 MHz) on channel 0's time base.
#pragma once

#include <stdint.h>

#define VESK_HAL_PWM_FREQUENCY_HZ 3000u

// Clock gate, output polarity, the three channels, their period control.
void vesk_hal_pwm_init(void);
// Counters out of reset, channels running, the three pins switched to the PWM outputs.
void vesk_hal_pwm_start(void);
// Pins back to inputs with pull-down (the light is off), channels stopped, counters reset.
void vesk_hal_pwm_stop(void);
// 0 is off, 65,535 full scale (one count short of the period).
void vesk_hal_pwm_set_rgb(uint16_t red, uint16_t green, uint16_t blue);
// Period, independent outputs, duty 0, free-running time base taken from channel 0. At most 3.
void vesk_hal_pwm_channel_config(uint32_t channel);
