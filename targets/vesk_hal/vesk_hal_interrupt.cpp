#include "targets/vesk_hal/vesk_hal_interrupt.h"

#include <stddef.h>

#include "sim/kernel/host_kernel.h"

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

const char* vesk_hal_interrupt_get_name(uint32_t exception_number) {
    if(exception_number >= VESK_HAL_INTERRUPT_NAME_COUNT) return NULL;
    return vesk_hal_interrupt_names[exception_number];
}

// The host kernel counts the cycles of every handler it runs, the tick included.
uint32_t vesk_hal_interrupt_get_time_in_isr_total(void) {
    return (uint32_t)hk_isr_cycles();
}
