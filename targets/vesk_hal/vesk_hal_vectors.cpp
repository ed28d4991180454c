#include "targets/vesk_hal/vesk_hal_vectors.h"

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_dma.h"
#include "targets/vesk_hal/vesk_hal_gpio.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_serial.h"

typedef void (*VeskHalVector)(void);

// Indexed by exception number (16 + n for interrupt n). Entries 0 and 1 (the initial stack and
// the reset entry) are the start-up code's; the kernel brings its own supervisor-call and
// pend-service handlers. The processor needs the table on a boundary of its size rounded up to
// a power of two.
typedef struct {
    alignas(128 * sizeof(VeskHalVector)) VeskHalVector entry[SI91X_VECTOR_COUNT];
} VeskHalVectorTable;

static constexpr VeskHalVectorTable vesk_hal_vector_table_build(void) {
    VeskHalVectorTable t = {};
    t.entry[16 + NonMaskableInt_IRQn] = NMI_Handler;
    t.entry[16 + HardFault_IRQn] = HardFault_Handler;
    t.entry[16 + MemoryManagement_IRQn] = MemManage_Handler;
    t.entry[16 + BusFault_IRQn] = BusFault_Handler;
    t.entry[16 + UsageFault_IRQn] = UsageFault_Handler;
    t.entry[16 + SysTick_IRQn] = SysTick_Handler;
    t.entry[16 + TIMER0_IRQn] = IRQ002_Handler;
    t.entry[16 + TIMER1_IRQn] = IRQ003_Handler;
    t.entry[16 + TIMER2_IRQn] = IRQ004_Handler;
    t.entry[16 + TIMER3_IRQn] = IRQ005_Handler;
    t.entry[16 + UDMA1_IRQn] = IRQ010_Handler;
    t.entry[16 + ULPSS_UART_IRQn] = IRQ012_Handler;
    t.entry[16 + ULP_EGPIO_PIN_IRQn] = IRQ018_Handler;
    t.entry[16 + ULP_EGPIO_GROUP_IRQn] = IRQ019_Handler;
    t.entry[16 + NPSS_TO_MCU_GPIO_INTR_IRQn] = IRQ021_Handler;
    t.entry[16 + GPDMA_IRQn] = IRQ031_Handler;
    t.entry[16 + UDMA0_IRQn] = IRQ033_Handler;
    t.entry[16 + USART0_IRQn] = IRQ038_Handler;
    t.entry[16 + UART1_IRQn] = IRQ039_Handler;
    t.entry[16 + QEI_IRQn] = IRQ049_Handler;
    t.entry[16 + EGPIO_GROUP_0_IRQn] = IRQ050_Handler;
    t.entry[16 + EGPIO_GROUP_1_IRQn] = IRQ051_Handler;
    t.entry[16 + EGPIO_PIN_0_IRQn] = IRQ052_Handler;
    t.entry[16 + EGPIO_PIN_1_IRQn] = IRQ053_Handler;
    t.entry[16 + EGPIO_PIN_2_IRQn] = IRQ054_Handler;
    t.entry[16 + EGPIO_PIN_3_IRQn] = IRQ055_Handler;
    t.entry[16 + EGPIO_PIN_4_IRQn] = IRQ056_Handler;
    t.entry[16 + EGPIO_PIN_5_IRQn] = IRQ057_Handler;
    t.entry[16 + EGPIO_PIN_6_IRQn] = IRQ058_Handler;
    t.entry[16 + EGPIO_PIN_7_IRQn] = IRQ059_Handler;
    return t;
}

static constexpr VeskHalVectorTable vesk_hal_vector_table = vesk_hal_vector_table_build();

void vesk_hal_vectors_install(void) {
    SCB->VTOR = (uintptr_t)vesk_hal_vector_table.entry;
}
