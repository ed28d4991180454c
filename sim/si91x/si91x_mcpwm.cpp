/*
 * Turns PWM driver calls into plain writes to the block's registers. Nothing is read back or
 * remembered here, so each call replaces the whole register it addresses. Except for the polarity,
 * which has no channel, a call first passes si91x_mcpwm_valid, because the channel selects the
 * register's offset. On a bad argument the functions with a result return INVALID_PARAMETERS, and
 * the void ones do nothing.
 */
#include "si91x_mcpwm.h"

#define SI91X_MCPWM_SCALER_MAX 0xFu
#define SI91X_MCPWM_PRE_SCALER_SHIFT 4u

static bool si91x_mcpwm_valid(const MCPWM_Type* pwm, uint8_t channel) {
    return pwm && channel < MCPWM_CHANNEL_COUNT;
}

static void si91x_mcpwm_write(const MCPWM_Type* pwm, uint32_t offset, uint32_t value) {
    si91x_write32(si91x_block_base(pwm) + offset, value);
}

rsi_error_t mcpwm_set_output_polarity(MCPWM_Type* pwm, bool polarity_low_side, bool polarity_high_side) {
    if(!pwm) return INVALID_PARAMETERS;
    // Both sides share one register, so a false argument clears that side's bit; to change one
    // side, pass the other's present setting as well.
    uint32_t polarity = (polarity_low_side ? MCPWM_POLARITY_LOW_SIDE : 0u) | (polarity_high_side ? MCPWM_POLARITY_HIGH_SIDE : 0u);
    si91x_mcpwm_write(pwm, MCPWM_POLARITY, polarity);
    return RSI_OK;
}

rsi_error_t mcpwm_set_time_period(MCPWM_Type* pwm, uint8_t channel, uint16_t period, uint16_t initial_counter) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    // Two separate writes, the period before the counter.
    si91x_mcpwm_write(pwm, MCPWM_PERIOD(channel), period);
    si91x_mcpwm_write(pwm, MCPWM_COUNTER(channel), initial_counter);
    return RSI_OK;
}

void mcpwm_set_output_mode(MCPWM_Type* pwm, bool complementary, uint8_t channel) {
    if(si91x_mcpwm_valid(pwm, channel)) si91x_mcpwm_write(pwm, MCPWM_OUTPUT_MODE(channel), complementary ? 1u : 0u);
}

void mcpwm_set_base_timer_mode(MCPWM_Type* pwm, uint8_t mode, uint8_t channel) {
    if(si91x_mcpwm_valid(pwm, channel)) si91x_mcpwm_write(pwm, MCPWM_BASE_TIMER_MODE(channel), mode);
}

rsi_error_t mcpwm_period_control_config(MCPWM_Type* pwm, uint32_t post_scaler, uint32_t pre_scaler, uint8_t channel) {
    // Four bits for each scaler, 0 to 15: a larger post_scaler would spill into the pre_scaler's
    // bits. Post 2 with pre 3 gives 0x32.
    if(!si91x_mcpwm_valid(pwm, channel) || post_scaler > SI91X_MCPWM_SCALER_MAX || pre_scaler > SI91X_MCPWM_SCALER_MAX)
        return INVALID_PARAMETERS;
    si91x_mcpwm_write(pwm, MCPWM_PERIOD_CONTROL(channel), post_scaler | (pre_scaler << SI91X_MCPWM_PRE_SCALER_SHIFT));
    return RSI_OK;
}

rsi_error_t mcpwm_start(MCPWM_Type* pwm, uint8_t channel) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    // Touches the run register alone; period, counter and duty keep what was written before.
    si91x_mcpwm_write(pwm, MCPWM_RUN(channel), 1);
    return RSI_OK;
}

rsi_error_t mcpwm_stop(MCPWM_Type* pwm, uint8_t channel) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    si91x_mcpwm_write(pwm, MCPWM_RUN(channel), 0);
    return RSI_OK;
}

void mcpwm_counter_reset(MCPWM_Type* pwm, uint8_t channel) {
    // Leaves the reset register at 1; mcpwm_counter_release has to follow to write the 0.
    if(si91x_mcpwm_valid(pwm, channel)) si91x_mcpwm_write(pwm, MCPWM_COUNTER_RESET(channel), 1);
}

void mcpwm_counter_release(MCPWM_Type* pwm, uint8_t channel) {
    if(si91x_mcpwm_valid(pwm, channel)) si91x_mcpwm_write(pwm, MCPWM_COUNTER_RESET(channel), 0);
}

rsi_error_t mcpwm_set_duty_cycle(MCPWM_Type* pwm, uint16_t duty, uint8_t channel) {
    if(!si91x_mcpwm_valid(pwm, channel)) return INVALID_PARAMETERS;
    // The duty is written unscaled, and nothing here relates it to the period.
    si91x_mcpwm_write(pwm, MCPWM_DUTY(channel), duty);
    return RSI_OK;
}

void mcpwm_use_channel0_time_base(MCPWM_Type* pwm, uint8_t channel) {
    if(si91x_mcpwm_valid(pwm, channel)) si91x_mcpwm_write(pwm, MCPWM_TIME_BASE(channel), 1);
}
