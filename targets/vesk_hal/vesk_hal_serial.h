// The serial port driver of the three UARTs: polled byte transfer, block transfer by DMA with
// completion callbacks, hardware flow control and pin sampling.
//
// Ports are reached through the handles that serial control owns (vesk_hal_serial_control.h).
// Every function requires a non-null handle; misuse (null buffers, zero sizes, DMA blocks above
// 1,024 bytes, initialising a port twice, an unknown port or pin) stops the system. Time-outs are
// the only failures reported to callers.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "targets/vesk_hal/vesk_hal_gpio.h"

typedef enum : uint8_t {
    VeskHalSerialIdUsart0 = 0,
    VeskHalSerialIdUart1 = 1,
    VeskHalSerialIdUlpuart = 2,
    VeskHalSerialIdMax = 3,  // in the logging configuration: no port carries the log
} VeskHalSerialId;

typedef enum {
    VeskHalSerialDirectionNone = 0,
    VeskHalSerialDirectionTx = 1,
    VeskHalSerialDirectionRx = 2,
    VeskHalSerialDirectionTxRx = 3,
} VeskHalSerialDirection;

typedef enum {
    VeskHalSerialPinTx = 0,
    VeskHalSerialPinRx = 1,
    VeskHalSerialPinRts = 2,
    VeskHalSerialPinCts = 3,
    VeskHalSerialPinMax = 4,
} VeskHalSerialPin;

typedef enum {
    VeskHalSerialHwFlowControlNone = 0,
    VeskHalSerialHwFlowControlRtsCts = 1,
} VeskHalSerialHwFlowControl;

typedef enum {
    VeskHalSerialRxEventData = 1,
    VeskHalSerialRxEventIdle = 2,
    VeskHalSerialRxEventBreak = 4,
    VeskHalSerialRxEventFrameError = 8,
    VeskHalSerialRxEventNoiseError = 16,
    VeskHalSerialRxEventOverrunError = 32,
} VeskHalSerialRxEvent;

typedef enum {
    VeskHalSerialTxEventComplete = 1,
} VeskHalSerialTxEvent;

typedef struct {
    VeskHalSerialId id;
    bool in_use;
} VeskHalSerialHandle;

// Both run in interrupt context (DMA completion or the port's interrupt): only signal from them.
typedef void (*VeskHalSerialRxCallback)(VeskHalSerialHandle* handle, VeskHalSerialRxEvent event, void* context);
typedef void (*VeskHalSerialTxCallback)(VeskHalSerialHandle* handle, VeskHalSerialTxEvent event, void* context);

// No DMA channel.
#define VESK_HAL_SERIAL_DMA_NONE 0xFFFFu
// Largest DMA block.
#define VESK_HAL_SERIAL_DMA_BLOCK_MAX 1024u
#define VESK_HAL_SERIAL_BAUD_MIN 9600u
#define VESK_HAL_SERIAL_BAUD_MAX 11250000u

typedef struct {
    uint32_t periph;  // the base address of the port's UART register block
    const GpioPin* gpio[VeskHalSerialPinMax];  // absent pins are null
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    int irqn;
} VeskHalSerialResources;

extern const VeskHalSerialResources vesk_hal_serial_resources[VeskHalSerialIdMax];

typedef struct {
    VeskHalSerialHandle* handle;  // the handle that initialised the port; null while not initialised
    VeskHalSerialRxCallback rx_callback;
    VeskHalSerialTxCallback tx_callback;
    void* rx_callback_context;
    void* tx_callback_context;
} VeskHalSerial;

extern VeskHalSerial vesk_hal_serial[VeskHalSerialIdMax];

// Powers and configures the port: clocks, pins, baud rate, FIFOs on, no flow control, both
// directions cleared. The port must not be initialised already.
void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud);
// FIFOs off, the port's clocks off, the port forgotten. An unknown id stops with "Invalid serial id".
void vesk_hal_serial_deinit(VeskHalSerialHandle* handle);

// 9,600 to 11,250,000 inclusive.
bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud);
// 8 data bits, no parity, one stop bit at `baud` from the core clock.
void vesk_hal_serial_set_baud_rate(VeskHalSerialHandle* handle, uint32_t baud);
void vesk_hal_serial_set_hw_flow_control(VeskHalSerialHandle* handle, VeskHalSerialHwFlowControl mode);

// A null callback disables the notification.
void vesk_hal_serial_set_rx_callback(VeskHalSerialHandle* handle, VeskHalSerialRxCallback callback, void* context);
void vesk_hal_serial_set_tx_callback(VeskHalSerialHandle* handle, VeskHalSerialTxCallback callback, void* context);

// Polled transmit. Returns the bytes written: all of them, or fewer when the finite `timeout_ms`
// ran out while the transmit FIFO had no room. VeskWaitForever waits without limit.
size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
// True once the transmitter is empty, false when `timeout_ms` ran out first.
bool vesk_hal_serial_tx_wait_complete(VeskHalSerialHandle* handle, uint32_t timeout_ms);
// Whether the receive FIFO holds a byte, and the next received byte.
bool vesk_hal_serial_rx_available(VeskHalSerialHandle* handle);
uint8_t vesk_hal_serial_rx(VeskHalSerialHandle* handle);

// The present logic level of one of the port's pins (which must exist on that port). The CTS
// input reads false (low) while the other side asserts its RTS.
bool vesk_hal_serial_get_pin_state(VeskHalSerialHandle* handle, VeskHalSerialPin pin);

// Empties the FIFOs of the given directions.
void vesk_hal_serial_clear(VeskHalSerialHandle* handle, VeskHalSerialDirection direction);
void vesk_hal_serial_enable_fifo(VeskHalSerialHandle* handle);
void vesk_hal_serial_disable_fifo(VeskHalSerialHandle* handle);

// Prepares DMA use: acknowledges pending requests and registers the completion handlers on the
// port's two channels.
void vesk_hal_serial_dma_init(VeskHalSerialHandle* handle);
// Stops both channels of the port.
void vesk_hal_serial_dma_cancel_all_transactions(VeskHalSerialHandle* handle);
// One block of 1 to 1,024 bytes; returns at once. Completion calls the tx callback with
// VeskHalSerialTxEventComplete, or the rx callback with VeskHalSerialRxEventData once the whole
// buffer is filled, from the DMA interrupt.
void vesk_hal_serial_dma_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void vesk_hal_serial_dma_rx_start(VeskHalSerialHandle* handle, uint8_t* buffer, size_t size);

// Port interrupts (nothing enables them: reception uses DMA only).
void IRQ038_Handler(void);
void IRQ039_Handler(void);
void IRQ012_Handler(void);
