// The interrupt controller, system control block, trace unit and debug control models.
#include "sim/chip/chip_nvic.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "sim/chip/chip.h"
#include "sim/chip/chip_internal.h"
#include "si91x_device.h"

namespace {

struct Scb {
    uint32_t shcsr;
    uint32_t cfsr;
    uint32_t hfsr;
    uintptr_t mmfar;
    uintptr_t bfar;
    uint32_t aircr_prigroup;
    bool reset_requested;
    uint32_t demcr;
    uint32_t dwt_ctrl;
};

Scb scb_state;
// Read when an exception is taken, on whichever host thread serves the CPU then.
std::atomic<uintptr_t> vector_table{0};

constexpr uint32_t kVectorCount = SI91X_VECTOR_COUNT;
constexpr uint32_t kFirstSystemHandler = 7;  // after the fault exceptions 2 to 6
constexpr uint32_t kFirstLine = 16;

// The handler of exception `context`, as the table holds it now.
void run_vector(void* context) {
    uintptr_t table = vector_table.load(std::memory_order_acquire);
    if(!table) return;
    ChipVector handler = reinterpret_cast<const ChipVector*>(table)[reinterpret_cast<uintptr_t>(context)];
    if(handler) handler();
}

void* exception_context(uint32_t exception) {
    return reinterpret_cast<void*>(uintptr_t(exception));
}

// The kernel delivers the chip's lines through run_vector, which reads the entry when the
// exception is taken. A fault without an entry is left to escalate to a hard fault, and the
// kernel keeps its own supervisor-call, pend-service and tick handlers unless the table has them.
void install_vector_table(uintptr_t table) {
    vector_table.store(table, std::memory_order_release);
    const ChipVector* entries = reinterpret_cast<const ChipVector*>(table);
    for(uint32_t exception = CHIP_EXCEPTION_NMI; exception < kVectorCount; exception++) {
        bool set = table && entries[exception];
        int irqn = int(exception) - int(kFirstLine);
        if(exception < kFirstSystemHandler)
            hk_set_fault_handler(exception, set ? run_vector : nullptr, exception_context(exception));
        else if(exception >= kFirstLine)
            hk_irq_set_handler(irqn, table ? run_vector : nullptr, exception_context(exception));
        else if(set)
            hk_irq_set_handler(irqn, run_vector, exception_context(exception));
    }
}

// The host's stand-in for the halting-control register's C_DEBUGEN: a process that is being
// traced (TracerPid in /proc/self/status not 0) has a debugger attached. Only system calls and a
// stack buffer, as the crash routine reads it.
bool debugger_attached() {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return false;
    char buffer[2048];
    ssize_t length = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if(length <= 0) return false;
    buffer[length] = '\0';
    const char* field = strstr(buffer, "TracerPid:");
    if(!field) return false;
    field += strlen("TracerPid:");
    while(*field == ' ' || *field == '\t') field++;
    return *field >= '1' && *field <= '9';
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
    vector_table.store(0, std::memory_order_release);
}

}  // namespace chip

bool chip_system_reset_requested(void) {
    chip::Guard guard;
    return scb_state.reset_requested;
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
    case ChipScbRegVtor: return vector_table.load(std::memory_order_acquire);
    case ChipScbRegAircr: return CHIP_SCB_AIRCR_VECTKEYSTAT | scb_state.aircr_prigroup;
    case ChipScbRegCpuid: return CHIP_SCB_CPUID_CORTEX_M4;
    case ChipScbRegCount: break;
    }
    return 0;
}

// AIRCR: without the key a write does nothing. Returns whether it requested a reset.
static bool write_aircr(uint32_t value) {
    if((value & 0xFFFF0000u) != CHIP_SCB_AIRCR_VECTKEY) return false;
    scb_state.aircr_prigroup = value & CHIP_SCB_AIRCR_PRIGROUP;
    if(!(value & CHIP_SCB_AIRCR_SYSRESETREQ)) return false;
    scb_state.reset_requested = true;
    return true;
}

void chip_scb_write(ChipScbReg reg, uintptr_t value) {
    chip::enter();
    bool reset = false;
    {
        chip::Guard guard;
        switch(reg) {
        case ChipScbRegShcsr: scb_state.shcsr = uint32_t(value); break;
        case ChipScbRegCfsr: scb_state.cfsr &= ~uint32_t(value); break;
        case ChipScbRegHfsr: scb_state.hfsr &= ~uint32_t(value); break;
        case ChipScbRegMmfar: scb_state.mmfar = value; break;
        case ChipScbRegBfar: scb_state.bfar = value; break;
        case ChipScbRegAircr: reset = write_aircr(uint32_t(value)); break;
        case ChipScbRegVtor:
        case ChipScbRegCpuid:
        case ChipScbRegCount: break;
        }
    }
    // The kernel's calls may run handlers: outside the chip lock.
    if(reg == ChipScbRegVtor) install_vector_table(value & ~uintptr_t(0x7F));
    // The reset takes the CPU away for good; the program around the chip powers it up again.
    if(reset) hk_halt();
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
    case ChipDwtRegDhcsr: return debugger_attached() ? CHIP_DHCSR_C_DEBUGEN : 0u;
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
    case ChipDwtRegDhcsr:
    case ChipDwtRegCount: break;
    }
}
