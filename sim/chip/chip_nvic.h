// The processor's interrupt controller (NVIC), its system control block (vector table, reset
// request, fault enables, fault status and address registers, exception priorities), the cycle
// counter of its trace unit and its debug control registers.
//
// Lines follow the processor's numbering: irqn -16 .. 127, exception number = irqn + 16.
// Priorities are the chip's six-bit levels, 0 (highest) to 63. The controller is the host
// kernel's interrupt layer; the core peripherals' registers (core_cm4.h) are decoded onto these
// calls, and each is a preemption point.
//
// The vector table: once the firmware has written its address to VTOR, the handler of a line is
// the table's entry for the line's exception number, read when the exception is taken. A line
// whose entry is null then does nothing when raised. Fault entries and those of SVCall, PendSV
// and SysTick are looked at when VTOR is written: a null fault entry leaves the fault to
// escalate to a hard fault, and the kernel keeps its own system handlers unless the table has
// them.
//
// A system reset request (AIRCR.SYSRESETREQ with the key) stops the simulated CPU for good, as
// the crash routine's halt does; chip_system_reset_requested() (chip.h) then tells the program
// that it was a reset.
#pragma once

#include <stdint.h>

typedef void (*ChipVector)(void);

void chip_nvic_set_priority(int irqn, uint8_t priority);
uint8_t chip_nvic_get_priority(int irqn);
void chip_nvic_enable_irq(int irqn);
void chip_nvic_disable_irq(int irqn);
bool chip_nvic_is_enabled(int irqn);
void chip_nvic_set_pending(int irqn);
void chip_nvic_clear_pending(int irqn);
bool chip_nvic_is_pending(int irqn);

// System control block.
typedef enum {
    ChipScbRegShcsr = 0,  // fault handler enables (CHIP_SCB_SHCSR_*)
    ChipScbRegCfsr = 1,   // configurable fault status; writing 1 clears a flag
    ChipScbRegHfsr = 2,   // hard fault status; writing 1 clears a flag
    ChipScbRegMmfar = 3,  // memory-management fault address (valid with MMARVALID)
    ChipScbRegBfar = 4,   // bus fault address (valid with BFARVALID)
    ChipScbRegVtor = 5,   // vector table address
    ChipScbRegAircr = 6,  // priority grouping, reset request (writes need the key 0x05FA)
    ChipScbRegCpuid = 7,  // read only: a Cortex-M4
    ChipScbRegCount = 8,
} ChipScbReg;

#define CHIP_SCB_SHCSR_MEMFAULTENA (1u << 16)
#define CHIP_SCB_SHCSR_BUSFAULTENA (1u << 17)
#define CHIP_SCB_SHCSR_USGFAULTENA (1u << 18)

// Memory-management fault status (CFSR bits 0-7).
#define CHIP_SCB_CFSR_IACCVIOL (1u << 0)
#define CHIP_SCB_CFSR_DACCVIOL (1u << 1)
#define CHIP_SCB_CFSR_MUNSTKERR (1u << 3)
#define CHIP_SCB_CFSR_MSTKERR (1u << 4)
#define CHIP_SCB_CFSR_MLSPERR (1u << 5)
#define CHIP_SCB_CFSR_MMARVALID (1u << 7)
// Bus fault status (CFSR bits 8-15).
#define CHIP_SCB_CFSR_IBUSERR (1u << 8)
#define CHIP_SCB_CFSR_PRECISERR (1u << 9)
#define CHIP_SCB_CFSR_IMPRECISERR (1u << 10)
#define CHIP_SCB_CFSR_UNSTKERR (1u << 11)
#define CHIP_SCB_CFSR_STKERR (1u << 12)
#define CHIP_SCB_CFSR_LSPERR (1u << 13)
#define CHIP_SCB_CFSR_BFARVALID (1u << 15)
// Usage fault status (CFSR bits 16-31).
#define CHIP_SCB_CFSR_UNDEFINSTR (1u << 16)
#define CHIP_SCB_CFSR_INVSTATE (1u << 17)
#define CHIP_SCB_CFSR_INVPC (1u << 18)
#define CHIP_SCB_CFSR_NOCP (1u << 19)
#define CHIP_SCB_CFSR_UNALIGNED (1u << 24)
#define CHIP_SCB_CFSR_DIVBYZERO (1u << 25)

#define CHIP_SCB_HFSR_FORCED (1u << 30)

#define CHIP_EXCEPTION_NMI 2u
#define CHIP_EXCEPTION_HARD_FAULT 3u
#define CHIP_EXCEPTION_MEM_MANAGE 4u
#define CHIP_EXCEPTION_BUS_FAULT 5u
#define CHIP_EXCEPTION_USAGE_FAULT 6u

#define CHIP_SCB_AIRCR_VECTKEY 0x05FA0000u
#define CHIP_SCB_AIRCR_VECTKEYSTAT 0xFA050000u
#define CHIP_SCB_AIRCR_PRIGROUP 0x00000700u
#define CHIP_SCB_AIRCR_SYSRESETREQ 0x00000004u
#define CHIP_SCB_CPUID_CORTEX_M4 0x410FC241u

// The addresses are pointer-wide (the width of the host's addresses). A write of AIRCR that
// requests a reset does not return.
uintptr_t chip_scb_read(ChipScbReg reg);
void chip_scb_write(ChipScbReg reg, uintptr_t value);

// A processor fault in the current context: records the status flags (and the fault address,
// marked valid, for memory-management and bus faults when `address_valid`), then runs the
// fault's handler at once, as the processor would. A memory-management, bus or usage fault whose
// handler is not enabled escalates to a hard fault. For tests, and for host faults in firmware code.
void chip_scb_raise_fault(uint32_t exception, uint32_t cfsr_flags, bool address_valid, uintptr_t address);

// Trace unit and debug control.
typedef enum {
    ChipDwtRegDemcr = 0,   // debug exception and monitor control (TRCENA bit 24, MON_EN bit 16)
    ChipDwtRegCtrl = 1,    // CYCCNTENA bit 0
    ChipDwtRegCyccnt = 2,  // the cycle counter: the simulation's 180 MHz count since power-on, low 32 bits
    ChipDwtRegDhcsr = 3,   // read only here: C_DEBUGEN while a debugger traces the process
    ChipDwtRegCount = 4,
} ChipDwtReg;

#define CHIP_DWT_DEMCR_TRCENA (1u << 24)
#define CHIP_DWT_DEMCR_MON_EN (1u << 16)
#define CHIP_DWT_CTRL_CYCCNTENA (1u << 0)
#define CHIP_DHCSR_C_DEBUGEN (1u << 0)

uint32_t chip_dwt_read(ChipDwtReg reg);
// The cycle counter is the simulation's clock: writes to it are ignored.
void chip_dwt_write(ChipDwtReg reg, uint32_t value);
