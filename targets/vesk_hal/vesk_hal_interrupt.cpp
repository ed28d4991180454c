/*
 * Sets the priorities of the system exceptions, dispatches five chip interrupts to routines
 * installed at run time, forwards the system tick and turns processor faults into crashes with a
 * readable cause. vesk_hal_interrupt holds one routine and context per id plus a running cycle
 * total. An installed interrupt goes from its IRQ handler through vesk_hal_interrupt_call, which
 * finds the routine by id, runs it and adds its cycles; the tick is timed the same way without a
 * table entry. The fault handlers use none of this state and end in vesk_crash.
 */
#include "targets/vesk_hal/vesk_hal_interrupt.h"

#include <stddef.h>

#include "FreeRTOS.h"
#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_os.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define VESK_HAL_INTERRUPT_SVC_PRIORITY 0u
// On Cortex-M a larger number is less urgent. The kernel switches threads in this exception, so it
// has to wait until the other handlers have finished.
#define VESK_HAL_INTERRUPT_PENDSV_PRIORITY 15u
// The permitted priorities, -3 to 3 and 6, become 13 down to 4, which keeps installed routines
// between the supervisor call at 0 and the pend-service exception at 15.
#define VESK_HAL_INTERRUPT_BASE_PRIORITY 10
// Fault addresses below this are reads or writes through a null pointer.
#define VESK_HAL_INTERRUPT_NULL_REGION_END 0x100000u

// Zeroed at start, so every id begins free, as installing requires.
VeskHalInterrupt vesk_hal_interrupt;

// Indexed by VeskHalInterruptId, so the order must follow the enum.
const int vesk_hal_interrupt_irqn[VeskHalInterruptIdMax] = {TIMER0_IRQn, TIMER1_IRQn, TIMER2_IRQn, TIMER3_IRQn, QEI_IRQn};

// Indexed by exception number; peripheral interrupts carry the chip's names.
static const char* const vesk_hal_interrupt_names[] = {
    NULL,
    NULL,
    "NMI",  // exception 2
    "HardFault",  // exception 3
    "MemMgmt",  // exception 4
    "BusFault",  // exception 5
    "UsageFault",  // exception 6
    NULL,
    NULL,
    NULL,
    NULL,
    "SVC",  // exception 11
    "DebugMon",  // exception 12
    NULL,
    "PendSV",  // exception 14
    "SysTick",  // exception 15
    NULL,
    NULL,
    "TIMER0",  // interrupt 2
    "TIMER1",  // interrupt 3
    "TIMER2",  // interrupt 4
    "TIMER3",  // interrupt 5
    "CAP_SENSOR",  // interrupt 6
    "COMP2",  // interrupt 7
    "COMP1",  // interrupt 8
    NULL,
    "UDMA1",  // interrupt 10
    "ADC",  // interrupt 11
    "ULPSS_UART",  // interrupt 12
    "I2C2",  // interrupt 13
    "I2S1",  // interrupt 14
    "IR_DECODER",  // interrupt 15
    "SSI2",  // interrupt 16
    "FIM",  // interrupt 17
    "ULP_EGPIO_PIN",  // interrupt 18
    "ULP_EGPIO_GROUP",  // interrupt 19
    "NPSS_TO_MCU_WDT_INTR",  // interrupt 20
    "NPSS_TO_MCU_GPIO_INTR",  // interrupt 21
    "NPSS_TO_MCU_SYSRTC_INTR",  // interrupt 22
    "NPSS_TO_MCU_BOD_INTR",  // interrupt 23
    "NPSS_TO_MCU_BUTTON_INTR",  // interrupt 24
    "NPSS_TO_MCU_SDC_INTR",  // interrupt 25
    "NPSS_TO_MCU_WIRELESS_INTR",  // interrupt 26
    "NPSS_MCU_INTR",  // interrupt 27
    "MCU_CAL_ALARM",  // interrupt 28
    "MCU_CAL_RTC",  // interrupt 29
    NULL,
    "GPDMA",  // interrupt 31
    NULL,
    "UDMA0",  // interrupt 33
    "CT",  // interrupt 34
    "HIF0",  // interrupt 35
    "HIF1",  // interrupt 36
    "SIO",  // interrupt 37
    "USART0",  // interrupt 38
    "UART1",  // interrupt 39
    NULL,
    "EGPIO_WAKEUP",  // interrupt 41
    "I2C0",  // interrupt 42
    NULL,
    "SSISlave",  // interrupt 44
    NULL,
    "GSPI0",  // interrupt 46
    "SSI0",  // interrupt 47
    "MCPWM",  // interrupt 48
    "QEI",  // interrupt 49
    "EGPIO_GROUP_0",  // interrupt 50
    "EGPIO_GROUP_1",  // interrupt 51
    "EGPIO_PIN_0",  // interrupt 52
    "EGPIO_PIN_1",  // interrupt 53
    "EGPIO_PIN_2",  // interrupt 54
    "EGPIO_PIN_3",  // interrupt 55
    "EGPIO_PIN_4",  // interrupt 56
    "EGPIO_PIN_5",  // interrupt 57
    "EGPIO_PIN_6",  // interrupt 58
    "EGPIO_PIN_7",  // interrupt 59
    "QSPI",  // interrupt 60
    "I2C1",  // interrupt 61
    "MVP",  // interrupt 62
    "MVP_WAKEUP",  // interrupt 63
    "I2S0",  // interrupt 64
    NULL,
    NULL,
    NULL,
    NULL,
    "PLL_CLOCK",  // interrupt 69
    NULL,
    NULL,
    NULL,
    NULL,
    "TASS_P2P",  // interrupt 74
};

#define VESK_HAL_INTERRUPT_NAME_COUNT (sizeof(vesk_hal_interrupt_names) / sizeof(vesk_hal_interrupt_names[0]))

// Peripheral interrupt 49 is exception 16 + 49 = 65 and gives "QEI". The table ends at exception
// 90 (interrupt 74); larger numbers are caught by the bound, while gaps inside the table hold null
// themselves, so callers must expect null either way.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number) {
    if(exception_number >= VESK_HAL_INTERRUPT_NAME_COUNT) return NULL;
    return vesk_hal_interrupt_names[exception_number];
}

// The kernel's port counts the cycles of every handler it enters: the installed routines and the
// tick that time_in_isr_total counts, and the DMA, pin and port interrupts besides. Interrupt
// time belongs to no thread on the host, so this is the whole of it.
uint32_t vesk_hal_interrupt_get_time_in_isr_total(void) {
    return ulPortGetInterruptRunTimeCounter();
}

void vesk_hal_interrupt_init(void) {
    NVIC_SetPriority(SVCall_IRQn, VESK_HAL_INTERRUPT_SVC_PRIORITY);
    NVIC_SetPriority(PendSV_IRQn, VESK_HAL_INTERRUPT_PENDSV_PRIORITY);
    // Until they are enabled, these three faults escalate to HardFault and their own handlers
    // below would not run. The OR keeps the register's other bits.
    SCB->SHCSR |= SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    VESK_LOG_I("VeskHalInterrupt", "Init OK");
}

// The accepted set has a gap: 4 and 5 are refused although 10 - 4 and 10 - 5 would also be usable
// levels.
static bool vesk_hal_interrupt_priority_valid(VeskHalInterruptPriority priority) {
    return (priority >= VeskHalInterruptPriorityLowest && priority <= VeskHalInterruptPriorityHighest) ||
           priority == VeskHalInterruptPriorityKamiSama;
}

void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId id, VeskHalInterruptPriority priority, VeskHalInterruptIsr isr,
                                   void* context) {
    // The unsigned cast makes a negative id a huge number, so one comparison rejects both ends.
    vesk_check((uint32_t)id < VeskHalInterruptIdMax);
    vesk_check(vesk_hal_interrupt_priority_valid(priority));
    IRQn_Type irqn = (IRQn_Type)vesk_hal_interrupt_irqn[id];
    VeskHalInterruptIsrEntry* entry = &vesk_hal_interrupt.isr[id];
    if(isr) {
        // A routine is never replaced in place: the owner has to remove the old one first, so two
        // users of one id are caught here.
        vesk_check(entry->isr == NULL);
        // The entry is filled before the interrupt is enabled, because the handler checks for a
        // routine as soon as it can fire.
        entry->isr = isr;
        entry->context = context;
        // Drops a request left over from before the installation, so the routine's first call
        // answers a new event.
        NVIC_ClearPendingIRQ(irqn);
        NVIC_SetPriority(irqn, (uint32_t)(VESK_HAL_INTERRUPT_BASE_PRIORITY - priority));
        NVIC_EnableIRQ(irqn);
    } else {
        // Removal runs the other way round: the interrupt is silenced before the entry is emptied,
        // or a late request would reach vesk_hal_interrupt_call with no routine and stop the
        // system.
        NVIC_DisableIRQ(irqn);
        NVIC_ClearPendingIRQ(irqn);
        entry->isr = NULL;
        entry->context = NULL;
    }
}

void vesk_hal_interrupt_set_isr(VeskHalInterruptId id, VeskHalInterruptIsr isr, void* context) {
    vesk_hal_interrupt_set_isr_ex(id, VeskHalInterruptPriorityNormal, isr, context);
}

// Common path of the five IRQ handlers. The routine runs in interrupt context with the context
// pointer given at installation.
static void vesk_hal_interrupt_call(VeskHalInterruptId id) {
    VeskHalInterruptIsrEntry* entry = &vesk_hal_interrupt.isr[id];
    vesk_check(entry->isr);
    uint32_t start = vesk_hal_cpu_get_cycle_count();
    entry->isr(entry->context);
    // Unsigned subtraction stays right when the cycle counter wraps during the routine: from
    // 0xFFFFFFF0 to 0x10 is 0x20, or 32 cycles.
    vesk_hal_interrupt.time_in_isr_total += vesk_hal_cpu_get_cycle_count() - start;
}

// The number in each handler's name is the chip's interrupt number, and the id it passes must be
// the one with that number in vesk_hal_interrupt_irqn: 2 goes with Timer0, 49 with QEI.
void IRQ002_Handler(void) {
    vesk_hal_interrupt_call(VeskHalInterruptIdTimer0);
}

void IRQ003_Handler(void) {
    vesk_hal_interrupt_call(VeskHalInterruptIdTimer1);
}

void IRQ004_Handler(void) {
    vesk_hal_interrupt_call(VeskHalInterruptIdTimer2);
}

void IRQ005_Handler(void) {
    vesk_hal_interrupt_call(VeskHalInterruptIdTimer3);
}

void IRQ049_Handler(void) {
    vesk_hal_interrupt_call(VeskHalInterruptIdQEI);
}

// Ticks that arrive before the scheduler has started do no kernel work, but their few cycles are
// still added to the total.
void SysTick_Handler(void) {
    uint32_t start = vesk_hal_cpu_get_cycle_count();
    vesk_hal_os_tick();
    vesk_hal_interrupt.time_in_isr_total += vesk_hal_cpu_get_cycle_count() - start;
}

// ---------------------------------------------------------------------------------------------
// Faults

static void vesk_hal_interrupt_put_address(uintptr_t address) {
    static const char digits[] = "0123456789abcdef";
    char text[9];
    // Takes four bits at a time from the top: i = 0 shifts by 28 and i = 7 by 0, so 0x1F becomes
    // "0000001f". Leading zeros stay, and only the low 32 bits are shown.
    for(int i = 0; i < 8; i++) text[i] = digits[(address >> (28 - 4 * i)) & 0xFu];
    text[8] = '\0';
    vesk_log_puts(text);
}

void NMI_Handler(void) {
    vesk_crash("NMIHandler");
}

void HardFault_Handler(void) {
    vesk_crash("HardFault");
}

// The tests run from the most specific cause to the least, and the first match ends in vesk_crash.
// The address register means something only while its valid flag is set, so both address tests
// depend on it; a fault at 0x10 with the flag set reports a null pointer.
void MemManage_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    uintptr_t address = SCB->MMFAR;
    bool address_valid = cfsr & SCB_CFSR_MMARVALID_Msk;
    if(address_valid && address < VESK_HAL_INTERRUPT_NULL_REGION_END) vesk_crash("NULL pointer dereference");
    if(address_valid) vesk_crash("MPU fault, possibly stack overflow");
    // A fault while pushing registers on exception entry records no address, so it needs a test of
    // its own.
    if(cfsr & SCB_CFSR_MSTKERR_Msk) vesk_crash("MemManage fault, possibly stack overflow");
    vesk_crash("MemManage");
}

// One status bit and the line printed for it; the text carries its own line break because it is
// written out as it stands.
typedef struct {
    uint32_t flag;
    const char* text;
} VeskHalInterruptFaultFlag;

static const VeskHalInterruptFaultFlag vesk_hal_interrupt_bus_flags[] = {
    {SCB_CFSR_LSPERR_Msk, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_STKERR_Msk, " - stacking for exception entry\r\n"},
    {SCB_CFSR_UNSTKERR_Msk, " - unstacking for exception return\r\n"},
    {SCB_CFSR_IMPRECISERR_Msk, " - imprecise data access\r\n"},
    {SCB_CFSR_PRECISERR_Msk, " - precise data access\r\n"},
    {SCB_CFSR_IBUSERR_Msk, " - instruction\r\n"},
};

static const VeskHalInterruptFaultFlag vesk_hal_interrupt_usage_flags[] = {
    {SCB_CFSR_DIVBYZERO_Msk, " - division by zero\r\n"},
    {SCB_CFSR_UNALIGNED_Msk, " - unaligned access\r\n"},
    {SCB_CFSR_NOCP_Msk, " - no coprocessor\r\n"},
    {SCB_CFSR_INVPC_Msk, " - invalid PC\r\n"},
    {SCB_CFSR_INVSTATE_Msk, " - invalid state\r\n"},
    {SCB_CFSR_UNDEFINSTR_Msk, " - undefined instruction\r\n"},
};

// Several causes can be set at once, so the loop prints each match, in table order, rather than
// stopping at the first.
static void vesk_hal_interrupt_put_flags(uint32_t cfsr, const VeskHalInterruptFaultFlag* flags, size_t count) {
    for(size_t i = 0; i < count; i++)
        if(cfsr & flags[i].flag) vesk_log_puts(flags[i].text);
}

void BusFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    vesk_log_puts("\r\n\033[0;31mBus fault:\r\n");
    vesk_hal_interrupt_put_flags(cfsr, vesk_hal_interrupt_bus_flags,
                                 sizeof(vesk_hal_interrupt_bus_flags) / sizeof(vesk_hal_interrupt_bus_flags[0]));
    // The bus fault address is read and printed only when the processor marks it valid.
    if(cfsr & SCB_CFSR_BFARVALID_Msk) {
        uintptr_t address = SCB->BFAR;
        vesk_log_puts(" -- at 0x");
        vesk_hal_interrupt_put_address(address);
        vesk_log_puts("\r\n");
        if(address == 0) vesk_log_puts(" -- NULL pointer dereference");
    }
    // Ends the red text started above, so that the crash output after it has the normal colour.
    vesk_log_puts("\033[0m\r\n");
    vesk_crash("BusFault");
}

void UsageFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    vesk_log_puts("\r\n\033[0;31mUsage fault\r\n");
    vesk_hal_interrupt_put_flags(cfsr, vesk_hal_interrupt_usage_flags,
                                 sizeof(vesk_hal_interrupt_usage_flags) / sizeof(vesk_hal_interrupt_usage_flags[0]));
    // Printed for every usage fault whatever the flags say, so it is a hint and not a finding.
    vesk_log_puts("possible stack overflow\r\n");
    vesk_log_puts("\033[0m");
    vesk_crash("UsageFault");
}
