// The three UARTs (USART0, UART1, the ULP UART): 16-byte FIFOs in each direction, divisor
// latches with six fractional bits, line control, automatic RTS/CTS flow control, DMA requests
// and the port interrupt, timed in simulated time.
//
// Timing: a character takes (start + data + parity + stop) bits at the baud rate given by the
// divisor and the core clock (10 bits at 11,250,000 baud = 160 cycles of the 180 MHz counter).
// A port is paced (the default) or unpaced: unpaced, characters move as soon as both sides can
// take them, taking no simulated time, and a running DMA block moves between the peer and memory
// in one step (the FIFO in between would empty as fast as it fills). The transmitter sends the head of its FIFO; a character
// reaches the peer when its stop bit is done. With automatic flow control the transmitter only
// starts a character while the CTS pad is low. The peer sends a character only while the port's
// RTS is asserted: with automatic flow control while MCR.RTS is set and the receive FIFO has
// room, so no character is lost; without it while MCR.RTS is set, and a character that finds the
// receive FIFO full is lost (overrun). A port whose receiver is off (unclocked, FIFOs off, no
// divisor) takes nothing either: the peer keeps its characters until the port is set up.
//
// Pins: the CTS input of USART0 is the pad HP 56 (chip_gpio): its level is what the flow control
// and the firmware's pin reads see. A peer's presence drives it low. USART0's RTS reaches the
// peer only through the pad HP 53 set to the UART's RTS function (2) as an output; as a plain
// pin, or before the board has configured it (after a reset), RTS reads deasserted. UART1 and
// the ULP UART have no RTS pin: their peers send whenever the receiver is on.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum {
    ChipUartUsart0 = 0,
    ChipUartUart1 = 1,
    ChipUartUlp = 2,
    ChipUartCount = 3,
} ChipUartId;

// Registers, by word offset in the block. Offsets 0 and 1 are the divisor latches while LCR.DLAB is set.
typedef enum {
    ChipUartRegRbrThrDll = 0,  // read: receive buffer; write: transmit holding; DLAB: divisor low byte
    ChipUartRegIerDlh = 1,     // interrupt enable; DLAB: divisor high byte
    ChipUartRegIirFcr = 2,     // read: interrupt identification; write: FIFO control
    ChipUartRegLcr = 3,
    ChipUartRegMcr = 4,
    ChipUartRegLsr = 5,
    ChipUartRegMsr = 6,
    ChipUartRegScr = 7,
    ChipUartRegUsr = 8,    // status
    ChipUartRegTfl = 9,    // transmit FIFO level
    ChipUartRegRfl = 10,   // receive FIFO level
    ChipUartRegDlf = 11,   // fractional divisor (6 bits)
    ChipUartRegDmasa = 12, // write 1: acknowledge pending DMA requests
    ChipUartRegCount = 13,
} ChipUartReg;

#define CHIP_UART_FIFO_DEPTH 16u

#define CHIP_UART_IER_ERBFI 0x01u  // received data available / character time-out
#define CHIP_UART_IER_ETBEI 0x02u  // transmit holding register empty
#define CHIP_UART_IER_ELSI 0x04u   // receiver line status

#define CHIP_UART_IIR_ID_MASK 0x0Fu
#define CHIP_UART_IIR_NONE 0x01u
#define CHIP_UART_IIR_THRE 0x02u
#define CHIP_UART_IIR_RDA 0x04u
#define CHIP_UART_IIR_RLS 0x06u
#define CHIP_UART_IIR_CTI 0x0Cu
#define CHIP_UART_IIR_FIFOS_ENABLED 0xC0u

#define CHIP_UART_FCR_FIFOE 0x01u
#define CHIP_UART_FCR_RFIFOR 0x02u
#define CHIP_UART_FCR_XFIFOR 0x04u
#define CHIP_UART_FCR_DMAM 0x08u

#define CHIP_UART_LCR_DLS_MASK 0x03u  // data bits - 5
#define CHIP_UART_LCR_STOP 0x04u      // two stop bits
#define CHIP_UART_LCR_PEN 0x08u       // parity
#define CHIP_UART_LCR_BC 0x40u        // break
#define CHIP_UART_LCR_DLAB 0x80u

#define CHIP_UART_MCR_RTS 0x02u
#define CHIP_UART_MCR_AFCE 0x20u  // automatic flow control

#define CHIP_UART_LSR_DR 0x01u
#define CHIP_UART_LSR_OE 0x02u
#define CHIP_UART_LSR_PE 0x04u
#define CHIP_UART_LSR_FE 0x08u
#define CHIP_UART_LSR_BI 0x10u
#define CHIP_UART_LSR_THRE 0x20u
#define CHIP_UART_LSR_TEMT 0x40u
#define CHIP_UART_LSR_RFE 0x80u

#define CHIP_UART_MSR_CTS 0x10u  // CTS asserted (pad low)

#define CHIP_UART_USR_BUSY 0x01u
#define CHIP_UART_USR_TFNF 0x02u
#define CHIP_UART_USR_TFE 0x04u
#define CHIP_UART_USR_RFNE 0x08u
#define CHIP_UART_USR_RFF 0x10u

// Register access by the board layer (a preemption point).
uint32_t chip_uart_read(ChipUartId port, ChipUartReg reg);
void chip_uart_write(ChipUartId port, ChipUartReg reg, uint32_t value);
// The bus address of the port's data register, which the DMA moves characters to and from.
uintptr_t chip_uart_data_address(ChipUartId port);

// ---------------------------------------------------------------------------------------------
// What is connected to a port's pins.
//
// A peer is the other end of the line: it takes the characters the chip transmits and offers
// the characters it sends. The chip calls the peer with the chip lock held, from whichever thread
// runs the chip at that moment (the CPU's thread in a register call or an alarm); a peer callback
// must be quick, must not call chip functions and may call only these host-kernel functions:
// hk_alarm_at, hk_alarm_cancel, hk_kick, hk_external_hold, hk_external_release. To do more it
// uses chip_defer (chip.h).
class ChipUartPeer {
public:
    virtual ~ChipUartPeer() = default;
    // Whether the peer can take a character now. False holds the transmitter (as a deasserted CTS
    // would) until the peer calls chip_uart_peer_kick.
    virtual bool tx_ready() = 0;
    // A character has arrived from the chip; its stop bit ended at simulated cycle `cycles`.
    virtual void on_tx(uint8_t byte, uint64_t cycles) = 0;
    // The peer's next character toward the chip, if it has one. Called when the chip's receiver
    // can take a character; the character then spends one character time on the line. A peer that
    // had nothing calls chip_uart_peer_kick when it has.
    virtual bool rx_pull(uint8_t* byte) = 0;
    // The transmitter has finished a character and has no next one on its way now (the DMA block
    // or the FIFO is empty, or it is held). A peer that gathers bursts ends one here.
    virtual void on_tx_idle(uint64_t cycles) { (void)cycles; }

    // Block forms, for an unpaced port whose DMA moves whole blocks at once: they have the effect
    // of the calls above made character by character (the defaults make those calls), so a peer
    // overrides them only to do it faster.
    // Up to `max` of the peer's next characters, as rx_pull would give them one by one; fewer
    // when it has no more.
    virtual size_t rx_pull_block(uint8_t* bytes, size_t max);
    // Offers `count` characters, each taken as tx_ready then on_tx would take it, all ending at
    // `cycles`; returns how many were taken (the first one refused holds the transmitter).
    virtual size_t tx_push_block(const uint8_t* bytes, size_t count, uint64_t cycles);
};

// Connects a peer to the port's pins (null disconnects). One peer per port; it stays across
// chip_power_on_reset. Without a peer, transmitted characters vanish and nothing is received.
void chip_uart_attach_peer(ChipUartId port, ChipUartPeer* peer);
ChipUartPeer* chip_uart_get_peer(ChipUartId port);
// The peer's state changed (it has characters to send, or it can take characters again): the
// chip looks again at the next preemption point. Any host thread; never with the chip lock held.
void chip_uart_peer_kick(ChipUartId port);
// The peer asserts (present) or releases its RTS: USART0's CTS pad is driven low, or let go
// (the pull-up then reads high). Ports without a CTS pin ignore it.
void chip_uart_peer_set_present(ChipUartId port, bool present);

// Paced at the line rate (default) or unpaced. Kept across chip_power_on_reset.
void chip_uart_set_paced(ChipUartId port, bool paced);
bool chip_uart_is_paced(ChipUartId port);

// ---------------------------------------------------------------------------------------------
// Observation, for tests and tools (any host thread).

// The baud rate the divisor and the core clock give now (0 while the divisor is 0).
double chip_uart_baud(ChipUartId port);
// Simulated cycles one character takes at the current settings (0 when unpaced or no divisor).
uint64_t chip_uart_char_cycles(ChipUartId port);
bool chip_uart_flow_control_enabled(ChipUartId port);
size_t chip_uart_tx_fifo_level(ChipUartId port);
size_t chip_uart_rx_fifo_level(ChipUartId port);
// Characters the port has transmitted to its line and received from it since reset.
uint64_t chip_uart_tx_count(ChipUartId port);
uint64_t chip_uart_rx_count(ChipUartId port);
// Characters lost to a full receive FIFO since reset.
uint64_t chip_uart_overrun_count(ChipUartId port);

// Where each line's simulated time went since reset: carrying characters, quiet with nothing to
// carry (transmit: the FIFO is empty, the firmware has nothing on its way; receive: the peer has
// nothing to send), or quiet while a character waits (transmit: CTS or the peer holds it back;
// receive: the port holds the peer back, by RTS, a full FIFO or a receiver that is off). The
// three add up to the time since reset. Paced lines only: unpaced characters take no time.
struct ChipUartLineTime {
    uint64_t busy_cycles = 0;
    uint64_t empty_cycles = 0;
    uint64_t held_cycles = 0;
};
struct ChipUartLineStats {
    ChipUartLineTime tx;
    ChipUartLineTime rx;
};
ChipUartLineStats chip_uart_line_stats(ChipUartId port);

// Sees every character the port transmits, as its stop bit ends at simulated cycle `cycles`,
// whether or not a peer is attached (the board-control endpoint taps the host link this way).
// Called with the chip lock held, like a peer: it must be quick and must not call chip
// functions. One observer per port; null removes it. Stays across chip_power_on_reset.
typedef void (*ChipUartTxObserver)(ChipUartId port, uint8_t byte, uint64_t cycles, void* context);
void chip_uart_set_tx_observer(ChipUartId port, ChipUartTxObserver observer, void* context);
