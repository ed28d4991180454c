// The Cortex-M4 core peripherals of the application core: the interrupt controller (NVIC), the
// system control block (SCB), the system tick timer (SysTick), the trace unit's cycle counter
// (DWT) and the debug control registers (CoreDebug), reached as registers (SCB->VTOR = ...) and
// through the usual interrupt-controller functions (NVIC_EnableIRQ, NVIC_SetPriority, ...).
//
// Included by the device header, which defines IRQn_Type, __NVIC_PRIO_BITS and the register
// access functions first. Each register below is a small object that holds its address; reading
// it, assigning to it or or-ing into it goes through the access functions, so every access is a
// register access of the chip.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// Register objects

struct CoreRegister32 {
    uint32_t address;
    operator uint32_t() const { return si91x_read32(address); }
    void operator=(uint32_t value) const { si91x_write32(address, value); }
    void operator|=(uint32_t bits) const { si91x_write32(address, si91x_read32(address) | bits); }
    void operator&=(uint32_t bits) const { si91x_write32(address, si91x_read32(address) & bits); }
};

struct CoreAddressRegister {
    uint32_t address;
    operator uintptr_t() const { return si91x_read_address(address); }
    void operator=(uintptr_t value) const { si91x_write_address(address, value); }
};

struct CoreRegister8 {
    uint32_t address;
    operator uint8_t() const { return si91x_read8(address); }
    void operator=(uint8_t value) const { si91x_write8(address, value); }
};

// A row of word registers (NVIC->ISER[n]) or of byte registers (NVIC->IP[n]).
struct CoreRegisterRow32 {
    uint32_t address;
    CoreRegister32 operator[](uint32_t index) const { return CoreRegister32{address + 4u * index}; }
};

struct CoreRegisterRow8 {
    uint32_t address;
    CoreRegister8 operator[](uint32_t index) const { return CoreRegister8{address + index}; }
};

// ---------------------------------------------------------------------------------------------
// Addresses

#define SCS_BASE 0xE000E000u
#define SysTick_BASE (SCS_BASE + 0x0010u)
#define NVIC_BASE (SCS_BASE + 0x0100u)
#define SCB_BASE (SCS_BASE + 0x0D00u)
#define CoreDebug_BASE 0xE000EDF0u
#define DWT_BASE 0xE0001000u

// ---------------------------------------------------------------------------------------------
// NVIC

struct NVIC_Type {
    CoreRegisterRow32 ISER;  // set enable, one bit a line
    CoreRegisterRow32 ICER;  // clear enable
    CoreRegisterRow32 ISPR;  // set pending
    CoreRegisterRow32 ICPR;  // clear pending
    CoreRegisterRow8 IP;     // priority of each line, in the upper __NVIC_PRIO_BITS bits
};

inline constexpr NVIC_Type NVIC_Registers = {
    {NVIC_BASE + 0x000u}, {NVIC_BASE + 0x080u}, {NVIC_BASE + 0x100u}, {NVIC_BASE + 0x180u}, {NVIC_BASE + 0x300u},
};
#define NVIC (&NVIC_Registers)

// ---------------------------------------------------------------------------------------------
// SCB

struct SCB_Type {
    CoreRegister32 CPUID;
    CoreAddressRegister VTOR;  // the vector table: entry n is the handler of exception n
    CoreRegister32 AIRCR;      // priority grouping and the system reset request
    CoreRegisterRow8 SHP;      // priorities of the system exceptions 4 to 15
    CoreRegister32 SHCSR;      // fault handler enables
    CoreRegister32 CFSR;       // configurable fault status; writing 1 clears a flag
    CoreRegister32 HFSR;       // hard fault status; writing 1 clears a flag
    CoreAddressRegister MMFAR;  // memory-management fault address (valid with MMARVALID)
    CoreAddressRegister BFAR;   // bus fault address (valid with BFARVALID)
};

inline constexpr SCB_Type SCB_Registers = {
    {SCB_BASE + 0x00u}, {SCB_BASE + 0x08u}, {SCB_BASE + 0x0Cu}, {SCB_BASE + 0x18u}, {SCB_BASE + 0x24u},
    {SCB_BASE + 0x28u}, {SCB_BASE + 0x2Cu}, {SCB_BASE + 0x34u}, {SCB_BASE + 0x38u},
};
#define SCB (&SCB_Registers)

// The vector table must lie on a 128-byte boundary at least.
#define SCB_VTOR_TBLOFF_Msk (~(uintptr_t)0x7Fu)

#define SCB_AIRCR_VECTKEY_Pos 16u
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFu << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_VECTKEY 0x05FAu
#define SCB_AIRCR_PRIGROUP_Pos 8u
#define SCB_AIRCR_PRIGROUP_Msk (7u << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQ_Msk (1u << 2)

#define SCB_SHCSR_MEMFAULTENA_Msk (1u << 16)
#define SCB_SHCSR_BUSFAULTENA_Msk (1u << 17)
#define SCB_SHCSR_USGFAULTENA_Msk (1u << 18)

// Memory-management fault status (bits 0-7).
#define SCB_CFSR_IACCVIOL_Msk (1u << 0)
#define SCB_CFSR_DACCVIOL_Msk (1u << 1)
#define SCB_CFSR_MUNSTKERR_Msk (1u << 3)
#define SCB_CFSR_MSTKERR_Msk (1u << 4)
#define SCB_CFSR_MLSPERR_Msk (1u << 5)
#define SCB_CFSR_MMARVALID_Msk (1u << 7)
// Bus fault status (bits 8-15).
#define SCB_CFSR_IBUSERR_Msk (1u << 8)
#define SCB_CFSR_PRECISERR_Msk (1u << 9)
#define SCB_CFSR_IMPRECISERR_Msk (1u << 10)
#define SCB_CFSR_UNSTKERR_Msk (1u << 11)
#define SCB_CFSR_STKERR_Msk (1u << 12)
#define SCB_CFSR_LSPERR_Msk (1u << 13)
#define SCB_CFSR_BFARVALID_Msk (1u << 15)
// Usage fault status (bits 16-31).
#define SCB_CFSR_UNDEFINSTR_Msk (1u << 16)
#define SCB_CFSR_INVSTATE_Msk (1u << 17)
#define SCB_CFSR_INVPC_Msk (1u << 18)
#define SCB_CFSR_NOCP_Msk (1u << 19)
#define SCB_CFSR_UNALIGNED_Msk (1u << 24)
#define SCB_CFSR_DIVBYZERO_Msk (1u << 25)

#define SCB_HFSR_FORCED_Msk (1u << 30)

// ---------------------------------------------------------------------------------------------
// SysTick

struct SysTick_Type {
    CoreRegister32 CTRL;
    CoreRegister32 LOAD;  // reload value, 24 bits
    CoreRegister32 VAL;   // current value; any write clears it
    CoreRegister32 CALIB;
};

inline constexpr SysTick_Type SysTick_Registers = {
    {SysTick_BASE + 0x0u}, {SysTick_BASE + 0x4u}, {SysTick_BASE + 0x8u}, {SysTick_BASE + 0xCu},
};
#define SysTick (&SysTick_Registers)

#define SysTick_CTRL_ENABLE_Msk (1u << 0)
#define SysTick_CTRL_TICKINT_Msk (1u << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1u << 2)
#define SysTick_LOAD_RELOAD_Msk 0x00FFFFFFu

// ---------------------------------------------------------------------------------------------
// DWT

struct DWT_Type {
    CoreRegister32 CTRL;
    CoreRegister32 CYCCNT;  // the free-running cycle counter
};

inline constexpr DWT_Type DWT_Registers = {{DWT_BASE + 0x0u}, {DWT_BASE + 0x4u}};
#define DWT (&DWT_Registers)

#define DWT_CTRL_CYCCNTENA_Msk (1u << 0)

// ---------------------------------------------------------------------------------------------
// CoreDebug

struct CoreDebug_Type {
    CoreRegister32 DHCSR;  // halting control and status: C_DEBUGEN is set while a debugger is attached
    CoreRegister32 DEMCR;  // exception and monitor control: the trace enable and the debug monitor
};

inline constexpr CoreDebug_Type CoreDebug_Registers = {{CoreDebug_BASE + 0x0u}, {CoreDebug_BASE + 0xCu}};
#define CoreDebug (&CoreDebug_Registers)

#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1u << 0)
#define CoreDebug_DEMCR_MON_EN_Msk (1u << 16)
#define CoreDebug_DEMCR_TRCENA_Msk (1u << 24)

// ---------------------------------------------------------------------------------------------
// Interrupt controller functions. Lines are the chip's interrupts (0 and above); priorities of
// the processor's exceptions (negative numbers) live in the SCB.

static inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
    if((int32_t)IRQn >= 0) NVIC->ISER[(uint32_t)IRQn >> 5] = 1u << ((uint32_t)IRQn & 31u);
}

static inline void NVIC_DisableIRQ(IRQn_Type IRQn) {
    if((int32_t)IRQn >= 0) NVIC->ICER[(uint32_t)IRQn >> 5] = 1u << ((uint32_t)IRQn & 31u);
}

static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) {
    if((int32_t)IRQn < 0) return 0;
    return (NVIC->ISER[(uint32_t)IRQn >> 5] >> ((uint32_t)IRQn & 31u)) & 1u;
}

static inline void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
    if((int32_t)IRQn >= 0) NVIC->ISPR[(uint32_t)IRQn >> 5] = 1u << ((uint32_t)IRQn & 31u);
}

static inline void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
    if((int32_t)IRQn >= 0) NVIC->ICPR[(uint32_t)IRQn >> 5] = 1u << ((uint32_t)IRQn & 31u);
}

static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) {
    if((int32_t)IRQn < 0) return 0;
    return (NVIC->ISPR[(uint32_t)IRQn >> 5] >> ((uint32_t)IRQn & 31u)) & 1u;
}

static inline void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
    uint8_t value = (uint8_t)((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
    if((int32_t)IRQn >= 0)
        NVIC->IP[(uint32_t)IRQn] = value;
    else
        SCB->SHP[((uint32_t)IRQn & 0xFu) - 4u] = value;
}

static inline uint32_t NVIC_GetPriority(IRQn_Type IRQn) {
    uint8_t value = (int32_t)IRQn >= 0 ? NVIC->IP[(uint32_t)IRQn] : SCB->SHP[((uint32_t)IRQn & 0xFu) - 4u];
    return (uint32_t)value >> (8u - __NVIC_PRIO_BITS);
}

// Requests a system reset, keeping the priority grouping, and waits for it.
[[noreturn]] static inline void NVIC_SystemReset(void) {
    SCB->AIRCR = (SCB_AIRCR_VECTKEY << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) |
                 SCB_AIRCR_SYSRESETREQ_Msk;
    for(;;) (void)(uint32_t)SCB->AIRCR;
}
