// The clock block model.
#include "sim/chip/chip_clock.h"

#include "sim/chip/chip_internal.h"

namespace {

// Holds register contents only. Frequencies are worked out from them on each query, so a PLL
// change reaches the core clock without a further step. The presence bits in status are the
// exception: they are a stored result that update_presence() has to refresh.
struct Clock {
    uint32_t gates[4];  // M4 registers 1 to 3, then the ULP register
    // The last accepted selection; a refused write leaves it alone, so reading the register back
    // shows the old value.
    uint32_t soc_clk_sel;
    uint32_t status;
    uint32_t soc_pll_ctrl;
    // Latched by a write of any value; only clock_reset() clears them.
    bool soc_pll_prepared[3];
    uint32_t intf_pll_ctrl;
    uint32_t qspi_config;
    uint32_t uart_clk_sel[3];
    uint32_t misc_control;
};

Clock clock_state;

constexpr uint32_t kPllMinHz = 20000000u;
constexpr uint32_t kPllMaxHz = 400000000u;

// Returns 0 for a PLL that is disabled, has a zero divider or falls outside the range, and callers
// take 0 as "not locked". Multiplier 9 with divider 2 gives 180 MHz; multiplier 1 with divider 4
// gives 10 MHz, which is too low, so 0.
uint32_t pll_hz(uint32_t ctrl) {
    if(!(ctrl & CHIP_CLOCK_PLL_ENABLE)) return 0;
    uint32_t multiplier = ctrl & CHIP_CLOCK_PLL_MULTIPLIER_MASK;
    uint32_t divider = (ctrl & CHIP_CLOCK_PLL_DIVIDER_MASK) >> CHIP_CLOCK_PLL_DIVIDER_SHIFT;
    if(divider == 0) return 0;
    // The product needs 64 bits: from a multiplier of 108 on, 40 MHz times the multiplier no
    // longer fits in 32.
    uint64_t hz = uint64_t(CHIP_CLOCK_REFERENCE_HZ) * multiplier / divider;
    // Both limits are themselves allowed. The upper one also makes the narrowing below lossless.
    if(hz < kPllMinHz || hz > kPllMaxHz) return 0;
    return uint32_t(hz);
}

bool soc_pll_prepared() {
    return clock_state.soc_pll_prepared[0] && clock_state.soc_pll_prepared[1] && clock_state.soc_pll_prepared[2];
}

uint32_t soc_pll_locked_hz() {
    return soc_pll_prepared() ? pll_hz(clock_state.soc_pll_ctrl) : 0;
}

// Has to run after each change to a PLL control word or a preparation flag. Both bits are rebuilt
// from nothing, so a PLL that stops qualifying loses its bit, and control and preparation writes
// may come in either order. The switch acknowledgements are kept.
void update_presence() {
    uint32_t status = clock_state.status & ~(CHIP_CLOCK_STATUS_SOC_PLL_PRESENT | CHIP_CLOCK_STATUS_INTF_PLL_PRESENT);
    if(soc_pll_locked_hz()) status |= CHIP_CLOCK_STATUS_SOC_PLL_PRESENT;
    if(pll_hz(clock_state.intf_pll_ctrl)) status |= CHIP_CLOCK_STATUS_INTF_PLL_PRESENT;
    clock_state.status = status;
}

// The core keeps its clock when asked to switch to a PLL that is not there.
void select_core_clock(uint32_t value) {
    uint32_t source = value & 3u;
    // A refused switch is not remembered: if the PLL locks later, the selection must be written
    // again before the core moves and the acknowledgement returns.
    if(source == ChipClockSourceSocPll && !soc_pll_locked_hz()) {
        clock_state.status &= ~CHIP_CLOCK_STATUS_CORE_SWITCHED;
        return;
    }
    // The two-bit field can also hold 2 and 3, which are refused in the same way.
    if(source != ChipClockSourceReference && source != ChipClockSourceSocPll) {
        clock_state.status &= ~CHIP_CLOCK_STATUS_CORE_SWITCHED;
        return;
    }
    clock_state.soc_clk_sel = value;
    clock_state.status |= CHIP_CLOCK_STATUS_CORE_SWITCHED;
}

// The fallback is not recorded: the selection still names the PLL, so the core returns to it as
// soon as it locks again.
uint32_t core_hz() {
    uint32_t source = clock_state.soc_clk_sel & 3u;
    uint32_t hz = source == ChipClockSourceSocPll ? soc_pll_locked_hz() : CHIP_CLOCK_REFERENCE_HZ;
    // The core falls back to the reference when its PLL is switched off under it.
    if(hz == 0) hz = CHIP_CLOCK_REFERENCE_HZ;
    // The field holds 0 to 63 and divides by 1 to 64, so there is no division by zero. A selection
    // of 0x11 with the PLL at 180 MHz gives 90 MHz; the divider also applies to the fallback,
    // giving 20 MHz.
    uint32_t divider = (clock_state.soc_clk_sel >> 4) & 0x3Fu;
    return hz / (divider + 1);
}

uint32_t read_locked(ChipClockReg reg) {
    switch(reg) {
    case ChipClockRegM4ClkEnableSet1: return clock_state.gates[0];
    case ChipClockRegM4ClkEnableSet2: return clock_state.gates[1];
    case ChipClockRegM4ClkEnableSet3: return clock_state.gates[2];
    case ChipClockRegM4ClkEnableClear1:
    case ChipClockRegM4ClkEnableClear2:
    case ChipClockRegM4ClkEnableClear3: return 0;
    case ChipClockRegUlpClkEnable: return clock_state.gates[3];
    case ChipClockRegM4SocClkSel: return clock_state.soc_clk_sel;
    case ChipClockRegStatus: return clock_state.status;
    case ChipClockRegSocPllCtrl: return clock_state.soc_pll_ctrl;
    case ChipClockRegSocPllPrep0:
    case ChipClockRegSocPllPrep1:
    // The index relies on the three preparation registers having consecutive enum values.
    case ChipClockRegSocPllPrep2: return clock_state.soc_pll_prepared[reg - ChipClockRegSocPllPrep0] ? 1u : 0u;
    case ChipClockRegIntfPllCtrl: return clock_state.intf_pll_ctrl;
    case ChipClockRegQspiClkConfig: return clock_state.qspi_config;
    case ChipClockRegUsart0ClkSel: return clock_state.uart_clk_sel[0];
    case ChipClockRegUart1ClkSel: return clock_state.uart_clk_sel[1];
    case ChipClockRegUlpUartClkSel: return clock_state.uart_clk_sel[2];
    case ChipClockRegM4MiscControl: return clock_state.misc_control;
    case ChipClockRegCount: break;
    }
    return 0;
}

// The caller holds the chip lock. Set and clear registers change just the bits written as 1, so
// one gate can be switched without reading the others first.
void write_locked(ChipClockReg reg, uint32_t value) {
    switch(reg) {
    case ChipClockRegM4ClkEnableSet1: clock_state.gates[0] |= value; break;
    case ChipClockRegM4ClkEnableClear1: clock_state.gates[0] &= ~value; break;
    case ChipClockRegM4ClkEnableSet2: clock_state.gates[1] |= value; break;
    case ChipClockRegM4ClkEnableClear2: clock_state.gates[1] &= ~value; break;
    case ChipClockRegM4ClkEnableSet3: clock_state.gates[2] |= value; break;
    case ChipClockRegM4ClkEnableClear3: clock_state.gates[2] &= ~value; break;
    // Replaces the whole word, so a writer must include the gates that are to stay on.
    case ChipClockRegUlpClkEnable: clock_state.gates[3] = value; break;
    case ChipClockRegM4SocClkSel: select_core_clock(value); break;
    case ChipClockRegStatus: break;
    case ChipClockRegSocPllCtrl:
        clock_state.soc_pll_ctrl = value;
        update_presence();
        break;
    case ChipClockRegSocPllPrep0:
    case ChipClockRegSocPllPrep1:
    case ChipClockRegSocPllPrep2:
        clock_state.soc_pll_prepared[reg - ChipClockRegSocPllPrep0] = true;
        update_presence();
        break;
    case ChipClockRegIntfPllCtrl:
        clock_state.intf_pll_ctrl = value;
        update_presence();
        break;
    case ChipClockRegQspiClkConfig:
        clock_state.qspi_config = value;
        // The switch takes effect within the write, so its acknowledgement is set at once; the
        // UART selections below do the same.
        clock_state.status |= CHIP_CLOCK_STATUS_QSPI_SWITCHED;
        break;
    case ChipClockRegUsart0ClkSel:
        clock_state.uart_clk_sel[0] = value;
        clock_state.status |= CHIP_CLOCK_STATUS_USART0_SWITCHED;
        break;
    case ChipClockRegUart1ClkSel:
        clock_state.uart_clk_sel[1] = value;
        clock_state.status |= CHIP_CLOCK_STATUS_UART1_SWITCHED;
        break;
    case ChipClockRegUlpUartClkSel:
        clock_state.uart_clk_sel[2] = value;
        clock_state.status |= CHIP_CLOCK_STATUS_ULP_UART_SWITCHED;
        break;
    case ChipClockRegM4MiscControl: clock_state.misc_control = value; break;
    case ChipClockRegCount: break;
    }
}

}  // namespace

namespace chip {

void clock_reset() {
    // All zero means gates off, PLLs disabled and unprepared, and the core on the undivided 40 MHz
    // reference.
    clock_state = Clock{};
    // No switch in progress: every acknowledgement reads done.
    clock_state.status = CHIP_CLOCK_STATUS_CORE_SWITCHED | CHIP_CLOCK_STATUS_QSPI_SWITCHED |
                         CHIP_CLOCK_STATUS_USART0_SWITCHED | CHIP_CLOCK_STATUS_UART1_SWITCHED |
                         CHIP_CLOCK_STATUS_ULP_UART_SWITCHED;
}

uint32_t clock_core_hz_locked() {
    return core_hz();
}

// The index counts from 0 here, while chip_clock_gates() counts registers from 1.
uint32_t clock_gates_locked(int index) {
    return index >= 0 && index < 4 ? clock_state.gates[index] : 0;
}

}  // namespace chip

uint32_t chip_clock_read(ChipClockReg reg) {
    // Entering is the preemption point, so it comes before this access takes the lock.
    chip::enter();
    chip::Guard guard;
    return read_locked(reg);
}

void chip_clock_write(ChipClockReg reg, uint32_t value) {
    chip::enter();
    chip::Guard guard;
    write_locked(reg, value);
}

uint32_t chip_clock_core_hz(void) {
    chip::Guard guard;
    return core_hz();
}

uint32_t chip_clock_soc_pll_hz(void) {
    chip::Guard guard;
    return soc_pll_locked_hz();
}

uint32_t chip_clock_intf_pll_hz(void) {
    chip::Guard guard;
    return pll_hz(clock_state.intf_pll_ctrl);
}

uint32_t chip_clock_gates(uint32_t register_number) {
    chip::Guard guard;
    // Checked before the subtraction, because register 0 would wrap to a huge index. Register 4 is
    // the ULP word, gates[3].
    if(register_number < 1 || register_number > 4) return 0;
    return clock_state.gates[register_number - 1];
}
