/*
 * Drives three UARTs through one set of functions: a handle carries a port id, which selects a row
 * of constant hardware facts and a row of run-time state. Polled transfers move single bytes
 * through the FIFO registers, with a cycle-counter deadline on sending. Block transfers give the
 * buffer to a DMA channel, whose completion handler finds the port's callback through the handle.
 * vesk_hal_serial_init comes first, since it turns on the clocks that register access depends on;
 * vesk_hal_serial_dma_init comes before the first block, since it connects completion to the
 * callbacks.
 */
#include "targets/vesk_hal/vesk_hal_serial.h"

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_dma.h"
#include "targets/vesk_hal/vesk_hal_resources.h"
#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"

// Indexed by VeskHalSerialId, so the rows must keep the enum's order, and the pins the order Tx,
// Rx, Rts, Cts. The receive channel stands before the transmit channel: for reception the UART is
// the source of the transfer, for transmission the destination.
const VeskHalSerialResources vesk_hal_serial_resources[VeskHalSerialIdMax] = {
    {USART0_BASE,
     {&gpio_usart0_tx, &gpio_usart0_rx, &gpio_usart0_rts, &gpio_usart0_cts},
     VeskHalDmaChannelSrcUsart0,
     VeskHalDmaChannelDstUsart0,
     USART0_IRQn},
    {UART1_BASE, {&gpio_uart1_tx, &gpio_uart1_rx, NULL, NULL}, VeskHalDmaChannelSrcUart1, VeskHalDmaChannelDstUart1,
     UART1_IRQn},
    {ULP_UART_BASE, {&gpio_ulp_uart_tx, &gpio_ulp_uart_rx, NULL, NULL}, VESK_HAL_SERIAL_DMA_NONE,
     VESK_HAL_SERIAL_DMA_NONE, ULPSS_UART_IRQn},
};

// Starts zeroed, so every port begins free and without callbacks. A non-null handle marks a port
// as taken; deinit clears only that field, so registered callbacks stay with the port.
VeskHalSerial vesk_hal_serial[VeskHalSerialIdMax];

#define VESK_HAL_SERIAL_LCR_8N1 UART_LCR_DLS_8
#define VESK_HAL_SERIAL_ULP_ROUTING_MODE 3u

static uint32_t vesk_hal_serial_base(const VeskHalSerialHandle* handle) {
    vesk_check(handle);
    // VeskHalSerialIdMax is a legal value of the id type but has no row, so the id is checked
    // before it indexes the table.
    vesk_check(handle->id < VeskHalSerialIdMax);
    return vesk_hal_serial_resources[handle->id].periph;
}

static uint32_t vesk_hal_serial_read(const VeskHalSerialHandle* handle, uint32_t offset) {
    return si91x_read32(vesk_hal_serial_base(handle) + offset);
}

static void vesk_hal_serial_write(const VeskHalSerialHandle* handle, uint32_t offset, uint32_t value) {
    si91x_write32(vesk_hal_serial_base(handle) + offset, value);
}

// A deadline of `timeout_ms` on the cycle counter, as a running sum of the counter's steps so
// that any time-out fits (the counter itself wraps after 23.8 s).
typedef struct {
    bool forever;
    uint32_t last;
    uint64_t elapsed;
    uint64_t limit;
} VeskHalSerialDeadline;

static VeskHalSerialDeadline vesk_hal_serial_deadline(uint32_t timeout_ms) {
    VeskHalSerialDeadline deadline;
    deadline.forever = timeout_ms == VeskWaitForever;
    deadline.last = vesk_hal_cpu_get_cycle_count();
    deadline.elapsed = 0;
    // The product is formed in 64 bits: at 180 cycles per microsecond, 100 ms gives 18,000,000
    // cycles, but anything from 23,861 ms up would overflow 32 bits. For VeskWaitForever the limit
    // is computed but not used.
    deadline.limit = (uint64_t)timeout_ms * 1000u * vesk_hal_cpu_get_cycles_per_us();
    return deadline;
}

static bool vesk_hal_serial_deadline_passed(VeskHalSerialDeadline* deadline) {
    if(deadline->forever) return false;
    uint32_t now = vesk_hal_cpu_get_cycle_count();
    // Unsigned subtraction stays right across a counter wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
    // This holds while two polls are less than one full wrap apart. With a time-out of 0 the limit
    // is 0, so the first poll already reports the deadline as passed.
    deadline->elapsed += now - deadline->last;
    deadline->last = now;
    return deadline->elapsed >= deadline->limit;
}

// The port's clock source is the SoC clock; the switch is acknowledged in the clock status.
static void vesk_hal_serial_select_clock(uint32_t select, uint32_t switched) {
    si91x_write32(M4CLK_BASE + select, M4CLK_UART_CLK_SEL_SOC);
    // There is no time-out here: control returns only after the status bit passed in `switched` is
    // set, so the baud rate is programmed on the new clock.
    while(!(si91x_read32(M4CLK_BASE + M4CLK_CLK_STATUS) & switched)) {
    }
}

// The receive pins get a pull-up because an idle UART line is high: an unconnected input then does
// not look like a start bit. RTS and CTS are left to vesk_hal_serial_set_hw_flow_control.
static void vesk_hal_serial_init_pins(VeskHalSerialId id) {
    const VeskHalSerialResources* r = &vesk_hal_serial_resources[id];
    const GpioPin* rx = r->gpio[VeskHalSerialPinRx];
    const GpioPin* tx = r->gpio[VeskHalSerialPinTx];
    switch(id) {
    case VeskHalSerialIdUsart0:
        vesk_hal_gpio_init_ex(rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_RX);
        vesk_hal_gpio_init_ex(tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn2USART0_TX);
        break;
    case VeskHalSerialIdUart1:
        vesk_hal_gpio_init_ex(rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn6UART1_RX);
        vesk_hal_gpio_init_ex(tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn6);
        // This port's outer pins are ULP pins, so the two internal HP pins that route its signals
        // have to be configured as well.
        vesk_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn6);
        vesk_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn9UART1_TX);
        break;
    case VeskHalSerialIdUlpuart:
        vesk_hal_gpio_init_ex(rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn9);
        vesk_hal_gpio_init_ex(tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn9);
        vesk_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, VESK_HAL_SERIAL_ULP_ROUTING_MODE);
        vesk_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, VESK_HAL_SERIAL_ULP_ROUTING_MODE);
        break;
    default: vesk_crash("Invalid serial id");
    }
}

// Has to run before any access to the port's UART registers. The two HP ports wait for their clock
// switch to be acknowledged; the ULP port only writes its selection.
static void vesk_hal_serial_power_on(VeskHalSerialId id) {
    switch(id) {
    case VeskHalSerialIdUsart0:
        vesk_hal_bus_enable(VeskHalBusUSART1_PCLK);
        vesk_hal_bus_enable(VeskHalBusUSART1_SCLK);
        vesk_hal_serial_select_clock(M4CLK_USART0_CLK_SEL, M4CLK_STATUS_USART0_SWITCHED);
        break;
    case VeskHalSerialIdUart1:
        vesk_hal_bus_enable(VeskHalBusUSART2_PCLK);
        vesk_hal_bus_enable(VeskHalBusUSART2_SCLK);
        vesk_hal_serial_select_clock(M4CLK_UART1_CLK_SEL, M4CLK_STATUS_UART1_SWITCHED);
        break;
    case VeskHalSerialIdUlpuart:
        vesk_hal_bus_enable(VeskHalBusUlpPCLK_UART);
        vesk_hal_bus_enable(VeskHalBusUlpSCLK_UART);
        vesk_hal_bus_enable(VeskHalBusULPSS_CLK);
        si91x_write32(M4CLK_BASE + M4CLK_ULP_UART_CLK_SEL, M4CLK_UART_CLK_SEL_SOC);
        break;
    default: vesk_crash("Invalid serial id");
    }
}

void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud) {
    vesk_check(handle);
    VeskHalSerialId id = handle->id;
    if(id >= VeskHalSerialIdMax) vesk_crash("Invalid serial id");
    // A second init of the same port stops here, even with the same handle, until
    // vesk_hal_serial_deinit has released it.
    vesk_check(vesk_hal_serial[id].handle == NULL);
    vesk_hal_serial[id].handle = handle;
    vesk_hal_serial_power_on(id);
    vesk_hal_serial_init_pins(id);
    vesk_hal_serial_set_baud_rate(handle, baud);
    // The FIFOs are enabled before the final clear, because the clear reads back whether they are
    // on and keeps that state while it resets them.
    vesk_hal_serial_enable_fifo(handle);
    vesk_hal_serial_set_hw_flow_control(handle, VeskHalSerialHwFlowControlNone);
    vesk_hal_serial_clear(handle, VeskHalSerialDirectionTxRx);
}

void vesk_hal_serial_deinit(VeskHalSerialHandle* handle) {
    vesk_check(handle);
    VeskHalSerialId id = handle->id;
    if(id >= VeskHalSerialIdMax) vesk_crash("Invalid serial id");
    // Done while the clocks still run, since it writes a UART register.
    vesk_hal_serial_disable_fifo(handle);
    switch(id) {
    case VeskHalSerialIdUsart0:
        vesk_hal_bus_disable(VeskHalBusUSART1_PCLK);
        vesk_hal_bus_disable(VeskHalBusUSART1_SCLK);
        break;
    case VeskHalSerialIdUart1:
        vesk_hal_bus_disable(VeskHalBusUSART2_PCLK);
        vesk_hal_bus_disable(VeskHalBusUSART2_SCLK);
        break;
    // The id was checked above, so only the ULP port can arrive here.
    default:
        vesk_hal_bus_disable(VeskHalBusULPSS_CLK);
        vesk_hal_bus_disable(VeskHalBusUlpSCLK_UART);
        vesk_hal_bus_disable(VeskHalBusUlpPCLK_UART);
        break;
    }
    vesk_hal_serial[id].handle = NULL;
}

// The range is the same for each port; the handle is only checked for null.
bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud) {
    vesk_check(handle);
    return baud >= VESK_HAL_SERIAL_BAUD_MIN && baud <= VESK_HAL_SERIAL_BAUD_MAX;
}

void vesk_hal_serial_set_baud_rate(VeskHalSerialHandle* handle, uint32_t baud) {
    vesk_check(handle);
    // Guards the division below. The supported range is a separate question, answered by
    // vesk_hal_serial_is_baud_rate_supported.
    vesk_check(baud != 0);
    // Four times the clock over the rate: a divisor with six fractional bits.
    uint32_t divisor = (uint32_t)(4ull * SystemCoreClock / baud);
    // The UART samples 16 times per bit, so the true divisor is clock / (16 * baud), and 4 * clock
    // / baud is 64 times that. At 180 MHz and 115,200 baud the value is 6,250: integer part 97,
    // fraction 42, which is 97.65625 and hits the rate exactly. At 11,250,000 baud it is 64, a
    // divisor of exactly 1.
    uint32_t integer = divisor / 64u;
    // While DLAB is set, the divisor latches take the place of the data and interrupt enable
    // registers at the same offsets, so no byte may be sent or read until the last write clears
    // it. That write also sets the frame format.
    vesk_hal_serial_write(handle, UART_LCR, UART_LCR_DLAB);
    vesk_hal_serial_write(handle, UART_DLL, integer & 0xFFu);
    vesk_hal_serial_write(handle, UART_DLH, integer >> 8);
    vesk_hal_serial_write(handle, UART_DLF, divisor % 64u);
    vesk_hal_serial_write(handle, UART_LCR, VESK_HAL_SERIAL_LCR_8N1);
}

void vesk_hal_serial_set_hw_flow_control(VeskHalSerialHandle* handle, VeskHalSerialHwFlowControl mode) {
    vesk_check(handle);
    VeskHalSerialId id = handle->id;
    vesk_check(id < VeskHalSerialIdMax);
    vesk_check(mode <= VeskHalSerialHwFlowControlRtsCts);
    // Read, change and write back, so the other modem control bits survive. Switching flow control
    // off clears only the automatic mode and leaves the RTS bit as it was.
    uint32_t mcr = vesk_hal_serial_read(handle, UART_MCR);
    if(mode == VeskHalSerialHwFlowControlRtsCts)
        mcr |= UART_MCR_AFCE | UART_MCR_RTS;
    else
        mcr &= ~UART_MCR_AFCE;
    vesk_hal_serial_write(handle, UART_MCR, mcr);
    // The other ports have null RTS and CTS entries, so for them the change ends with the
    // register.
    if(id != VeskHalSerialIdUsart0) return;
    const GpioPin* cts = vesk_hal_serial_resources[id].gpio[VeskHalSerialPinCts];
    const GpioPin* rts = vesk_hal_serial_resources[id].gpio[VeskHalSerialPinRts];
    if(mode == VeskHalSerialHwFlowControlRtsCts) {
        vesk_hal_gpio_init_ex(cts, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn2USART0_CTS);
        vesk_hal_gpio_init_ex(rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn2USART0_RTS);
    } else {
        // Without flow control both pins become plain inputs: RTS is no longer driven, and CTS can
        // still be sampled with vesk_hal_serial_get_pin_state.
        vesk_hal_gpio_init_simple(cts, GpioModeInput);
        vesk_hal_gpio_init_simple(rts, GpioModeInput);
    }
}

// The callback belongs to the port, not to a transfer, and serves both DMA completion and the port
// interrupt. It is looked up when the event occurs, so a change also applies to a block already
// running.
void vesk_hal_serial_set_rx_callback(VeskHalSerialHandle* handle, VeskHalSerialRxCallback callback, void* context) {
    vesk_check(handle);
    vesk_check(handle->id < VeskHalSerialIdMax);
    VeskHalSerial* serial = &vesk_hal_serial[handle->id];
    serial->rx_callback = callback;
    serial->rx_callback_context = context;
}

void vesk_hal_serial_set_tx_callback(VeskHalSerialHandle* handle, VeskHalSerialTxCallback callback, void* context) {
    vesk_check(handle);
    vesk_check(handle->id < VeskHalSerialIdMax);
    VeskHalSerial* serial = &vesk_hal_serial[handle->id];
    serial->tx_callback = callback;
    serial->tx_callback_context = context;
}

size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    vesk_check(handle);
    vesk_check(buffer);
    vesk_check(size);
    // One deadline covers the whole buffer, not each byte.
    VeskHalSerialDeadline deadline = vesk_hal_serial_deadline(timeout_ms);
    for(size_t written = 0; written < size; written++) {
        while(!(vesk_hal_serial_read(handle, UART_USR) & UART_USR_TFNF)) {
            // Time is checked only while the FIFO is full. With a time-out of 0 and a FIFO that
            // fills after 16 of 20 bytes, the call returns 16. Bytes counted here have entered the
            // FIFO but may not have left the wire; vesk_hal_serial_tx_wait_complete waits for
            // that.
            if(vesk_hal_serial_deadline_passed(&deadline)) return written;
        }
        vesk_hal_serial_write(handle, UART_THR, buffer[written]);
    }
    return size;
}

bool vesk_hal_serial_tx_wait_complete(VeskHalSerialHandle* handle, uint32_t timeout_ms) {
    vesk_check(handle);
    VeskHalSerialDeadline deadline = vesk_hal_serial_deadline(timeout_ms);
    for(;;) {
        // TEMT needs both the FIFO and the shift register empty, so the last stop bit is not cut
        // off if the port is switched off next. The status is read before the deadline, so a
        // time-out of 0 still makes one test.
        if(vesk_hal_serial_read(handle, UART_LSR) & UART_LSR_TEMT) return true;
        if(vesk_hal_serial_deadline_passed(&deadline)) return false;
    }
}

bool vesk_hal_serial_rx_available(VeskHalSerialHandle* handle) {
    return vesk_hal_serial_read(handle, UART_USR) & UART_USR_RFNE;
}

// Does not wait: ask vesk_hal_serial_rx_available first. The read takes the byte out of the FIFO,
// so each byte can be fetched once.
uint8_t vesk_hal_serial_rx(VeskHalSerialHandle* handle) {
    return (uint8_t)vesk_hal_serial_read(handle, UART_RBR);
}

bool vesk_hal_serial_get_pin_state(VeskHalSerialHandle* handle, VeskHalSerialPin pin) {
    vesk_check(handle);
    vesk_check(handle->id < VeskHalSerialIdMax);
    vesk_check(pin < VeskHalSerialPinMax);
    const GpioPin* gpio = vesk_hal_serial_resources[handle->id].gpio[pin];
    // Asking for RTS or CTS on a port that has none finds a null entry and stops here.
    vesk_check(gpio);
    return vesk_hal_gpio_read(gpio);
}

// The FIFO control register cannot be read: the FIFO state comes from the identification register.
static uint32_t vesk_hal_serial_fifo_control(const VeskHalSerialHandle* handle) {
    // The whole mask has to be set, not just one of its bits.
    bool enabled = (vesk_hal_serial_read(handle, UART_IIR) & UART_IIR_FIFOS_ENABLED) ==
                   UART_IIR_FIFOS_ENABLED;
    // A write to the control register replaces all of it, so a reset bit written alone would also
    // turn the FIFOs off. Callers add their reset bit to this value.
    return enabled ? (UART_FCR_FIFOE | UART_FCR_DMAM) : 0u;
}

void vesk_hal_serial_clear(VeskHalSerialHandle* handle, VeskHalSerialDirection direction) {
    vesk_check(handle);
    // The direction is a bit mask: TxRx is 3 and takes both branches, None is 0 and takes neither.
    // Each branch returns only after the status register shows its FIFO empty.
    if(direction & VeskHalSerialDirectionTx) {
        vesk_hal_serial_write(handle, UART_FCR, vesk_hal_serial_fifo_control(handle) | UART_FCR_XFIFOR);
        while(!(vesk_hal_serial_read(handle, UART_USR) & UART_USR_TFE)) {
        }
    }
    if(direction & VeskHalSerialDirectionRx) {
        vesk_hal_serial_write(handle, UART_FCR, vesk_hal_serial_fifo_control(handle) | UART_FCR_RFIFOR);
        while(vesk_hal_serial_read(handle, UART_USR) & UART_USR_RFNE) {
        }
    }
}

void vesk_hal_serial_enable_fifo(VeskHalSerialHandle* handle) {
    vesk_hal_serial_write(handle, UART_FCR, UART_FCR_FIFOE | UART_FCR_DMAM);
    // Waits until the identification register shows the FIFOs on, since vesk_hal_serial_clear
    // relies on that register.
    while((vesk_hal_serial_read(handle, UART_IIR) & UART_IIR_FIFOS_ENABLED) != UART_IIR_FIFOS_ENABLED) {
    }
}

void vesk_hal_serial_disable_fifo(VeskHalSerialHandle* handle) {
    vesk_hal_serial_write(handle, UART_FCR, 0);
}

// ---------------------------------------------------------------------------------------------
// DMA

static void vesk_hal_serial_dma_tx_done(void* context) {
    VeskHalSerialHandle* handle = (VeskHalSerialHandle*)context;
    const VeskHalSerial* serial = &vesk_hal_serial[handle->id];
    if(serial->tx_callback) serial->tx_callback(handle, VeskHalSerialTxEventComplete, serial->tx_callback_context);
}

// Runs when a whole block has arrived, so 10 bytes received into a 64-byte block cause no call.
static void vesk_hal_serial_dma_rx_done(void* context) {
    VeskHalSerialHandle* handle = (VeskHalSerialHandle*)context;
    const VeskHalSerial* serial = &vesk_hal_serial[handle->id];
    if(serial->rx_callback) serial->rx_callback(handle, VeskHalSerialRxEventData, serial->rx_callback_context);
}

static const VeskHalSerialResources* vesk_hal_serial_dma_resources(const VeskHalSerialHandle* handle) {
    vesk_check(handle);
    vesk_check(handle->id < VeskHalSerialIdMax);
    const VeskHalSerialResources* r = &vesk_hal_serial_resources[handle->id];
    // Both channels are required even when only one is used, so every DMA function stops on the
    // ULP port.
    vesk_check(r->dma_rx_channel != VESK_HAL_SERIAL_DMA_NONE && r->dma_tx_channel != VESK_HAL_SERIAL_DMA_NONE);
    return r;
}

void vesk_hal_serial_dma_init(VeskHalSerialHandle* handle) {
    const VeskHalSerialResources* r = vesk_hal_serial_dma_resources(handle);
    // The critical section makes the acknowledge and both registrations one step. The handle
    // becomes the context of both handlers, so it has to outlive DMA use.
    VESK_CRITICAL_ENTER();
    vesk_hal_serial_write(handle, UART_DMASA, 1);
    vesk_hal_dma_set_callback(r->dma_tx_channel, vesk_hal_serial_dma_tx_done, handle);
    vesk_hal_dma_set_callback(r->dma_rx_channel, vesk_hal_serial_dma_rx_done, handle);
    VESK_CRITICAL_EXIT();
}

// This is also how to end a reception whose block never fills.
void vesk_hal_serial_dma_cancel_all_transactions(VeskHalSerialHandle* handle) {
    const VeskHalSerialResources* r = vesk_hal_serial_dma_resources(handle);
    vesk_hal_dma_stop_channel(r->dma_tx_channel);
    vesk_hal_dma_stop_channel(r->dma_rx_channel);
}

static void vesk_hal_serial_check_block(const void* buffer, size_t size) {
    vesk_check(buffer);
    vesk_check(size);
    // Longer data has to be split by the caller: 2,500 bytes go as 1,024, 1,024 and 452.
    vesk_check(size <= VESK_HAL_SERIAL_DMA_BLOCK_MAX);
}

void vesk_hal_serial_dma_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    const VeskHalSerialResources* r = vesk_hal_serial_dma_resources(handle);
    vesk_hal_serial_check_block(buffer, size);
    VeskHalDmaTransfer transfer;
    transfer.src_address = (VeskHalDmaAddress)buffer;
    transfer.dst_address = (VeskHalDmaAddress)(r->periph + UART_THR);
    transfer.count = (uint32_t)size;
    transfer.type = VeskHalDmaTransferTypeSimple;
    transfer.src_width = VeskHalDmaDataWidth8;
    // The source steps through memory while the destination stays on the transmit register. The
    // buffer is read after this function has returned, so it must stay valid and unchanged until
    // the completion event.
    transfer.src_increment = VeskHalDmaAddressIncrement8;
    transfer.dst_width = VeskHalDmaDataWidth8;
    transfer.dst_increment = VeskHalDmaAddressIncrementNone;
    vesk_hal_dma_init_channel(r->dma_tx_channel, &transfer);
}

void vesk_hal_serial_dma_rx_start(VeskHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    const VeskHalSerialResources* r = vesk_hal_serial_dma_resources(handle);
    vesk_hal_serial_check_block(buffer, size);
    VeskHalDmaTransfer transfer;
    transfer.src_address = (VeskHalDmaAddress)(r->periph + UART_RBR);
    transfer.dst_address = (VeskHalDmaAddress)buffer;
    transfer.count = (uint32_t)size;
    transfer.type = VeskHalDmaTransferTypeSimple;
    transfer.src_width = VeskHalDmaDataWidth8;
    // The mirror image of transmission: the receive register stays fixed and memory advances. The
    // DMA writes the buffer until completion or cancellation, so it must not be freed or reused
    // before then.
    transfer.src_increment = VeskHalDmaAddressIncrementNone;
    transfer.dst_width = VeskHalDmaDataWidth8;
    transfer.dst_increment = VeskHalDmaAddressIncrement8;
    vesk_hal_dma_init_channel(r->dma_rx_channel, &transfer);
}

// ---------------------------------------------------------------------------------------------
// Port interrupts

static void vesk_hal_serial_irq(VeskHalSerialId id) {
    VeskHalSerialHandle* handle = vesk_hal_serial[id].handle;
    uint32_t base = vesk_hal_serial_resources[id].periph;
    // Several causes can be pending at once, and the register names one at a time, so the loop
    // runs until none is left. A data or idle cause stays pending until the receive register is
    // read, which is the callback's task.
    for(;;) {
        uint32_t iir = si91x_read32(base + UART_IIR) & UART_IIR_ID_MASK;
        if(iir == UART_IIR_NONE) return;
        uint32_t event = 0;
        if(iir == UART_IIR_RDA) {
            event = VeskHalSerialRxEventData;
        } else if(iir == UART_IIR_CTI) {
            event = VeskHalSerialRxEventIdle;
        } else if(iir == UART_IIR_RLS) {
            // Reading the line status clears both the cause and its error bits, so it is read once
            // and kept. Errors can combine: overrun with a frame error gives 32 + 8 = 40, so
            // callbacks must test bits, not compare values.
            uint32_t lsr = si91x_read32(base + UART_LSR);
            if(lsr & UART_LSR_OE) event |= VeskHalSerialRxEventOverrunError;
            if(lsr & UART_LSR_FE) event |= VeskHalSerialRxEventFrameError;
            if(lsr & UART_LSR_BI) event |= VeskHalSerialRxEventBreak;
        } else {
            // Any other cause, such as transmitter empty, is unexpected in this driver and stops
            // the system.
            vesk_check(false);
        }
        const VeskHalSerial* serial = &vesk_hal_serial[id];
        if(serial->rx_callback) serial->rx_callback(handle, (VeskHalSerialRxEvent)event, serial->rx_callback_context);
    }
}

// An interrupt handler receives no argument, so each one supplies its port's id, from which the
// shared routine finds the handle and registers.
void IRQ038_Handler(void) {
    vesk_hal_serial_irq(VeskHalSerialIdUsart0);
}

void IRQ039_Handler(void) {
    vesk_hal_serial_irq(VeskHalSerialIdUart1);
}

void IRQ012_Handler(void) {
    vesk_hal_serial_irq(VeskHalSerialIdUlpuart);
}
