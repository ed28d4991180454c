// The system tick timer model.
#include "sim/chip/chip_systick.h"

#include "sim/chip/chip_internal.h"

namespace {

// Holds the control and reload values the board programs, without counting down itself. Each
// control write also switches the kernel's tick interrupt, and the rate is worked out on request
// from the reload value and the present core clock.
struct Systick {
    uint32_t ctrl;
    uint32_t load;
};

Systick systick_state;

}  // namespace

namespace chip {

void systick_reset() {
    systick_state = Systick{};
}

}  // namespace chip

uint32_t chip_systick_read(ChipSystickReg reg) {
    chip::enter();
    chip::Guard guard;
    switch(reg) {
    case ChipSystickRegCtrl: return systick_state.ctrl;
    case ChipSystickRegLoad: return systick_state.load;
    case ChipSystickRegVal: return 0;
    case ChipSystickRegCalib: return 0;
    case ChipSystickRegCount: break;
    }
    return 0;
}

void chip_systick_write(ChipSystickReg reg, uint32_t value) {
    chip::enter();
    // The decision is taken under the guard but carried out after its release, so the kernel's
    // interrupt calls run without it.
    bool tick_on = false;
    bool ctrl_written = false;
    {
        chip::Guard guard;
        switch(reg) {
        case ChipSystickRegCtrl:
            systick_state.ctrl = value & (CHIP_SYSTICK_CTRL_ENABLE | CHIP_SYSTICK_CTRL_TICKINT | CHIP_SYSTICK_CTRL_CLKSOURCE);
            // Both bits are needed: writing ENABLE alone turns the kernel's tick off.
            tick_on = (value & CHIP_SYSTICK_CTRL_ENABLE) && (value & CHIP_SYSTICK_CTRL_TICKINT);
            ctrl_written = true;
            break;
        case ChipSystickRegLoad: systick_state.load = value & CHIP_SYSTICK_LOAD_MAX; break;
        case ChipSystickRegVal:
        case ChipSystickRegCalib:
        case ChipSystickRegCount: break;
        }
    }
    // The kernel's tick line follows the timer's interrupt enable.
    if(ctrl_written) {
        if(tick_on)
            hk_irq_enable(HK_IRQ_SYSTICK);
        else
            hk_irq_disable(HK_IRQ_SYSTICK);
    }
}

uint32_t chip_systick_reload(void) {
    chip::Guard guard;
    return systick_state.load;
}

uint32_t chip_systick_rate_hz(void) {
    chip::Guard guard;
    if(!(systick_state.ctrl & CHIP_SYSTICK_CTRL_ENABLE)) return 0;
    // A period lasts reload + 1 clocks: 179,999 at 180 MHz gives 1000 Hz. The added one also keeps
    // a reload of 0 from dividing by zero.
    return chip::clock_core_hz_locked() / (systick_state.load + 1);
}
