// The UART model.
//
// Each port is an event simulation in simulated time: the transmitter and the receiver each have
// at most one character on the line, finishing at a known cycle count. Every entry point first
// brings the port up to the present (finishing characters in order, refilling and draining the
// FIFOs through the DMA), then acts, then schedules an alarm for the next character to finish.
// Catching up this way keeps the line rate exact even when alarms run late (real time).
#include "sim/chip/chip_uart.h"

#include <deque>

#include "sim/chip/chip_internal.h"
#include "si91x_device.h"

namespace {

constexpr uint64_t kNever = ~uint64_t(0);
constexpr uint8_t kUsart0CtsPad = 56;
constexpr uint8_t kUsart0RtsPad = 53;
constexpr uint32_t kUsart0RtsFunction = 2;

// Why a line carries no character: its time is counted under the reason the port last found.
enum class Quiet { Empty, Held };

struct Line {
    bool busy = false;
    uint8_t byte = 0;        // receiver: the character on the line
    uint64_t done_at = 0;    // when the character on the line is finished
    uint64_t free_at = 0;    // when the line is free for the next character
    uint64_t remainder = 0;  // fraction of a cycle carried from character to character
    // Where the line's time went since reset (ChipUartLineStats).
    uint64_t busy_cycles = 0;
    uint64_t quiet_cycles[2] = {0, 0};
    uint64_t counted_to = 0;  // the line's time is counted up to here
    Quiet quiet = Quiet::Empty;
};

// The line starts a character at `start`, finished at `done`.
void count_character(Line& line, uint64_t start, uint64_t done) {
    if(start > line.counted_to) line.quiet_cycles[int(line.quiet)] += start - line.counted_to;
    line.busy_cycles += done - start;
    if(done > line.counted_to) line.counted_to = done;
}

// The port found the line unable to start a character at `t`, for `reason`.
void count_quiet(Line& line, uint64_t t, Quiet reason) {
    if(t > line.counted_to) {
        line.quiet_cycles[int(line.quiet)] += t - line.counted_to;
        line.counted_to = t;
    }
    line.quiet = reason;
}

struct Port {
    uint32_t ier = 0;
    uint32_t lcr = 0;
    uint32_t mcr = 0;
    uint32_t scr = 0;
    uint32_t dll = 0;
    uint32_t dlh = 0;
    uint32_t dlf = 0;
    uint32_t fcr = 0;           // FIFO enable, DMA mode and trigger bits as last written
    uint32_t line_errors = 0;   // LSR error bits, kept until LSR is read
    bool timeout = false;       // character time-out pending
    uint64_t timeout_at = 0;
    bool irq_asserted = false;
    std::deque<uint8_t> tx_fifo;
    std::deque<uint8_t> rx_fifo;
    Line tx;
    Line rx;
    chip::Alarm alarm;
    bool updating = false;
    bool again = false;
    bool dirty = false;  // the DMA moved characters while another port was being updated
    bool peer_silent = false;  // the peer had no character: not asked again until it kicks
    uint64_t tx_count = 0;
    uint64_t rx_count = 0;
    uint64_t overruns = 0;
};

Port ports[ChipUartCount];
// The connections outside the chip: kept across a power-on reset.
ChipUartPeer* peers[ChipUartCount];
struct TxObserver {
    ChipUartTxObserver fn;
    void* context;
};
TxObserver tx_observers[ChipUartCount];
bool paced[ChipUartCount] = {true, true, true};
// The data registers' bus addresses, where the DMA reaches them.
const uintptr_t kDataRegisters[ChipUartCount] = {USART0_BASE + UART_RBR, UART1_BASE + UART_RBR, ULP_UART_BASE + UART_RBR};

const int kIrq[ChipUartCount] = {38, 39, 12};

bool valid(ChipUartId port) {
    return port >= ChipUartUsart0 && port < ChipUartCount;
}

bool clocked(int port) {
    switch(port) {
    case ChipUartUsart0: return (chip::clock_gates_locked(0) & 0x3u) == 0x3u;
    case ChipUartUart1: return (chip::clock_gates_locked(0) & 0xCu) == 0xCu;
    case ChipUartUlp:
        return (chip::clock_gates_locked(0) & (1u << 31)) && (chip::clock_gates_locked(3) & 0x600u) == 0x600u;
    default: return false;
    }
}

uint32_t divisor(const Port& p) {
    return ((p.dlh << 8) | p.dll) * 64u + p.dlf;
}

bool fifo_enabled(const Port& p) {
    return p.fcr & CHIP_UART_FCR_FIFOE;
}

size_t depth(const Port& p) {
    return fifo_enabled(p) ? CHIP_UART_FIFO_DEPTH : 1u;
}

uint32_t frame_bits(const Port& p) {
    uint32_t data = 5u + (p.lcr & CHIP_UART_LCR_DLS_MASK);
    uint32_t parity = (p.lcr & CHIP_UART_LCR_PEN) ? 1u : 0u;
    uint32_t stop = (p.lcr & CHIP_UART_LCR_STOP) ? 2u : 1u;
    return 1u + data + parity + stop;
}

bool flow_control(const Port& p) {
    return p.mcr & CHIP_UART_MCR_AFCE;
}

// CTS as the transmitter sees it: asserted while USART0's pad is low. The other ports have no
// CTS pin, so nothing holds them.
bool cts_asserted(int port) {
    if(port != ChipUartUsart0) return true;
    return !chip::gpio_hp_level_locked(kUsart0CtsPad);
}

// RTS as the peer sees it. USART0's RTS reaches the line only through its pad, set to the UART's
// RTS function as an output, and the UART asserts it while MCR.RTS is set (under automatic flow
// control the full FIFO deasserts it, see try_start_rx). The other ports have no RTS pin, so
// nothing holds their peers back.
bool rts_asserted(int port) {
    if(port != ChipUartUsart0) return true;
    return (ports[port].mcr & CHIP_UART_MCR_RTS) &&
           chip::gpio_hp_drives_function_locked(kUsart0RtsPad, kUsart0RtsFunction);
}

bool receiver_on(int port) {
    const Port& p = ports[port];
    return clocked(port) && fifo_enabled(p) && divisor(p) != 0;
}

// The duration of the next character on a line, carrying the fraction of a cycle.
uint64_t char_cycles(int port, Line& line) {
    const Port& p = ports[port];
    if(!paced[port] || divisor(p) == 0) return 0;
    uint32_t clock = chip::clock_core_hz_locked();
    if(clock == 0) return 0;
    uint64_t numerator = uint64_t(frame_bits(p)) * HK_CPU_HZ * divisor(p) + line.remainder;
    uint64_t denominator = 4ull * clock;
    line.remainder = numerator % denominator;
    return numerator / denominator;
}

uint32_t rx_trigger(const Port& p) {
    static const uint32_t levels[4] = {1, 4, 8, 14};
    return fifo_enabled(p) ? levels[(p.fcr >> 6) & 3u] : 1u;
}

void try_start_tx(int port, uint64_t t) {
    Port& p = ports[port];
    if(p.tx.busy) return;
    if(p.tx_fifo.empty() || !clocked(port)) return count_quiet(p.tx, t, Quiet::Empty);
    if(flow_control(p) && !cts_asserted(port)) return count_quiet(p.tx, t, Quiet::Held);
    ChipUartPeer* peer = peers[port];
    if(peer && !peer->tx_ready()) return count_quiet(p.tx, t, Quiet::Held);
    uint64_t start = t > p.tx.free_at ? t : p.tx.free_at;
    p.tx.done_at = start + char_cycles(port, p.tx);
    p.tx.busy = true;
    count_character(p.tx, start, p.tx.done_at);
}

void try_start_rx(int port, uint64_t t) {
    Port& p = ports[port];
    ChipUartPeer* peer = peers[port];
    if(p.rx.busy) return;
    if(!peer) return count_quiet(p.rx, t, Quiet::Empty);
    if(!receiver_on(port)) return count_quiet(p.rx, t, Quiet::Held);
    // The other side holds back while RTS is deasserted, and under flow control while the FIFO
    // is full (the UART deasserts RTS then).
    if(!rts_asserted(port)) return count_quiet(p.rx, t, Quiet::Held);
    if(flow_control(p) && p.rx_fifo.size() >= depth(p)) return count_quiet(p.rx, t, Quiet::Held);
    if(p.peer_silent) return count_quiet(p.rx, t, Quiet::Empty);
    uint8_t byte = 0;
    if(!peer->rx_pull(&byte)) {
        p.peer_silent = true;
        return count_quiet(p.rx, t, Quiet::Empty);
    }
    uint64_t start = t > p.rx.free_at ? t : p.rx.free_at;
    p.rx.byte = byte;
    p.rx.done_at = start + char_cycles(port, p.rx);
    p.rx.busy = true;
    count_character(p.rx, start, p.rx.done_at);
}

void finish_tx(int port) {
    Port& p = ports[port];
    uint8_t byte = p.tx_fifo.front();
    p.tx_fifo.pop_front();
    p.tx.busy = false;
    p.tx.free_at = p.tx.done_at;
    p.tx_count++;
    if(peers[port]) peers[port]->on_tx(byte, p.tx.free_at);
    if(tx_observers[port].fn) tx_observers[port].fn(ChipUartId(port), byte, p.tx.free_at, tx_observers[port].context);
    chip::dma_service_locked();
    try_start_tx(port, p.tx.free_at);
    if(!p.tx.busy && peers[port]) peers[port]->on_tx_idle(p.tx.free_at);
}

void finish_rx(int port) {
    Port& p = ports[port];
    p.rx.busy = false;
    p.rx.free_at = p.rx.done_at;
    p.rx_count++;
    if(p.rx_fifo.size() < depth(p)) {
        p.rx_fifo.push_back(p.rx.byte);
    } else {
        p.line_errors |= CHIP_UART_LSR_OE;
        p.overruns++;
    }
    // Four character times of silence after the last character make a time-out.
    Line probe = p.rx;
    p.timeout_at = p.rx.free_at + 4 * char_cycles(port, probe);
    chip::dma_service_locked();
    try_start_rx(port, p.rx.free_at);
}

// The largest DMA block (the channel's ten-bit count).
constexpr size_t kBlockChars = 1024;

// Unpaced, a character takes no line time, so the DMA's block moves between the peer and memory
// at once; the result is the one character by character gives: the same characters in the same
// order, the same counts, the channel completing at the same character. The receive FIFO stays
// empty meanwhile (the DMA would take each character as it arrives).
bool move_rx_block(int port, uint64_t now) {
    Port& p = ports[port];
    ChipUartPeer* peer = peers[port];
    if(p.rx.busy || !p.rx_fifo.empty() || p.peer_silent || !peer || p.rx.free_at > now) return false;
    if(!(p.fcr & CHIP_UART_FCR_DMAM) || !receiver_on(port) || !rts_asserted(port)) return false;
    int channel = chip::dma_block_channel_locked(port, true);
    if(channel < 0) return false;
    uint8_t bytes[kBlockChars];
    size_t wanted = chip::dma_block_remaining_locked(channel);
    if(wanted > kBlockChars) wanted = kBlockChars;
    size_t got = peer->rx_pull_block(bytes, wanted);
    if(got < wanted) p.peer_silent = true;
    if(got == 0) return false;
    p.rx_count += got;
    p.rx.free_at = now;
    p.timeout_at = now;
    p.timeout = false;
    p.dirty = true;
    chip::dma_block_store_locked(channel, bytes, got);
    return true;
}

// The transmitter's side: what is in the FIFO goes first, then the channel's elements, as far as
// the peer takes them; then the DMA fills the FIFO again as it would have.
bool move_tx_block(int port, uint64_t now) {
    Port& p = ports[port];
    if(p.tx.busy || p.tx.free_at > now || !clocked(port) || !(p.fcr & CHIP_UART_FCR_DMAM)) return false;
    if(flow_control(p) && !cts_asserted(port)) return false;
    int channel = chip::dma_block_channel_locked(port, false);
    if(channel < 0) return false;
    uint8_t bytes[CHIP_UART_FIFO_DEPTH + kBlockChars];
    size_t queued = 0;
    for(uint8_t byte : p.tx_fifo) bytes[queued++] = byte;
    size_t count = queued + chip::dma_block_peek_locked(channel, bytes + queued, kBlockChars);
    if(count == 0) return false;
    ChipUartPeer* peer = peers[port];
    size_t sent = peer ? peer->tx_push_block(bytes, count, now) : count;
    if(sent == 0) return false;
    if(tx_observers[port].fn) {
        for(size_t i = 0; i < sent; i++) tx_observers[port].fn(ChipUartId(port), bytes[i], now, tx_observers[port].context);
    }
    p.tx_count += sent;
    p.tx.free_at = now;
    p.dirty = true;
    size_t from_fifo = sent < queued ? sent : queued;
    p.tx_fifo.erase(p.tx_fifo.begin(), p.tx_fifo.begin() + long(from_fifo));
    chip::dma_block_skip_locked(channel, sent - from_fifo);
    chip::dma_service_locked();
    try_start_tx(port, now);
    if(!p.tx.busy && peer) peer->on_tx_idle(now);
    return true;
}

// Finishes, in order, every character whose time has come (unpaced, that is every character
// both sides can take now).
void advance(int port, uint64_t now) {
    Port& p = ports[port];
    chip::dma_service_locked();
    for(;;) {
        if(!paced[port]) {
            move_tx_block(port, now);
            move_rx_block(port, now);
        }
        try_start_tx(port, now);
        try_start_rx(port, now);
        uint64_t next_tx = p.tx.busy ? p.tx.done_at : kNever;
        uint64_t next_rx = p.rx.busy ? p.rx.done_at : kNever;
        uint64_t t = next_tx < next_rx ? next_tx : next_rx;
        if(t == kNever || t > now) break;
        if(next_tx <= next_rx)
            finish_tx(port);
        else
            finish_rx(port);
    }
    if(!p.rx_fifo.empty() && !p.timeout && now >= p.timeout_at) p.timeout = true;
}

uint32_t interrupt_id(int port) {
    const Port& p = ports[port];
    if((p.ier & CHIP_UART_IER_ELSI) && (p.line_errors & (CHIP_UART_LSR_OE | CHIP_UART_LSR_PE | CHIP_UART_LSR_FE | CHIP_UART_LSR_BI)))
        return CHIP_UART_IIR_RLS;
    if((p.ier & CHIP_UART_IER_ERBFI) && p.rx_fifo.size() >= rx_trigger(p)) return CHIP_UART_IIR_RDA;
    if((p.ier & CHIP_UART_IER_ERBFI) && p.timeout && !p.rx_fifo.empty()) return CHIP_UART_IIR_CTI;
    if((p.ier & CHIP_UART_IER_ETBEI) && p.tx_fifo.empty()) return CHIP_UART_IIR_THRE;
    return CHIP_UART_IIR_NONE;
}

void port_alarm(void* context);

void schedule(int port, uint64_t now) {
    Port& p = ports[port];
    uint64_t next = kNever;
    if(p.tx.busy) next = p.tx.done_at;
    if(p.rx.busy && p.rx.done_at < next) next = p.rx.done_at;
    if((p.ier & CHIP_UART_IER_ERBFI) && !p.rx_fifo.empty() && !p.timeout && p.timeout_at < next) next = p.timeout_at;
    if(next != kNever) chip::alarm_schedule(p.alarm, next, now, port_alarm, reinterpret_cast<void*>(intptr_t(port)));
}

void update(int port, uint64_t now) {
    Port& p = ports[port];
    if(p.updating) {
        p.again = true;
        return;
    }
    p.updating = true;
    do {
        p.again = false;
        p.dirty = false;
        advance(port, now);
    } while(p.again || p.dirty);
    bool pending = interrupt_id(port) != CHIP_UART_IIR_NONE;
    if(pending && !p.irq_asserted) chip::raise_irq(kIrq[port]);
    p.irq_asserted = pending;
    schedule(port, now);
    p.updating = false;
    // The DMA may have served another port on the way.
    for(int other = 0; other < ChipUartCount; other++)
        if(other != port && ports[other].dirty && !ports[other].updating) update(other, now);
}

void port_alarm(void* context) {
    int port = int(reinterpret_cast<intptr_t>(context));
    uint64_t now = hk_cycles();
    chip::Guard guard;
    chip::alarm_fired(ports[port].alarm, now);
    update(port, now);
}

void write_fcr(Port& p, uint32_t value) {
    bool was_enabled = fifo_enabled(p);
    p.fcr = value & ~(CHIP_UART_FCR_RFIFOR | CHIP_UART_FCR_XFIFOR);
    // Switching the FIFOs on or off empties them, as does a reset bit.
    bool changed = was_enabled != fifo_enabled(p);
    if(changed || (value & CHIP_UART_FCR_RFIFOR)) {
        p.rx_fifo.clear();
        p.timeout = false;
    }
    if(changed || (value & CHIP_UART_FCR_XFIFOR)) {
        p.tx_fifo.clear();
        p.tx.busy = false;
    }
}

uint8_t pop_rx(Port& p) {
    if(p.rx_fifo.empty()) return 0;
    uint8_t byte = p.rx_fifo.front();
    p.rx_fifo.pop_front();
    p.timeout = false;
    return byte;
}

uint32_t read_locked(int port, ChipUartReg reg) {
    Port& p = ports[port];
    bool dlab = p.lcr & CHIP_UART_LCR_DLAB;
    switch(reg) {
    case ChipUartRegRbrThrDll: return dlab ? p.dll : pop_rx(p);
    case ChipUartRegIerDlh: return dlab ? p.dlh : p.ier;
    case ChipUartRegIirFcr: return interrupt_id(port) | (fifo_enabled(p) ? CHIP_UART_IIR_FIFOS_ENABLED : 0u);
    case ChipUartRegLcr: return p.lcr;
    case ChipUartRegMcr: return p.mcr;
    case ChipUartRegLsr: {
        uint32_t lsr = p.line_errors;
        if(!p.rx_fifo.empty()) lsr |= CHIP_UART_LSR_DR;
        if(p.tx_fifo.empty()) lsr |= CHIP_UART_LSR_THRE | CHIP_UART_LSR_TEMT;
        if(p.line_errors) lsr |= CHIP_UART_LSR_RFE;
        p.line_errors = 0;
        return lsr;
    }
    case ChipUartRegMsr: return (port == ChipUartUsart0 && cts_asserted(port)) ? CHIP_UART_MSR_CTS : 0u;
    case ChipUartRegScr: return p.scr;
    case ChipUartRegUsr: {
        uint32_t usr = 0;
        if(p.tx.busy || p.rx.busy || !p.tx_fifo.empty()) usr |= CHIP_UART_USR_BUSY;
        if(p.tx_fifo.size() < depth(p)) usr |= CHIP_UART_USR_TFNF;
        if(p.tx_fifo.empty()) usr |= CHIP_UART_USR_TFE;
        if(!p.rx_fifo.empty()) usr |= CHIP_UART_USR_RFNE;
        if(p.rx_fifo.size() >= depth(p)) usr |= CHIP_UART_USR_RFF;
        return usr;
    }
    case ChipUartRegTfl: return uint32_t(p.tx_fifo.size());
    case ChipUartRegRfl: return uint32_t(p.rx_fifo.size());
    case ChipUartRegDlf: return p.dlf;
    case ChipUartRegDmasa:
    case ChipUartRegCount: break;
    }
    return 0;
}

void write_locked(int port, ChipUartReg reg, uint32_t value) {
    Port& p = ports[port];
    bool dlab = p.lcr & CHIP_UART_LCR_DLAB;
    switch(reg) {
    case ChipUartRegRbrThrDll:
        if(dlab)
            p.dll = value & 0xFFu;
        else if(clocked(port) && p.tx_fifo.size() < depth(p))
            p.tx_fifo.push_back(uint8_t(value));
        break;
    case ChipUartRegIerDlh:
        if(dlab)
            p.dlh = value & 0xFFu;
        else
            p.ier = value & 0x8Fu;
        break;
    case ChipUartRegIirFcr: write_fcr(p, value); break;
    case ChipUartRegLcr: p.lcr = value & 0xFFu; break;
    case ChipUartRegMcr: p.mcr = value & 0x7Fu; break;
    case ChipUartRegScr: p.scr = value & 0xFFu; break;
    case ChipUartRegDlf: p.dlf = value & 0x3Fu; break;
    case ChipUartRegLsr:
    case ChipUartRegMsr:
    case ChipUartRegUsr:
    case ChipUartRegTfl:
    case ChipUartRegRfl:
    case ChipUartRegDmasa:
    case ChipUartRegCount: break;
    }
}

}  // namespace

size_t ChipUartPeer::rx_pull_block(uint8_t* bytes, size_t max) {
    size_t n = 0;
    while(n < max && rx_pull(&bytes[n])) n++;
    return n;
}

size_t ChipUartPeer::tx_push_block(const uint8_t* bytes, size_t count, uint64_t cycles) {
    size_t n = 0;
    for(; n < count && tx_ready(); n++) on_tx(bytes[n], cycles);
    return n;
}

namespace chip {

void uart_reset() {
    for(Port& p : ports) {
        chip::alarm_cancel(p.alarm);
        p = Port{};
    }
}

void uart_hp_pad_changed_locked(uint8_t pin, uint64_t now) {
    if(pin == kUsart0CtsPad || pin == kUsart0RtsPad) update(ChipUartUsart0, now);
}

bool uart_dma_rx_request_locked(int port) {
    const Port& p = ports[port];
    return (p.fcr & CHIP_UART_FCR_DMAM) && !p.rx_fifo.empty();
}

bool uart_dma_tx_request_locked(int port) {
    const Port& p = ports[port];
    return (p.fcr & CHIP_UART_FCR_DMAM) && clocked(port) && p.tx_fifo.size() < depth(p);
}

uint8_t uart_dma_read_locked(int port) {
    ports[port].dirty = true;
    return pop_rx(ports[port]);
}

void uart_dma_write_locked(int port, uint8_t byte) {
    Port& p = ports[port];
    p.dirty = true;
    if(p.tx_fifo.size() < depth(p)) p.tx_fifo.push_back(byte);
}

int uart_port_of_address(uintptr_t address) {
    for(int port = 0; port < ChipUartCount; port++)
        if(address == kDataRegisters[port]) return port;
    return -1;
}

void uart_update_locked(int port, uint64_t now) {
    if(port >= 0 && port < ChipUartCount) update(port, now);
}

}  // namespace chip

uint32_t chip_uart_read(ChipUartId port, ChipUartReg reg) {
    uint64_t now = chip::enter();
    chip::Guard guard;
    if(!valid(port)) return 0;
    update(port, now);
    uint32_t value = read_locked(port, reg);
    update(port, now);
    return value;
}

void chip_uart_write(ChipUartId port, ChipUartReg reg, uint32_t value) {
    uint64_t now = chip::enter();
    chip::Guard guard;
    if(!valid(port)) return;
    update(port, now);
    write_locked(port, reg, value);
    update(port, now);
}

uintptr_t chip_uart_data_address(ChipUartId port) {
    if(!valid(port)) return 0;
    return kDataRegisters[port];
}

void chip_uart_attach_peer(ChipUartId port, ChipUartPeer* peer) {
    uint64_t now = hk_cycles();
    chip::Guard guard;
    if(!valid(port)) return;
    peers[port] = peer;
    ports[port].peer_silent = false;
    chip::alarm_schedule(ports[port].alarm, now, now, port_alarm, reinterpret_cast<void*>(intptr_t(port)));
}

ChipUartPeer* chip_uart_get_peer(ChipUartId port) {
    chip::Guard guard;
    return valid(port) ? peers[port] : nullptr;
}

void chip_uart_peer_kick(ChipUartId port) {
    uint64_t now = hk_cycles();
    chip::Guard guard;
    if(!valid(port)) return;
    ports[port].peer_silent = false;
    chip::alarm_schedule(ports[port].alarm, now, now, port_alarm, reinterpret_cast<void*>(intptr_t(port)));
}

void chip_uart_peer_set_present(ChipUartId port, bool present) {
    uint64_t now = hk_cycles();
    chip::Guard guard;
    if(port != ChipUartUsart0) return;
    chip::gpio_drive_hp_locked(kUsart0CtsPad, present ? 0 : -1, now);
}

void chip_uart_set_paced(ChipUartId port, bool on) {
    uint64_t now = hk_cycles();
    chip::Guard guard;
    if(!valid(port)) return;
    update(port, now);
    paced[port] = on;
}

bool chip_uart_is_paced(ChipUartId port) {
    chip::Guard guard;
    return valid(port) && paced[port];
}

double chip_uart_baud(ChipUartId port) {
    chip::Guard guard;
    if(!valid(port) || divisor(ports[port]) == 0) return 0;
    return 4.0 * chip::clock_core_hz_locked() / divisor(ports[port]);
}

uint64_t chip_uart_char_cycles(ChipUartId port) {
    chip::Guard guard;
    if(!valid(port)) return 0;
    Line probe;
    return char_cycles(port, probe);
}

bool chip_uart_flow_control_enabled(ChipUartId port) {
    chip::Guard guard;
    return valid(port) && flow_control(ports[port]);
}

size_t chip_uart_tx_fifo_level(ChipUartId port) {
    chip::Guard guard;
    return valid(port) ? ports[port].tx_fifo.size() : 0;
}

size_t chip_uart_rx_fifo_level(ChipUartId port) {
    chip::Guard guard;
    return valid(port) ? ports[port].rx_fifo.size() : 0;
}

uint64_t chip_uart_tx_count(ChipUartId port) {
    chip::Guard guard;
    return valid(port) ? ports[port].tx_count : 0;
}

uint64_t chip_uart_rx_count(ChipUartId port) {
    chip::Guard guard;
    return valid(port) ? ports[port].rx_count : 0;
}

uint64_t chip_uart_overrun_count(ChipUartId port) {
    chip::Guard guard;
    return valid(port) ? ports[port].overruns : 0;
}

namespace {

ChipUartLineTime line_time(const Line& line, uint64_t now) {
    ChipUartLineTime time;
    time.busy_cycles = line.busy_cycles;
    time.empty_cycles = line.quiet_cycles[int(Quiet::Empty)];
    time.held_cycles = line.quiet_cycles[int(Quiet::Held)];
    // The time since the last look belongs to the line's present state.
    if(!line.busy && now > line.counted_to) {
        (line.quiet == Quiet::Empty ? time.empty_cycles : time.held_cycles) += now - line.counted_to;
    }
    return time;
}

}  // namespace

ChipUartLineStats chip_uart_line_stats(ChipUartId port) {
    uint64_t now = hk_is_initialised() ? hk_cycles() : 0;
    chip::Guard guard;
    ChipUartLineStats stats;
    if(!valid(port)) return stats;
    update(port, now);
    stats.tx = line_time(ports[port].tx, now);
    stats.rx = line_time(ports[port].rx, now);
    return stats;
}

void chip_uart_set_tx_observer(ChipUartId port, ChipUartTxObserver observer, void* context) {
    chip::Guard guard;
    if(!valid(port)) return;
    tx_observers[port] = TxObserver{observer, context};
}
