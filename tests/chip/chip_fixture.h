// Brings the virtual chip to the state the board layer leaves it in, register by register, so
// that the models can be exercised without firmware.
#pragma once

#include <stdint.h>

#include "sim/chip/chip_uart.h"

namespace chip_test {

// Power-on reset, then the SoC PLL at 180 MHz as the core clock.
void clock_to_180mhz();
// USART0's RTS pad and the multiplexer function that routes the UART's RTS to it (an output).
constexpr uint32_t kUsart0RtsPad = 53;
constexpr uint32_t kUsart0RtsFunction = 2;

// Clocks on, divisor for `baud`, 8N1, FIFOs on in DMA mode, optionally automatic flow control
// (with RTS asserted); USART0's RTS pad routed to the UART.
void uart_setup(ChipUartId port, uint32_t baud, bool flow_control);
// Enables the DMA controller with a descriptor table and the request paths of the UART channels.
void dma_setup();
// Starts a byte-wide transfer on a UART channel (24 to 27) between `memory` and the UART.
void dma_uart_transfer(uint32_t channel, ChipUartId port, uint8_t* memory, uint32_t count, bool to_uart);

}  // namespace chip_test
