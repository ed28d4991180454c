/*
 * Drives the motor-control PWM by turning each call into writes to the simulated PWM registers,
 * one set per channel. Nothing is remembered here: every setting lives in the registers, and the
 * calls do not check one another's order. A null block or a channel out of range writes nothing;
 * functions with a result return INVALID_PARAMETERS, the void ones return silently.
 */
#include "targets/vesk_hal/si91x_mcpwm.h"

#include "sim/chip/chip_pwm.h"

struct MCPWM_Type {
    uint32_t reserved;
};

// Only its address matters, as the handle callers pass in; the register writes do not go through
// it.
static MCPWM_Type si91x_mcpwm_block;
MCPWM_Type* const MCPWM = &si91x_mcpwm_block;

#define SI91X_MCPWM_SCALER_MAX 0xFu

static bool si91x_mcpwm_valid(const MCPWM_Type* pwm, uint8_t channel) {
    return pwm && channel < MCPWM_CHANNEL_COUNT;
}

rsi_error_t mcpwm_set_output_polarity(MCPWM_Type* pwm, bool polarity_low_side, bool polarity_high_side) {
    if(!pwm) return INVALID_PARAMETERS;
    // Bit 0 is the low side and bit 1 the high side. There is no channel parameter: the setting is
    // written once, at index 0.
    chip_pwm_write(ChipPwmRegPolarity, 0, (polarity_low_side ? 1u : 0u) | (polarity_high_side ? 2u : 0u));
    return RSI_OK;
}

rsi_error_t mcpwm_set_time_period(MCPWM_Type* pwm, uint8_t channel, uint16_t period, uint16_t initial_counter) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    chip_pwm_write(ChipPwmRegPeriod, channel, period);
    chip_pwm_write(ChipPwmRegCounter, channel, initial_counter);
    return RSI_OK;
}

void mcpwm_set_output_mode(MCPWM_Type* pwm, bool complementary, uint8_t channel) {
    if(si91x_mcpwm_valid(pwm, channel)) chip_pwm_write(ChipPwmRegOutputMode, channel, complementary ? 1u : 0u);
}

void mcpwm_set_base_timer_mode(MCPWM_Type* pwm, uint8_t mode, uint8_t channel) {
    if(si91x_mcpwm_valid(pwm, channel)) chip_pwm_write(ChipPwmRegBaseTimerMode, channel, mode);
}

rsi_error_t mcpwm_period_control_config(MCPWM_Type* pwm, uint32_t post_scaler, uint32_t pre_scaler, uint8_t channel) {
    // Each scaler has four bits, so a value above 15 would spill out of its field.
    if(!si91x_mcpwm_valid(pwm, channel) || post_scaler > SI91X_MCPWM_SCALER_MAX || pre_scaler > SI91X_MCPWM_SCALER_MAX)
        return INVALID_PARAMETERS;
    // Post-scaler in bits 0 to 3, pre-scaler in bits 4 to 7: post 2 and pre 3 are written as 0x32.
    chip_pwm_write(ChipPwmRegPeriodControl, channel, post_scaler | (pre_scaler << 4));
    return RSI_OK;
}

rsi_error_t mcpwm_start(MCPWM_Type* pwm, uint8_t channel) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    chip_pwm_write(ChipPwmRegRun, channel, 1);
    return RSI_OK;
}

rsi_error_t mcpwm_stop(MCPWM_Type* pwm, uint8_t channel) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    chip_pwm_write(ChipPwmRegRun, channel, 0);
    return RSI_OK;
}

void mcpwm_counter_reset(MCPWM_Type* pwm, uint8_t channel) {
    // Writes the reset flag as 1; mcpwm_counter_release is the counterpart that writes it back to
    // 0.
    if(si91x_mcpwm_valid(pwm, channel)) chip_pwm_write(ChipPwmRegCounterReset, channel, 1);
}

void mcpwm_counter_release(MCPWM_Type* pwm, uint8_t channel) {
    if(si91x_mcpwm_valid(pwm, channel)) chip_pwm_write(ChipPwmRegCounterReset, channel, 0);
}

rsi_error_t mcpwm_set_duty_cycle(MCPWM_Type* pwm, uint16_t duty, uint8_t channel) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    // The duty is written as given, without comparing it to the channel's period.
    chip_pwm_write(ChipPwmRegDuty, channel, duty);
    return RSI_OK;
}

void mcpwm_use_channel0_time_base(MCPWM_Type* pwm, uint8_t channel) {
    // No function here writes this register back to 0.
    if(si91x_mcpwm_valid(pwm, channel)) chip_pwm_write(ChipPwmRegTimeBase, channel, 1);
}
