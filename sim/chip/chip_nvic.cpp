// The interrupt controller, system control block and trace unit models.
#include "sim/chip/chip_nvic.h"

#include "sim/chip/chip_internal.h"

namespace {

struct Scb {
    uint32_t shcsr;
    uint32_t cfsr;
    uint32_t hfsr;
    uintptr_t mmfar;
    uintptr_t bfar;
    uint32_t demcr;
    uint32_t dwt_ctrl;
};

Scb scb_state;

void run_vector(void* context) {
    reinterpret_cast<ChipVector>(context)();
}

bool fault_enabled(uint32_t exception) {
    switch(exception) {
    case CHIP_EXCEPTION_MEM_MANAGE: return scb_state.shcsr & CHIP_SCB_SHCSR_MEMFAULTENA;
    case CHIP_EXCEPTION_BUS_FAULT: return scb_state.shcsr & CHIP_SCB_SHCSR_BUSFAULTENA;
    case CHIP_EXCEPTION_USAGE_FAULT: return scb_state.shcsr & CHIP_SCB_SHCSR_USGFAULTENA;
    default: return true;
    }
}

}  // namespace

namespace chip {

void nvic_reset() {
    scb_state = Scb{};
}

}  // namespace chip

void chip_nvic_set_vector(int irqn, ChipVector handler) {
    chip::enter();
    if(handler)
        hk_irq_set_handler(irqn, run_vector, reinterpret_cast<void*>(handler));
    else
        hk_irq_set_handler(irqn, nullptr, nullptr);
}

void chip_nvic_set_priority(int irqn, uint8_t priority) {
    chip::enter();
    hk_irq_set_priority(irqn, priority & 0x3Fu);
}

uint8_t chip_nvic_get_priority(int irqn) {
    chip::enter();
    return hk_irq_get_priority(irqn);
}

void chip_nvic_enable_irq(int irqn) {
    chip::enter();
    hk_irq_enable(irqn);
}

void chip_nvic_disable_irq(int irqn) {
    chip::enter();
    hk_irq_disable(irqn);
}

bool chip_nvic_is_enabled(int irqn) {
    chip::enter();
    return hk_irq_is_enabled(irqn);
}

void chip_nvic_set_pending(int irqn) {
    chip::enter();
    hk_irq_set_pending(irqn);
}

void chip_nvic_clear_pending(int irqn) {
    chip::enter();
    hk_irq_clear_pending(irqn);
}

bool chip_nvic_is_pending(int irqn) {
    chip::enter();
    return hk_irq_is_pending(irqn);
}

uintptr_t chip_scb_read(ChipScbReg reg) {
    chip::enter();
    chip::Guard guard;
    switch(reg) {
    case ChipScbRegShcsr: return scb_state.shcsr;
    case ChipScbRegCfsr: return scb_state.cfsr;
    case ChipScbRegHfsr: return scb_state.hfsr;
    case ChipScbRegMmfar: return scb_state.mmfar;
    case ChipScbRegBfar: return scb_state.bfar;
    case ChipScbRegCount: break;
    }
    return 0;
}

void chip_scb_write(ChipScbReg reg, uintptr_t value) {
    chip::enter();
    chip::Guard guard;
    switch(reg) {
    case ChipScbRegShcsr: scb_state.shcsr = uint32_t(value); break;
    case ChipScbRegCfsr: scb_state.cfsr &= ~uint32_t(value); break;
    case ChipScbRegHfsr: scb_state.hfsr &= ~uint32_t(value); break;
    case ChipScbRegMmfar: scb_state.mmfar = value; break;
    case ChipScbRegBfar: scb_state.bfar = value; break;
    case ChipScbRegCount: break;
    }
}

void chip_scb_set_fault_vector(uint32_t exception, ChipVector handler) {
    chip::enter();
    if(exception < CHIP_EXCEPTION_NMI || exception > CHIP_EXCEPTION_USAGE_FAULT) return;
    if(handler)
        hk_set_fault_handler(exception, run_vector, reinterpret_cast<void*>(handler));
    else
        hk_set_fault_handler(exception, nullptr, nullptr);
}

void chip_scb_raise_fault(uint32_t exception, uint32_t cfsr_flags, bool address_valid, uintptr_t address) {
    {
        chip::Guard guard;
        scb_state.cfsr |= cfsr_flags;
        if(address_valid && exception == CHIP_EXCEPTION_MEM_MANAGE) {
            scb_state.cfsr |= CHIP_SCB_CFSR_MMARVALID;
            scb_state.mmfar = address;
        }
        if(address_valid && exception == CHIP_EXCEPTION_BUS_FAULT) {
            scb_state.cfsr |= CHIP_SCB_CFSR_BFARVALID;
            scb_state.bfar = address;
        }
        if(!fault_enabled(exception)) {
            exception = CHIP_EXCEPTION_HARD_FAULT;
            scb_state.hfsr |= CHIP_SCB_HFSR_FORCED;
        }
    }
    hk_raise_fault(exception);
}

uint32_t chip_dwt_read(ChipDwtReg reg) {
    uint64_t now = chip::enter();
    chip::Guard guard;
    switch(reg) {
    case ChipDwtRegDemcr: return scb_state.demcr;
    case ChipDwtRegCtrl: return scb_state.dwt_ctrl;
    case ChipDwtRegCyccnt: return uint32_t(now);
    case ChipDwtRegCount: break;
    }
    return 0;
}

void chip_dwt_write(ChipDwtReg reg, uint32_t value) {
    chip::enter();
    chip::Guard guard;
    switch(reg) {
    case ChipDwtRegDemcr: scb_state.demcr = value; break;
    case ChipDwtRegCtrl: scb_state.dwt_ctrl = value; break;
    case ChipDwtRegCyccnt:
    case ChipDwtRegCount: break;
    }
}
