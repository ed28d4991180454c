// The quadrature decoder model.
#include "sim/chip/chip_qei.h"

#include <deque>

#include "sim/chip/chip_internal.h"

namespace {

// Plays encoder turns in simulated time: queued turns become single steps that move the position
// counter, and a running velocity counter collects those steps into back-to-back windows. Register
// accesses, new turns and both alarms go through advance, which replays the steps and window ends
// due by now in time order, so a late alarm does not change their order. Causes gather in the
// status register and reach the interrupt line through the asserted flag. The functions here that
// touch this state expect the guard to be held already.
struct Turn {
    int32_t steps;
    uint64_t interval;  // cycles between steps
};

struct Qei {
    uint32_t control;
    uint32_t clock_frequency;
    uint32_t delta_time;
    uint32_t position_match;
    uint32_t velocity_compare;
    uint32_t position;
    uint32_t velocity;
    uint32_t status;
    uint32_t mask;
    bool velocity_running;
    uint64_t window_end;
    uint32_t window_steps;
    bool asserted;
    chip::Alarm window_alarm;
};

Qei qei_state;
// Turns given from outside that have steps left.
std::deque<Turn> turns;
uint64_t next_step_at;
chip::Alarm step_alarm;

void step_alarm_fired(void* context);
void window_alarm_fired(void* context);

// Window length in simulated cycles, or 0 when there is no core clock or no delta time, which
// callers take as "no windows". With delta time 10,000, field 511 and a 90 MHz core, 5,120,000
// core cycles become 10,240,000 simulated ones.
uint64_t window_cycles() {
    uint32_t core = chip::clock_core_hz_locked();
    uint64_t periods = uint64_t(qei_state.delta_time) * (qei_state.clock_frequency + 1);
    if(core == 0 || periods == 0) return 0;
    // Velocity clock periods in core clock cycles, as simulated 180 MHz cycles.
    return periods * HK_CPU_HZ / core;
}

// Raises only on the change from nothing pending to something pending. Once acknowledging or
// masking removes the last unmasked cause, asserted drops and the next cause can raise again.
void raise_if_pending() {
    bool pending = (qei_state.status & ~qei_state.mask & CHIP_QEI_INT_ALL) != 0;
    if(pending && !qei_state.asserted) chip::raise_irq(CHIP_QEI_IRQ);
    qei_state.asserted = pending;
}

void set_cause(uint32_t causes) {
    uint32_t fresh = causes & ~qei_state.status;
    qei_state.status |= causes;
    // A new unmasked cause interrupts even if an older one is still set.
    if(fresh & ~qei_state.mask) qei_state.asserted = false;
    raise_if_pending();
}

void step(int32_t direction) {
    // The old value is kept because a step down from 0 wraps to 0xFFFFFFFF, and only the value
    // before it tells that the counter passed zero.
    uint32_t before = qei_state.position;
    qei_state.position += uint32_t(direction);
    if(qei_state.velocity_running) qei_state.window_steps++;
    uint32_t causes = 0;
    if(direction < 0 && before == 0) causes |= CHIP_QEI_INT_POSITION_RESET;
    if(qei_state.position == qei_state.position_match) causes |= CHIP_QEI_INT_POSITION_MATCH;
    if(causes) set_cause(causes);
}

void end_windows(uint64_t now) {
    uint64_t length = window_cycles();
    // A zero length must stay out of this loop, since window_end would then never move past now.
    while(qei_state.velocity_running && length && qei_state.window_end <= now) {
        qei_state.velocity = qei_state.window_steps;
        qei_state.window_steps = 0;
        uint32_t causes = CHIP_QEI_INT_VELOCITY_DONE;
        if(qei_state.velocity < qei_state.velocity_compare) causes |= CHIP_QEI_INT_VELOCITY_LESS;
        set_cause(causes);
        // The next end counts from the previous one, not from now, so late handling does not
        // stretch the windows.
        qei_state.window_end += length;
    }
    if(qei_state.velocity_running && length)
        chip::alarm_schedule(qei_state.window_alarm, qei_state.window_end, now, window_alarm_fired, nullptr);
}

// Steps and window ends in time order, up to `now`.
void advance(uint64_t now) {
    for(;;) {
        bool step_due = !turns.empty() && next_step_at <= now;
        bool window_due = qei_state.velocity_running && window_cycles() && qei_state.window_end <= now;
        if(!step_due && !window_due) break;
        // On a tie the window closes first: with both due at cycle 1000, the step counts in the
        // window that starts there.
        if(step_due && (!window_due || next_step_at < qei_state.window_end)) {
            Turn& turn = turns.front();
            step(turn.steps > 0 ? 1 : -1);
            // Moves the remaining count toward 0 from either side, so -3 becomes -2.
            turn.steps += turn.steps > 0 ? -1 : 1;
            if(turn.steps == 0) turns.pop_front();
            // After the last step of a turn the front is the next turn, so its first step comes
            // one of its own intervals after that last step.
            if(!turns.empty()) next_step_at += turns.front().interval;
        } else {
            // Passing the window's own end instead of now closes exactly one window, leaving steps
            // that fall before the following end to be played first.
            end_windows(qei_state.window_end);
        }
    }
    if(!turns.empty()) chip::alarm_schedule(step_alarm, next_step_at, now, step_alarm_fired, nullptr);
    end_windows(now);
}

void step_alarm_fired(void*) {
    uint64_t now = hk_cycles();
    chip::Guard guard;
    chip::alarm_fired(step_alarm, now);
    advance(now);
}

void window_alarm_fired(void*) {
    uint64_t now = hk_cycles();
    chip::Guard guard;
    chip::alarm_fired(qei_state.window_alarm, now);
    advance(now);
}

uint32_t read_locked(ChipQeiReg reg) {
    switch(reg) {
    case ChipQeiRegControl: return qei_state.control;
    case ChipQeiRegClockFrequency: return qei_state.clock_frequency;
    case ChipQeiRegDeltaTime: return qei_state.delta_time;
    case ChipQeiRegPositionMatch: return qei_state.position_match;
    case ChipQeiRegVelocityCompare: return qei_state.velocity_compare;
    case ChipQeiRegPosition: return qei_state.position;
    case ChipQeiRegVelocity: return qei_state.velocity;
    case ChipQeiRegIntStatus: return qei_state.status;
    case ChipQeiRegIntMask: return qei_state.mask;
    case ChipQeiRegVelocityControl: return qei_state.velocity_running ? 1u : 0u;
    default: return 0;
    }
}

void write_locked(ChipQeiReg reg, uint32_t value, uint64_t now) {
    switch(reg) {
    case ChipQeiRegControl: qei_state.control = value; break;
    case ChipQeiRegClockFrequency: qei_state.clock_frequency = value & 0x1FFu; break;
    case ChipQeiRegDeltaTime: qei_state.delta_time = value; break;
    case ChipQeiRegPositionMatch: qei_state.position_match = value; break;
    case ChipQeiRegVelocityCompare: qei_state.velocity_compare = value; break;
    case ChipQeiRegPosition: qei_state.position = value; break;
    case ChipQeiRegIntAck:
        qei_state.status &= ~value;
        // If another unmasked cause is still set, asserted stays true and no second interrupt is
        // raised.
        raise_if_pending();
        break;
    case ChipQeiRegIntMask:
        qei_state.mask |= value & CHIP_QEI_INT_ALL;
        raise_if_pending();
        break;
    case ChipQeiRegIntUnmask:
        qei_state.mask &= ~value;
        // Status records masked causes too, so unmasking one that is already set can interrupt at
        // once.
        raise_if_pending();
        break;
    case ChipQeiRegVelocityControl: {
        bool run = value & 1u;
        // Only a start from stopped opens a fresh window; writing 1 again while running leaves the
        // current window and its count alone.
        if(run && !qei_state.velocity_running) {
            qei_state.window_end = now + window_cycles();
            qei_state.window_steps = 0;
        }
        qei_state.velocity_running = run;
        if(!run) chip::alarm_cancel(qei_state.window_alarm);
        break;
    }
    default: break;
    }
}

}  // namespace

namespace chip {

void qei_reset() {
    // The alarm is part of qei_state, so it is cancelled before the assignment below overwrites
    // it.
    chip::alarm_cancel(qei_state.window_alarm);
    qei_state = Qei{};
    qei_state.mask = CHIP_QEI_INT_ALL;
    // A turn in progress ends with the power: its remaining steps are not counted.
    chip::alarm_cancel(step_alarm);
    turns.clear();
}

}  // namespace chip

uint32_t chip_qei_read(ChipQeiReg reg) {
    uint64_t now = chip::enter();
    chip::Guard guard;
    advance(now);
    return read_locked(reg);
}

void chip_qei_write(ChipQeiReg reg, uint32_t value) {
    uint64_t now = chip::enter();
    chip::Guard guard;
    // Time up to now is played with the old settings before the write takes effect. The second
    // advance applies the new ones and schedules the alarm for a window just started.
    advance(now);
    write_locked(reg, value, now);
    advance(now);
}

void chip_qei_turn(int32_t steps, uint32_t steps_per_second) {
    if(steps == 0 || steps_per_second == 0) return;
    uint64_t now = hk_cycles();
    chip::Guard guard;
    advance(now);
    // At 1000 steps per second and 180 MHz this is 180,000 cycles; speeds above the clock rate
    // would divide to 0 and are held at one cycle.
    uint64_t interval = HK_CPU_HZ / steps_per_second;
    if(interval == 0) interval = 1;
    // With a turn still in progress, next_step_at belongs to it and must not be moved.
    if(turns.empty()) next_step_at = now + interval;
    turns.push_back(Turn{steps, interval});
    chip::alarm_schedule(step_alarm, next_step_at, now, step_alarm_fired, nullptr);
}

uint32_t chip_qei_steps_pending(void) {
    chip::Guard guard;
    uint32_t total = 0;
    // Opposite turns add up rather than cancel: 5 and -3 leave 8 steps pending.
    for(const Turn& turn : turns) total += uint32_t(turn.steps < 0 ? -turn.steps : turn.steps);
    return total;
}

int32_t chip_qei_position(void) {
    chip::Guard guard;
    return int32_t(qei_state.position);
}
