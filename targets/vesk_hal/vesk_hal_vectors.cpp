#include "targets/vesk_hal/vesk_hal_vectors.h"

#include <stddef.h>

#include "sim/chip/chip_nvic.h"
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal_dma.h"
#include "targets/vesk_hal/vesk_hal_gpio.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_serial.h"

typedef struct {
    int irqn;
    void (*handler)(void);
} VeskHalVector;

static const VeskHalVector vesk_hal_vectors[] = {
    {HK_IRQ_SYSTICK, SysTick_Handler},
    {2, IRQ002_Handler},
    {3, IRQ003_Handler},
    {4, IRQ004_Handler},
    {5, IRQ005_Handler},
    {10, IRQ010_Handler},
    {12, IRQ012_Handler},
    {18, IRQ018_Handler},
    {19, IRQ019_Handler},
    {21, IRQ021_Handler},
    {31, IRQ031_Handler},
    {33, IRQ033_Handler},
    {38, IRQ038_Handler},
    {39, IRQ039_Handler},
    {49, IRQ049_Handler},
    {50, IRQ050_Handler},
    {51, IRQ051_Handler},
    {52, IRQ052_Handler},
    {53, IRQ053_Handler},
    {54, IRQ054_Handler},
    {55, IRQ055_Handler},
    {56, IRQ056_Handler},
    {57, IRQ057_Handler},
    {58, IRQ058_Handler},
    {59, IRQ059_Handler},
};

typedef struct {
    uint32_t exception;
    void (*handler)(void);
} VeskHalFaultVector;

static const VeskHalFaultVector vesk_hal_fault_vectors[] = {
    {CHIP_EXCEPTION_NMI, NMI_Handler},
    {CHIP_EXCEPTION_HARD_FAULT, HardFault_Handler},
    {CHIP_EXCEPTION_MEM_MANAGE, MemManage_Handler},
    {CHIP_EXCEPTION_BUS_FAULT, BusFault_Handler},
    {CHIP_EXCEPTION_USAGE_FAULT, UsageFault_Handler},
};

void vesk_hal_vectors_install(void) {
    for(size_t i = 0; i < sizeof(vesk_hal_vectors) / sizeof(vesk_hal_vectors[0]); i++)
        chip_nvic_set_vector(vesk_hal_vectors[i].irqn, vesk_hal_vectors[i].handler);
    for(size_t i = 0; i < sizeof(vesk_hal_fault_vectors) / sizeof(vesk_hal_fault_vectors[0]); i++)
        chip_scb_set_fault_vector(vesk_hal_fault_vectors[i].exception, vesk_hal_fault_vectors[i].handler);
}
