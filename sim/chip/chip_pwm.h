// The motor-control PWM block: four channels with period, duty and counter, output polarity,
// output mode and time base selection. The model keeps what the board programs and lets tools
// read the duty of each channel (the status light's red, green and blue are channels 0, 2, 3).
#pragma once

#include <stdint.h>

#define CHIP_PWM_CHANNELS 4u

typedef enum {
    ChipPwmRegPeriod = 0,         // per channel: counts per period (16 bits)
    ChipPwmRegDuty = 1,           // per channel: counts the high-side output is active (16 bits)
    ChipPwmRegCounter = 2,        // per channel: initial counter value
    ChipPwmRegPolarity = 3,       // index 0: bit 0 low-side outputs active high, bit 1 high-side outputs active high
    ChipPwmRegOutputMode = 4,     // per channel: 0 independent, 1 complementary
    ChipPwmRegBaseTimerMode = 5,  // per channel: 0 free running
    ChipPwmRegTimeBase = 6,       // per channel: 1 takes the time base of channel 0
    ChipPwmRegPeriodControl = 7,  // per channel: post-scaler bits 0-3, pre-scaler bits 4-7
    ChipPwmRegCounterReset = 8,   // per channel: 1 holds the counter in reset, 0 releases it
    ChipPwmRegRun = 9,            // per channel: 1 runs the channel, 0 stops it
    ChipPwmRegCount = 10,
} ChipPwmReg;

// Register access by the board layer (a preemption point).
uint32_t chip_pwm_read(ChipPwmReg reg, uint32_t channel);
void chip_pwm_write(ChipPwmReg reg, uint32_t channel, uint32_t value);

typedef struct {
    uint32_t period;
    uint32_t duty;
    bool running;        // started and its counter out of reset
    bool complementary;
    bool own_time_base;  // does not follow channel 0's time base
    uint32_t polarity;
} ChipPwmChannelState;

// Observation (any host thread).
ChipPwmChannelState chip_pwm_channel(uint32_t channel);
// Duty over period of a running channel (0 when stopped or without period).
double chip_pwm_duty_fraction(uint32_t channel);

// Called after a channel's duty, period or run state changed, with the chip lock released.
typedef void (*ChipPwmObserver)(uint32_t channel, void* context);
void chip_pwm_set_observer(ChipPwmObserver observer, void* context);
