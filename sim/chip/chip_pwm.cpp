// The PWM block model.
#include "sim/chip/chip_pwm.h"

#include "sim/chip/chip.h"
#include "sim/chip/chip_internal.h"

namespace {

// Stores what the board programs into the PWM block, one set of registers per channel plus one
// shared polarity, and produces no waveform: the counter changes only when written or reset. Board
// accesses enter the chip before taking the guard, while observation calls take the guard alone. A
// write that changes a watched register defers a notification, which later calls the observer with
// the guard released.
struct Channel {
    uint32_t period;
    uint32_t duty;
    uint32_t counter;
    uint32_t output_mode;
    uint32_t base_timer_mode;
    uint32_t time_base;
    uint32_t period_control;
    uint32_t counter_reset;
    uint32_t run;
};

struct Pwm {
    Channel channels[CHIP_PWM_CHANNELS];
    uint32_t polarity;
};

Pwm pwm_state;
ChipPwmObserver observer;
void* observer_context;

struct Change {
    uint32_t channel;
};

// Owns the Change made by the write and deletes it even if the observer has been removed since.
// Function and context are copied under one guard, so they come from the same registration.
void notify(void* context) {
    Change* change = static_cast<Change*>(context);
    ChipPwmObserver fn;
    void* fn_context;
    {
        chip::Guard guard;
        fn = observer;
        fn_context = observer_context;
    }
    if(fn) fn(change->channel, fn_context);
    delete change;
}

uint32_t* field(ChipPwmReg reg, Channel& c) {
    switch(reg) {
    case ChipPwmRegPeriod: return &c.period;
    case ChipPwmRegDuty: return &c.duty;
    case ChipPwmRegCounter: return &c.counter;
    case ChipPwmRegOutputMode: return &c.output_mode;
    case ChipPwmRegBaseTimerMode: return &c.base_timer_mode;
    case ChipPwmRegTimeBase: return &c.time_base;
    case ChipPwmRegPeriodControl: return &c.period_control;
    case ChipPwmRegCounterReset: return &c.counter_reset;
    case ChipPwmRegRun: return &c.run;
    default: return nullptr;
    }
}

bool running(const Channel& c) {
    return c.run && !c.counter_reset;
}

}  // namespace

namespace chip {

void pwm_reset() {
    pwm_state = Pwm{};
    // A channel needs both its run register set and its counter released, so after reset writing
    // run alone does not make it running.
    for(Channel& c : pwm_state.channels) c.counter_reset = 1;
}

}  // namespace chip

uint32_t chip_pwm_read(ChipPwmReg reg, uint32_t channel) {
    chip::enter();
    chip::Guard guard;
    // Polarity is tested before the channel index because it belongs to the whole block; any index
    // reaches it.
    if(reg == ChipPwmRegPolarity) return pwm_state.polarity;
    if(channel >= CHIP_PWM_CHANNELS) return 0;
    uint32_t* f = field(reg, pwm_state.channels[channel]);
    return f ? *f : 0;
}

void chip_pwm_write(ChipPwmReg reg, uint32_t channel, uint32_t value) {
    chip::enter();
    chip::Guard guard;
    if(reg == ChipPwmRegPolarity) {
        pwm_state.polarity = value & 3u;
        return;
    }
    if(channel >= CHIP_PWM_CHANNELS) return;
    uint32_t* f = field(reg, pwm_state.channels[channel]);
    if(!f) return;
    if(reg == ChipPwmRegPeriod || reg == ChipPwmRegDuty) value &= 0xFFFFu;
    // Compared after masking: writing 0x10005 to a period of 5 stores 5 again and notifies nobody.
    bool changed = *f != value;
    *f = value;
    bool watched = reg == ChipPwmRegPeriod || reg == ChipPwmRegDuty || reg == ChipPwmRegRun || reg == ChipPwmRegCounterReset;
    if(changed && watched && observer) chip_defer(notify, new Change{channel});
}

ChipPwmChannelState chip_pwm_channel(uint32_t channel) {
    chip::Guard guard;
    ChipPwmChannelState state{};
    if(channel >= CHIP_PWM_CHANNELS) return state;
    const Channel& c = pwm_state.channels[channel];
    state.period = c.period;
    state.duty = c.duty;
    state.running = running(c);
    state.complementary = c.output_mode != 0;
    state.own_time_base = channel != 0 && c.time_base == 0;
    state.polarity = pwm_state.polarity;
    return state;
}

double chip_pwm_duty_fraction(uint32_t channel) {
    ChipPwmChannelState state = chip_pwm_channel(channel);
    if(!state.running || state.period == 0) return 0.0;
    double fraction = double(state.duty) / double(state.period);
    // Duty may be programmed above the period: 1200 over 1000 reports 1.0, not 1.2.
    return fraction > 1.0 ? 1.0 : fraction;
}

void chip_pwm_set_observer(ChipPwmObserver fn, void* context) {
    chip::Guard guard;
    observer = fn;
    observer_context = context;
}
