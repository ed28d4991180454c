// The interrupt layer: priorities of the system exceptions, installable routines for the timers
// and the quadrature decoder with the cycles they take, the system tick handler, the fault
// handlers with their reports, and the names of the processor's exceptions and the chip's
// interrupts used in crash reports.
#pragma once

#include <stdint.h>

typedef enum {
    VeskHalInterruptIdTimer0 = 0,
    VeskHalInterruptIdTimer1 = 1,
    VeskHalInterruptIdTimer2 = 2,
    VeskHalInterruptIdTimer3 = 3,
    VeskHalInterruptIdQEI = 4,
    VeskHalInterruptIdMax = 5,
} VeskHalInterruptId;

// Hardware pre-emption priority = 10 - this value (Normal 10, Highest 7, KamiSama 4).
typedef enum {
    VeskHalInterruptPriorityLowest = -3,
    VeskHalInterruptPriorityLower = -2,
    VeskHalInterruptPriorityLow = -1,
    VeskHalInterruptPriorityNormal = 0,
    VeskHalInterruptPriorityHigh = 1,
    VeskHalInterruptPriorityHigher = 2,
    VeskHalInterruptPriorityHighest = 3,
    VeskHalInterruptPriorityKamiSama = 6,
} VeskHalInterruptPriority;

typedef void (*VeskHalInterruptIsr)(void* context);

typedef struct {
    VeskHalInterruptIsr isr;
    void* context;
} VeskHalInterruptIsrEntry;

typedef struct {
    VeskHalInterruptIsrEntry isr[VeskHalInterruptIdMax];
    uint32_t time_in_isr_total;  // processor cycles in installed routines and the system tick handler
} VeskHalInterrupt;

extern VeskHalInterrupt vesk_hal_interrupt;
// The processor interrupt of each id: 2, 3, 4, 5 and 49.
extern const int vesk_hal_interrupt_irqn[VeskHalInterruptIdMax];

// Supervisor call priority 0, pend-service priority 15, the usage, bus and memory-management
// fault exceptions enabled.
void vesk_hal_interrupt_init(void);
// Installs `isr` at priority Normal; null removes the routine.
void vesk_hal_interrupt_set_isr(VeskHalInterruptId id, VeskHalInterruptIsr isr, void* context);
// Installing needs a free id; `priority` -3 to 3 or exactly 6. Removing (null `isr`) disables
// the interrupt and frees the id.
void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId id, VeskHalInterruptPriority priority, VeskHalInterruptIsr isr,
                                   void* context);

// The name of an exception (the processor's numbering: 16 + n for peripheral interrupt n), or
// null when the number has none.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number);

// Processor cycles spent in interrupt handlers, modulo 2^32: on the host the kernel's count of
// every handler, which includes what time_in_isr_total counts.
uint32_t vesk_hal_interrupt_get_time_in_isr_total(void);

// Handlers (installed by the board's vector table).
void IRQ002_Handler(void);
void IRQ003_Handler(void);
void IRQ004_Handler(void);
void IRQ005_Handler(void);
void IRQ049_Handler(void);
void SysTick_Handler(void);
// The fault handlers write their report to the log output and stop the system with "NMIHandler",
// "HardFault", one of the memory-management messages, "BusFault" or "UsageFault".
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
