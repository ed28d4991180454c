// Device support of the chip's motor-control PWM block.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "si91x_clock.h"
#include "si91x_device.h"

// The functions take the PWM block (MCPWM) and a channel below MCPWM_CHANNEL_COUNT; otherwise
// they do nothing, or give INVALID_PARAMETERS where they have a result.

// Active levels of the low-side and high-side outputs (true: active high).
rsi_error_t mcpwm_set_output_polarity(MCPWM_Type* pwm, bool polarity_low_side, bool polarity_high_side);
// Counts per period and the counter's initial value.
rsi_error_t mcpwm_set_time_period(MCPWM_Type* pwm, uint8_t channel, uint16_t period, uint16_t initial_counter);
// Independent (false) or complementary (true) outputs.
void mcpwm_set_output_mode(MCPWM_Type* pwm, bool complementary, uint8_t channel);
// Time base mode: 0 free running.
void mcpwm_set_base_timer_mode(MCPWM_Type* pwm, uint8_t mode, uint8_t channel);
rsi_error_t mcpwm_period_control_config(MCPWM_Type* pwm, uint32_t post_scaler, uint32_t pre_scaler, uint8_t channel);
rsi_error_t mcpwm_start(MCPWM_Type* pwm, uint8_t channel);
rsi_error_t mcpwm_stop(MCPWM_Type* pwm, uint8_t channel);
// Holds the channel's counter in reset.
void mcpwm_counter_reset(MCPWM_Type* pwm, uint8_t channel);
// Lets the channel's counter run again.
void mcpwm_counter_release(MCPWM_Type* pwm, uint8_t channel);
// Counts per period the high-side output is active.
rsi_error_t mcpwm_set_duty_cycle(MCPWM_Type* pwm, uint16_t duty, uint8_t channel);
// The channel counts on channel 0's time base.
void mcpwm_use_channel0_time_base(MCPWM_Type* pwm, uint8_t channel);
