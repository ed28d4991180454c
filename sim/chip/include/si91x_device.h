// The SiWx917 application core as its device support sees it: the interrupt numbers, the base
// addresses of the peripheral register blocks, the register offsets and bit fields, and the
// access functions through which every register read and write goes.
//
// The registers are not memory of this process: an access goes through si91x_read32() and its
// relatives to the virtual chip, which decodes the address onto its peripheral models. Every
// access is a point at which the running task can be preempted, so polled registers and spin
// loops give way and simulated time advances. An address that no peripheral answers, or an
// access of a width the register does not take, raises a bus fault (precise data access, with
// the address in the fault address register), as the chip's bus would.
//
// The peripherals' register windows are kept free in the process's address space, so no memory
// of the firmware ever shares an address with a register: the DMA controller tells a register
// from memory by its address, as it does on the chip.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// Interrupts: the processor's exceptions (negative) and the chip's interrupt lines.

typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    TIMER0_IRQn = 2,
    TIMER1_IRQn = 3,
    TIMER2_IRQn = 4,
    TIMER3_IRQn = 5,
    CAP_SENSOR_IRQn = 6,
    COMP2_IRQn = 7,
    COMP1_IRQn = 8,
    UDMA1_IRQn = 10,
    ADC_IRQn = 11,
    ULPSS_UART_IRQn = 12,
    I2C2_IRQn = 13,
    I2S1_IRQn = 14,
    IR_DECODER_IRQn = 15,
    SSI2_IRQn = 16,
    FIM_IRQn = 17,
    ULP_EGPIO_PIN_IRQn = 18,
    ULP_EGPIO_GROUP_IRQn = 19,
    NPSS_TO_MCU_WDT_INTR_IRQn = 20,
    NPSS_TO_MCU_GPIO_INTR_IRQn = 21,
    NPSS_TO_MCU_SYSRTC_INTR_IRQn = 22,
    NPSS_TO_MCU_BOD_INTR_IRQn = 23,
    NPSS_TO_MCU_BUTTON_INTR_IRQn = 24,
    NPSS_TO_MCU_SDC_INTR_IRQn = 25,
    NPSS_TO_MCU_WIRELESS_INTR_IRQn = 26,
    NPSS_MCU_INTR_IRQn = 27,
    MCU_CAL_ALARM_IRQn = 28,
    MCU_CAL_RTC_IRQn = 29,
    GPDMA_IRQn = 31,
    UDMA0_IRQn = 33,
    CT_IRQn = 34,
    HIF0_IRQn = 35,
    HIF1_IRQn = 36,
    SIO_IRQn = 37,
    USART0_IRQn = 38,
    UART1_IRQn = 39,
    EGPIO_WAKEUP_IRQn = 41,
    I2C0_IRQn = 42,
    SSISlave_IRQn = 44,
    GSPI0_IRQn = 46,
    SSI0_IRQn = 47,
    MCPWM_IRQn = 48,
    QEI_IRQn = 49,
    EGPIO_GROUP_0_IRQn = 50,
    EGPIO_GROUP_1_IRQn = 51,
    EGPIO_PIN_0_IRQn = 52,
    EGPIO_PIN_1_IRQn = 53,
    EGPIO_PIN_2_IRQn = 54,
    EGPIO_PIN_3_IRQn = 55,
    EGPIO_PIN_4_IRQn = 56,
    EGPIO_PIN_5_IRQn = 57,
    EGPIO_PIN_6_IRQn = 58,
    EGPIO_PIN_7_IRQn = 59,
    QSPI_IRQn = 60,
    I2C1_IRQn = 61,
    MVP_IRQn = 62,
    MVP_WAKEUP_IRQn = 63,
    I2S0_IRQn = 64,
    PLL_CLOCK_IRQn = 69,
    TASS_P2P_IRQn = 74,
} IRQn_Type;

// Interrupt lines of the chip (0 .. 74); the vector table has 16 + this many entries.
#define SI91X_IRQ_COUNT 75u
#define SI91X_VECTOR_COUNT (16u + SI91X_IRQ_COUNT)
// Implemented priority bits: 64 levels, 0 the highest.
#define __NVIC_PRIO_BITS 6u

// ---------------------------------------------------------------------------------------------
// Register access.

uint32_t si91x_read32(uint32_t address);
void si91x_write32(uint32_t address, uint32_t value);
// Byte registers (the interrupt priorities).
uint8_t si91x_read8(uint32_t address);
void si91x_write8(uint32_t address, uint8_t value);
// The registers that hold an address of memory (the DMA's descriptor base, the vector table
// offset, the fault address registers) are as wide as a pointer of the build: 32 bits on the
// chip, 64 bits where the firmware runs on a 64-bit host.
uintptr_t si91x_read_address(uint32_t address);
void si91x_write_address(uint32_t address, uintptr_t value);

// The base address of a register block given as a pointer (M4CLK, MCPWM).
static inline uint32_t si91x_block_base(const void* block) {
    return (uint32_t)(uintptr_t)block;
}

// ---------------------------------------------------------------------------------------------
// Peripheral base addresses.

#define USART0_BASE 0x44000000u
#define UART1_BASE 0x44000100u
#define ULP_UART_BASE 0x44000200u
#define UDMA0_BASE 0x44030000u
#define HWRNG_BASE 0x45090000u
#define M4CLK_BASE 0x46000000u
#define GPIO_BASE 0x46130000u
#define QEI_BASE 0x47060000u
#define MCPWM_BASE 0x47070000u

// Register blocks addressed through a pointer by the vendor's drivers.
typedef struct M4CLK_Type M4CLK_Type;
typedef struct MCPWM_Type MCPWM_Type;
#define M4CLK ((M4CLK_Type*)(uintptr_t)M4CLK_BASE)
#define MCPWM ((MCPWM_Type*)(uintptr_t)MCPWM_BASE)

// ---------------------------------------------------------------------------------------------
// Clock block (M4CLK): the peripheral clock gates, the core clock selection, the PLLs, the QSPI
// flash clock and the UART clock selections. At reset every gate is off and the core runs from
// the 40 MHz reference clock.

// The three M4 clock-enable registers: writing a 1 to a set or clear register switches that gate
// on or off; reading a set register gives the gates that are on.
#define M4CLK_CLK_ENABLE_SET_REG1 0x00u
#define M4CLK_CLK_ENABLE_CLEAR_REG1 0x04u
#define M4CLK_CLK_ENABLE_SET_REG2 0x08u
#define M4CLK_CLK_ENABLE_CLEAR_REG2 0x0Cu
#define M4CLK_CLK_ENABLE_SET_REG3 0x10u
#define M4CLK_CLK_ENABLE_CLEAR_REG3 0x14u
// The ULP clock-enable register, read and written as a whole.
#define M4CLK_ULP_CLK_ENABLE_REG 0x18u
// Core clock: source in bits 0-1, divider in bits 4-9 (0: undivided).
#define M4CLK_SOC_CLK_SEL 0x1Cu
// Read only: switch acknowledgements (set while no switch is pending) and PLL presence.
#define M4CLK_CLK_STATUS 0x20u
// PLLs: enable, feedback multiplier and reference divider; frequency = reference x multiplier /
// divider. The SoC PLL locks only once the vendor's preparation writes have been made.
#define M4CLK_SOC_PLL_CTRL 0x24u
#define M4CLK_INTF_PLL_CTRL 0x34u
// QSPI flash clock: input, divider, swallow and odd-divider enables.
#define M4CLK_QSPI_CLK_CONFIG 0x38u
// Clock source of the UARTs; a switch is acknowledged in the status register.
#define M4CLK_USART0_CLK_SEL 0x3Cu
#define M4CLK_UART1_CLK_SEL 0x40u
#define M4CLK_ULP_UART_CLK_SEL 0x44u

#define M4CLK_SOC_CLK_SEL_SOURCE_MASK 0x3u
#define M4CLK_SOC_CLK_SEL_REFERENCE 0x0u
#define M4CLK_SOC_CLK_SEL_SOC_PLL 0x1u
#define M4CLK_SOC_CLK_SEL_DIVIDER_SHIFT 4u
#define M4CLK_SOC_CLK_SEL_DIVIDER_MASK 0x3F0u

#define M4CLK_PLL_ENABLE 0x80000000u
#define M4CLK_PLL_MULTIPLIER_MASK 0x0000FFFFu
#define M4CLK_PLL_DIVIDER_SHIFT 16u
#define M4CLK_PLL_DIVIDER_MASK 0x00FF0000u

#define M4CLK_STATUS_CORE_SWITCHED 0x001u
#define M4CLK_STATUS_QSPI_SWITCHED 0x002u
#define M4CLK_STATUS_INTF_PLL_PRESENT 0x008u
#define M4CLK_STATUS_I2S_PLL_PRESENT 0x010u
#define M4CLK_STATUS_SOC_PLL_PRESENT 0x020u
#define M4CLK_STATUS_MODEM_PLL_PRESENT 0x040u
#define M4CLK_STATUS_USART0_SWITCHED 0x100u
#define M4CLK_STATUS_UART1_SWITCHED 0x200u
#define M4CLK_STATUS_ULP_UART_SWITCHED 0x400u

#define M4CLK_QSPI_INPUT_MASK 0x007u
#define M4CLK_QSPI_INPUT_ULPREF 0u
#define M4CLK_QSPI_INPUT_INTF_PLL 1u
#define M4CLK_QSPI_INPUT_MODEM_PLL 2u
#define M4CLK_QSPI_INPUT_SOC_PLL 3u
#define M4CLK_QSPI_DIVIDER_SHIFT 3u
#define M4CLK_QSPI_DIVIDER_MASK 0x1F8u
#define M4CLK_QSPI_SWALLOW 0x200u
#define M4CLK_QSPI_ODD_DIVIDER 0x400u

// The UART clock source: the SoC clock.
#define M4CLK_UART_CLK_SEL_SOC 0x1u

// ---------------------------------------------------------------------------------------------
// Pins (GPIO): the pin table of the three domains, high-power pins (HP 0 to 75, those above 63
// internal routing pins), ultra-low-power pins (ULP 0 to 11) and always-on pins (UULP 0 to 3).
// One register per pin, slot or register number in each family.

#define GPIO_HP_PIN_CONFIG(pin) (0x0000u + 4u * (pin))
#define GPIO_ULP_PIN_CONFIG(pin) (0x0200u + 4u * (pin))
#define GPIO_HP_PAD_CONFIG(pin) (0x0400u + 4u * (pin))
#define GPIO_ULP_PAD_CONFIG(pin) (0x0600u + 4u * (pin))
// Read only: the level the logic sees (bit 0); 0 while the pad's receiver is off.
#define GPIO_HP_LEVEL(pin) (0x0800u + 4u * (pin))
#define GPIO_ULP_LEVEL(pin) (0x0A00u + 4u * (pin))
#define GPIO_UULP_LEVEL(pin) (0x0C00u + 4u * (pin))
#define GPIO_UULP_PIN_CONFIG(pin) (0x0E00u + 4u * (pin))
// The two pad-selection registers.
#define GPIO_PAD_SELECT(n) (0x1000u + 4u * (n))
// Routing of a ULP pin onto the HP side.
#define GPIO_ULP_ON_HP(pin) (0x1200u + 4u * (pin))
// Edge interrupts: eight slots per HP/ULP domain; status bit 0, write 1 to clear.
#define GPIO_HP_INT_CONFIG(slot) (0x1400u + 4u * (slot))
#define GPIO_HP_INT_STATUS(slot) (0x1600u + 4u * (slot))
#define GPIO_ULP_INT_CONFIG(slot) (0x1800u + 4u * (slot))
#define GPIO_ULP_INT_STATUS(slot) (0x1A00u + 4u * (slot))
// Always-on pin interrupts: enables (rise bit n, fall bit n + 8), mask (bit n set: masked) and
// status (bit n + 1 for pin n, bit 5 "not present"; write 1 to clear).
#define GPIO_UULP_INT_ENABLE 0x1C00u
#define GPIO_UULP_INT_MASK 0x1E00u
#define GPIO_UULP_INT_STATUS 0x2000u

#define GPIO_HP_PIN_COUNT 76u
#define GPIO_ULP_PIN_COUNT 12u
#define GPIO_UULP_PIN_COUNT 4u
#define GPIO_INT_SLOT_COUNT 8u

#define GPIO_PIN_FUNCTION_MASK 0x0Fu
#define GPIO_PIN_INPUT 0x10u  // direction: input (clear: output)
#define GPIO_PIN_OUT 0x20u    // output value

#define GPIO_PAD_REN 0x01u  // receiver enabled
#define GPIO_PAD_PULL_SHIFT 1u  // 0 none, 1 up, 2 down
#define GPIO_PAD_PULL_MASK 0x06u
#define GPIO_PAD_DRIVE_HIGH 0x08u  // high drive speed

#define GPIO_UULP_FUNCTION_MASK 0x07u
#define GPIO_UULP_INPUT_EN 0x08u  // input path on (the pin does not drive)
#define GPIO_UULP_OUT 0x10u  // output value
#define GPIO_UULP_BUFFER_EN 0x20u  // input buffer on

#define GPIO_ULP_ON_HP_MODE_MASK 0x07u
#define GPIO_ULP_ON_HP_ENABLE 0x08u

#define GPIO_INT_PIN_MASK 0x0Fu
#define GPIO_INT_PORT_SHIFT 4u
#define GPIO_INT_PORT_MASK 0x30u
#define GPIO_INT_RISE 0x100u
#define GPIO_INT_FALL 0x200u
#define GPIO_INT_MASKED 0x400u

#define GPIO_UULP_INT_STATUS_NOT_PRESENT 0x20u

// ---------------------------------------------------------------------------------------------
// UARTs (USART0, UART1, the ULP UART): 16-byte FIFOs in each direction, divisor latches with six
// fractional bits, automatic RTS/CTS flow control and DMA requests.

#define UART_RBR 0x00u  // read: receive buffer
#define UART_THR 0x00u  // write: transmit holding
#define UART_DLL 0x00u  // while LCR.DLAB: divisor low byte
#define UART_IER 0x04u
#define UART_DLH 0x04u  // while LCR.DLAB: divisor high byte
#define UART_IIR 0x08u  // read: interrupt identification
#define UART_FCR 0x08u  // write: FIFO control
#define UART_LCR 0x0Cu
#define UART_MCR 0x10u
#define UART_LSR 0x14u
#define UART_MSR 0x18u
#define UART_SCR 0x1Cu
#define UART_USR 0x7Cu
#define UART_TFL 0x80u
#define UART_RFL 0x84u
#define UART_DMASA 0xA8u  // write 1: acknowledge pending DMA requests
#define UART_DLF 0xC0u    // fractional divisor (6 bits)

#define UART_FIFO_DEPTH 16u

#define UART_IER_ERBFI 0x01u
#define UART_IER_ETBEI 0x02u
#define UART_IER_ELSI 0x04u

#define UART_IIR_ID_MASK 0x0Fu
#define UART_IIR_NONE 0x01u
#define UART_IIR_THRE 0x02u
#define UART_IIR_RDA 0x04u
#define UART_IIR_RLS 0x06u
#define UART_IIR_CTI 0x0Cu
#define UART_IIR_FIFOS_ENABLED 0xC0u

#define UART_FCR_FIFOE 0x01u
#define UART_FCR_RFIFOR 0x02u
#define UART_FCR_XFIFOR 0x04u
#define UART_FCR_DMAM 0x08u

#define UART_LCR_DLS_8 0x03u
#define UART_LCR_STOP 0x04u
#define UART_LCR_PEN 0x08u
#define UART_LCR_BC 0x40u
#define UART_LCR_DLAB 0x80u

#define UART_MCR_RTS 0x02u
#define UART_MCR_AFCE 0x20u

#define UART_LSR_DR 0x01u
#define UART_LSR_OE 0x02u
#define UART_LSR_PE 0x04u
#define UART_LSR_FE 0x08u
#define UART_LSR_BI 0x10u
#define UART_LSR_THRE 0x20u
#define UART_LSR_TEMT 0x40u
#define UART_LSR_RFE 0x80u

#define UART_MSR_CTS 0x10u

#define UART_USR_BUSY 0x01u
#define UART_USR_TFNF 0x02u
#define UART_USR_TFE 0x04u
#define UART_USR_RFNE 0x08u
#define UART_USR_RFF 0x10u

// ---------------------------------------------------------------------------------------------
// Micro DMA controller UDMA0: 32 channels with descriptors in memory (primary, then alternate),
// completion per channel in the done-status word and on UDMA0_IRQn. Channels 24 to 27 are wired
// to the UARTs (24 USART0 receive, 25 USART0 transmit, 26 UART1 receive, 27 UART1 transmit).

#define UDMA_CFG 0x004u            // bit 0: controller enable
#define UDMA_CTRL_BASE_PTR 0x008u  // descriptor table address (an address register)
#define UDMA_CHNL_SW_REQUEST 0x014u
#define UDMA_CHNL_REQ_MASK_SET 0x020u
#define UDMA_CHNL_REQ_MASK_CLR 0x024u
#define UDMA_CHNL_ENABLE_SET 0x028u
#define UDMA_CHNL_ENABLE_CLR 0x02Cu
#define UDMA_CHNL_PRI_ALT_SET 0x030u
#define UDMA_CHNL_PRI_ALT_CLR 0x034u
#define UDMA_ERR_CLR 0x04Cu  // read: channels in error; write 1: clear
// The chip's additions to the controller.
#define UDMA_DONE_STATUS 0x800u  // read: channels done; write 1: clear
#define UDMA_SKIP_DESC_FETCH 0x804u
#define UDMA_SINGLE_REQ_ENABLE 0x808u
#define UDMA_CHIP_REQ_MASK 0x810u  // per channel: set lets the peripheral's requests through

#define UDMA_CHANNEL_COUNT 32u
// A descriptor: source end address, destination end address, control word, a spare word. The
// addresses are as wide as a pointer of the build.
#define UDMA_DESCRIPTOR_SIZE (2u * sizeof(uintptr_t) + 8u)

// ---------------------------------------------------------------------------------------------
// Motor-control PWM: four channels; one register per channel in each family.

#define MCPWM_PERIOD(ch) (0x00u + 4u * (ch))  // counts per period (16 bits)
#define MCPWM_DUTY(ch) (0x10u + 4u * (ch))    // counts the high-side output is active (16 bits)
#define MCPWM_COUNTER(ch) (0x20u + 4u * (ch))  // initial counter value
#define MCPWM_POLARITY 0x30u                   // bit 0 low-side outputs, bit 1 high-side outputs active high
#define MCPWM_OUTPUT_MODE(ch) (0x40u + 4u * (ch))      // 0 independent, 1 complementary
#define MCPWM_BASE_TIMER_MODE(ch) (0x50u + 4u * (ch))  // 0 free running
#define MCPWM_TIME_BASE(ch) (0x60u + 4u * (ch))        // 1 takes the time base of channel 0
#define MCPWM_PERIOD_CONTROL(ch) (0x70u + 4u * (ch))   // post-scaler bits 0-3, pre-scaler bits 4-7
#define MCPWM_COUNTER_RESET(ch) (0x80u + 4u * (ch))    // 1 holds the counter in reset
#define MCPWM_RUN(ch) (0x90u + 4u * (ch))              // 1 runs the channel

#define MCPWM_CHANNEL_COUNT 4u
#define MCPWM_POLARITY_LOW_SIDE 0x1u
#define MCPWM_POLARITY_HIGH_SIDE 0x2u

// ---------------------------------------------------------------------------------------------
// Quadrature decoder: a position counter moved by the encoder's steps, velocity windows and
// the decoder's interrupt causes on QEI_IRQn.

#define QEI_CONTROL 0x00u  // encoding mode in bits 0-1
#define QEI_CLOCK_FREQUENCY 0x04u
#define QEI_DELTA_TIME 0x08u
#define QEI_POSITION_MATCH 0x0Cu
#define QEI_VELOCITY_COMPARE 0x10u
#define QEI_POSITION 0x14u
#define QEI_VELOCITY 0x18u    // read only
#define QEI_INT_STATUS 0x1Cu  // read only
#define QEI_INT_ACK 0x20u     // write 1: clear a cause
#define QEI_INT_MASK 0x24u    // write 1: mask a cause; read: the masked causes
#define QEI_INT_UNMASK 0x28u  // write 1: unmask a cause
#define QEI_VELOCITY_CONTROL 0x2Cu  // bit 0: velocity counter running

#define QEI_INT_POSITION_RESET 0x01u
#define QEI_INT_INDEX_MATCH 0x02u
#define QEI_INT_POSITION_ERROR 0x04u
#define QEI_INT_VELOCITY_LESS 0x08u
#define QEI_INT_POSITION_MATCH 0x10u
#define QEI_INT_VELOCITY_DONE 0x20u

// ---------------------------------------------------------------------------------------------
// Random number generator: switched on, each read of its data register gives a 32-bit word.

#define HWRNG_CONTROL 0x00u  // 0 switches the generator off
#define HWRNG_DATA 0x04u

#define HWRNG_CONTROL_TRUE_RANDOM 0x1u
#define HWRNG_CONTROL_PSEUDO_RANDOM 0x2u

// The processor core's own peripherals.
#include "core_cm4.h"
