/*
 * Programs the chip's clock, UART, pad and DMA registers directly, so that tests can start from a
 * running port. The clock has to be set first, because the UART divisor is computed from the core
 * frequency at the moment of the call. A DMA transfer then needs both the port and the controller
 * set up. Transfers share one static descriptor table indexed by channel, so starting another on
 * the same channel overwrites its entry.
 */
#include "tests/chip/chip_fixture.h"

#include "sim/chip/chip.h"
#include "sim/chip/chip_clock.h"
#include "sim/chip/chip_dma.h"
#include "sim/chip/chip_gpio.h"

namespace chip_test {

namespace {
alignas(1024) ChipDmaDescriptor descriptors[64];
}

void clock_to_180mhz() {
    chip_power_on_reset();
    chip_clock_write(ChipClockRegSocPllPrep0, 1);
    chip_clock_write(ChipClockRegSocPllPrep1, 1);
    chip_clock_write(ChipClockRegSocPllPrep2, 1);
    // 40 MHz / 2 x 9.
    chip_clock_write(ChipClockRegSocPllCtrl, CHIP_CLOCK_PLL_ENABLE | (2u << CHIP_CLOCK_PLL_DIVIDER_SHIFT) | 9u);
    chip_clock_write(ChipClockRegM4SocClkSel, ChipClockSourceSocPll);
}

void uart_setup(ChipUartId port, uint32_t baud, bool flow_control) {
    if(port == ChipUartUsart0) chip_clock_write(ChipClockRegM4ClkEnableSet1, 0x3u);
    if(port == ChipUartUart1) chip_clock_write(ChipClockRegM4ClkEnableSet1, 0xCu);
    if(port == ChipUartUlp) {
        chip_clock_write(ChipClockRegM4ClkEnableSet1, 1u << 31);
        chip_clock_write(ChipClockRegUlpClkEnable, chip_clock_read(ChipClockRegUlpClkEnable) | 0x600u);
    }
    // The divisor for 16 samples per bit, counted in 64ths: the two latches take the whole part,
    // Dlf the remainder. At 180 MHz, 11,250,000 baud gives 64, so 1 and 0; 230,400 baud gives
    // 3125, so 48 and 53.
    uint32_t divisor = uint32_t(4ull * chip_clock_core_hz() / baud);
    chip_uart_write(port, ChipUartRegLcr, CHIP_UART_LCR_DLAB);
    chip_uart_write(port, ChipUartRegRbrThrDll, (divisor / 64) & 0xFF);
    chip_uart_write(port, ChipUartRegIerDlh, (divisor / 64) >> 8);
    chip_uart_write(port, ChipUartRegDlf, divisor % 64);
    chip_uart_write(port, ChipUartRegLcr, 3u);  // 8N1
    chip_uart_write(port, ChipUartRegIirFcr, CHIP_UART_FCR_FIFOE | CHIP_UART_FCR_DMAM);
    chip_uart_write(port, ChipUartRegMcr, flow_control ? (CHIP_UART_MCR_AFCE | CHIP_UART_MCR_RTS) : 0u);
    // USART0's RTS reaches the other side through its pad, as the board routes it.
    if(port == ChipUartUsart0) chip_gpio_write(ChipGpioRegHpPin, kUsart0RtsPad, kUsart0RtsFunction);
}

void dma_setup() {
    chip_clock_write(ChipClockRegM4ClkEnableSet2, 1u << 6);
    chip_dma_write(ChipDmaRegCtrlBasePtr, reinterpret_cast<uintptr_t>(descriptors));
    chip_dma_write(ChipDmaRegCfg, 1);
    chip_dma_write(ChipDmaRegChnlReqEnable, 1);
}

void dma_uart_transfer(uint32_t channel, ChipUartId port, uint8_t* memory, uint32_t count, bool to_uart) {
    ChipDmaDescriptor& d = descriptors[channel];
    uintptr_t data = chip_uart_data_address(port);
    uintptr_t buffer = reinterpret_cast<uintptr_t>(memory);
    // Simple transfer, bytes; the memory side increments by one, the UART side stays put.
    uint32_t control = 1u | ((count - 1) << 4);
    if(to_uart) {
        control |= (0u << 26) | (3u << 30);
        // End pointers name the last byte, not one past it: 1024 bytes end at buffer + 1023.
        // `count` must be at least 1, as count - 1 wraps at zero.
        d.src_end = buffer + count - 1;
        d.dst_end = data;
    } else {
        control |= (3u << 26) | (0u << 30);
        d.src_end = data;
        d.dst_end = buffer + count - 1;
    }
    d.control = control;
    chip_dma_write(ChipDmaRegChipReqMask, chip_dma_read(ChipDmaRegChipReqMask) | (1u << channel));
    // Enabled last, once the descriptor is complete.
    chip_dma_write(ChipDmaRegChnlEnableSet, 1u << channel);
}

}  // namespace chip_test
