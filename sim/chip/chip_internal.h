// Internals shared by the virtual chip's peripheral models. Not part of the chip's interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim/kernel/host_kernel.h"

namespace chip {

// The chip lock, taken by every entry point. While it is held, only the non-preempting host-kernel
// calls are allowed (hk_alarm_at, hk_alarm_cancel, hk_kick, hk_external_*); interrupt lines and
// deferred work go through raise_irq and chip_defer and run when the outermost Guard ends.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Raises an interrupt line once the chip lock is released.
void raise_irq(int irqn);

// The simulated cycle count at entry. Called before taking the lock: on the CPU's thread it is a
// preemption point, as every register access is.
uint64_t enter();

// An alarm owned by a model: cancelled at power-on reset. A model's alarm callback must be
// idempotent (it catches the model up to the present and schedules what comes next), so a
// superseded or stale alarm that still fires does no harm.
struct Alarm {
    uint32_t id = 0;
    uint64_t at = 0;
};
// Makes sure an alarm fires at or before `at` (`now` is the present cycle count). While no kernel
// runs nothing is scheduled: the model looks again at its next register access or kick. An
// alarm that should have fired long ago belonged to an earlier run of the kernel and is replaced.
void alarm_schedule(Alarm& alarm, uint64_t at, uint64_t now, hk_alarm_fn fire, void* context);
// The model's alarm fired at `now`: forget it if it was due.
void alarm_fired(Alarm& alarm, uint64_t now);
void alarm_cancel(Alarm& alarm);

// Power-on reset of each model, with the lock held.
void clock_reset();
void systick_reset();
void nvic_reset();
void gpio_reset();
void dma_reset();
void uart_reset();
void pwm_reset();
void qei_reset();
void rng_reset();

// Cross-model calls, with the lock held.
uint32_t clock_core_hz_locked();
// The gates that are on: index 0 to 2 the M4 registers, 3 the ULP register.
uint32_t clock_gates_locked(int index);
// The pad level of HP pin `pin` as the logic sees it.
bool gpio_hp_level_locked(uint8_t pin);
// Whether HP pin `pin` drives its pad with multiplexer function `function` (a peripheral's output).
bool gpio_hp_drives_function_locked(uint8_t pin, uint32_t function);
// A pad of the HP domain changed level or configuration (the UART watches its CTS and RTS pads).
void uart_hp_pad_changed_locked(uint8_t pin, uint64_t now);
// UART side of a DMA channel: whether the port requests a transfer, and the data register.
bool uart_dma_rx_request_locked(int port);
bool uart_dma_tx_request_locked(int port);
uint8_t uart_dma_read_locked(int port);
void uart_dma_write_locked(int port, uint8_t byte);
// The port whose data register lies at `address`, or -1.
int uart_port_of_address(uintptr_t address);
// The DMA moves what the UARTs request (called by the UARTs whenever their FIFOs change).
void dma_service_locked();
// Block moves of an unpaced UART. The channel that serves the port's receiver (`receive`) or
// transmitter: running, its requests reaching the controller, between the port's data register
// and memory; or -1.
int dma_block_channel_locked(int port, bool receive);
uint32_t dma_block_remaining_locked(int channel);
// Receive: stores received characters as the channel's next elements; returns how many it took
// (fewer once the channel completes).
size_t dma_block_store_locked(int channel, const uint8_t* bytes, size_t count);
// Transmit: the characters of the channel's next elements (up to `max`), without moving them;
// then skip moves as many as the line took.
size_t dma_block_peek_locked(int channel, uint8_t* bytes, size_t max);
void dma_block_skip_locked(int channel, size_t count);
// Brings a UART up to `now` and lets it carry on (after a DMA register change, a CTS change).
void uart_update_locked(int port, uint64_t now);
// Drives USART0's CTS pad for the peer (true: low).
void gpio_drive_hp_locked(uint8_t pin, int level, uint64_t now);  // level -1 releases

}  // namespace chip
