// The micro DMA controller model.
#include "sim/chip/chip_dma.h"

#include <string.h>

#include "sim/chip/chip_internal.h"
#include "sim/chip/chip_uart.h"

namespace {

// A working copy of the descriptor, decoded by start_channel(). While the channel runs, changes to
// the descriptor in memory have no effect on it, and progress is not written back before the end.
struct Channel {
    bool running;
    uint32_t type;
    // Address of the next element to read, not the end address that the descriptor gives.
    uintptr_t src;
    uintptr_t dst;
    uint32_t src_step;  // bytes added after each element (0: fixed address)
    uint32_t dst_step;
    uint32_t src_size;  // element bytes
    uint32_t dst_size;
    uint32_t remaining;
    // Kept so that finish() stops the descriptor the transfer started from, even if the table base
    // or the alternate bit has changed since.
    uintptr_t descriptor;
};

// The 32-bit channel words hold one bit per channel, bit n for channel n. A set bit in enabled is
// not enough for a channel to move: channel_live() also wants the controller on and the channel
// running.
struct Dma {
    uint32_t cfg;
    uintptr_t base;
    uint32_t enabled;
    uint32_t alternate;
    uint32_t req_mask;
    uint32_t skip_fetch;
    uint32_t single_req;
    uint32_t chnl_req_enable;
    uint32_t chip_req_mask;
    uint32_t done;
    uint32_t error;
    Channel channels[CHIP_DMA_CHANNELS];
};

Dma dma_state;

constexpr uint32_t kTypeStop = 0;
constexpr uint32_t kTypeSimple = 1;
constexpr uint32_t kTypeAuto = 2;

// The UART behind a peripheral channel, and whether the channel reads from it.
int channel_port(uint32_t channel, bool* receive) {
    // Even channels receive and odd ones transmit: 24 is port 0 receive, 27 is port 1 transmit.
    // For other channels *receive is left unset.
    if(channel < 24 || channel > 27) return -1;
    *receive = (channel % 2) == 0;
    return channel < 26 ? 0 : 1;
}

// Never more than 4 bytes, so an element fits the uint32_t it is carried in.
uint32_t width_bytes(uint32_t width) {
    return width == 0 ? 1u : width == 1 ? 2u : 4u;
}

uint32_t step_bytes(uint32_t increment) {
    return increment == 3 ? 0u : width_bytes(increment);
}

// The descriptor's end is the address of the last element, not one past it. With end 0x100C, step
// 4 and count 4 the start is 0x1000; a step of 0 gives the end itself. The count must be at least
// 1.
uintptr_t start_of(uintptr_t end, uint32_t step, uint32_t count) {
    return end - uintptr_t(step) * (count - 1);
}

// Addresses are host pointers, except that a UART data register is passed to the UART model.
// touched_port and port are written only in that case.
uint32_t read_element(uintptr_t address, uint32_t size, bool* touched_port, int* port) {
    int p = chip::uart_port_of_address(address);
    if(p >= 0) {
        *touched_port = true;
        *port = p;
        return chip::uart_dma_read_locked(p);
    }
    uint32_t value = 0;
    // The copy works at any alignment, and the zeroed value keeps the unused bytes of a narrow
    // element clear.
    memcpy(&value, reinterpret_cast<const void*>(address), size);
    return value;
}

void write_element(uintptr_t address, uint32_t size, uint32_t value, bool* touched_port, int* port) {
    int p = chip::uart_port_of_address(address);
    if(p >= 0) {
        *touched_port = true;
        *port = p;
        // A UART takes one byte, whatever the element width.
        chip::uart_dma_write_locked(p, uint8_t(value));
        return;
    }
    memcpy(reinterpret_cast<void*>(address), &value, size);
}

ChipDmaDescriptor* descriptor_of(uint32_t channel) {
    uintptr_t table = dma_state.base;
    if(!table) return nullptr;
    // The alternate descriptors follow the 32 primary ones, so channel 24 on its alternate uses
    // entry 56. Entries are spaced by the host's size of ChipDmaDescriptor, which depends on its
    // pointer width.
    uint32_t index = channel + ((dma_state.alternate >> channel) & 1u ? CHIP_DMA_CHANNELS : 0u);
    return reinterpret_cast<ChipDmaDescriptor*>(table) + index;
}

// Called when the last element has moved. Clearing running is also what ends the loops that move
// elements.
void finish(uint32_t channel) {
    Channel& c = dma_state.channels[channel];
    c.running = false;
    dma_state.enabled &= ~(1u << channel);
    // The controller leaves the descriptor stopped, with nothing left to move.
    ChipDmaDescriptor* d = reinterpret_cast<ChipDmaDescriptor*>(c.descriptor);
    // Clears the type and the count but keeps widths and increments. The type now reads as stop,
    // so software must rewrite the control word before it enables the channel again.
    if(d) d->control &= ~(0x7u | (0x3FFu << 4));
    dma_state.done |= 1u << channel;
    // The line is only queued here and raised once the outermost Guard has released the lock.
    // Channels that finish before then share one interrupt, so a handler should look at the whole
    // done word.
    chip::raise_irq(CHIP_DMA_IRQ_UDMA0);
}

// The channel must be running, with at least one element left. touched collects the UART ports
// used, so that write_locked() knows which ones to update.
void move_one(uint32_t channel, bool touched[2]) {
    Channel& c = dma_state.channels[channel];
    bool touched_port = false;
    int port = -1;
    uint32_t value = read_element(c.src, c.src_size, &touched_port, &port);
    if(touched_port && port < 2) touched[port] = true;
    touched_port = false;
    write_element(c.dst, c.dst_size, value, &touched_port, &port);
    if(touched_port && port < 2) touched[port] = true;
    c.src += c.src_step;
    c.dst += c.dst_step;
    if(--c.remaining == 0) finish(channel);
}

// The caller has already set the enabled bit; each exit that starts nothing takes it back.
void start_channel(uint32_t channel) {
    Channel& c = dma_state.channels[channel];
    // Drops a transfer still in progress and leaves the channel not running on the early exits
    // below.
    c = Channel{};
    ChipDmaDescriptor* d = descriptor_of(channel);
    if(!d) {
        dma_state.error |= 1u << channel;
        dma_state.enabled &= ~(1u << channel);
        return;
    }
    uint32_t control = d->control;
    uint32_t type = control & 0x7u;
    // A stopped descriptor disables the channel quietly, with neither the error nor the done bit.
    if(type == kTypeStop) {
        dma_state.enabled &= ~(1u << channel);
        return;
    }
    if(type != kTypeSimple && type != kTypeAuto) {
        dma_state.error |= 1u << channel;
        dma_state.enabled &= ~(1u << channel);
        return;
    }
    // The field holds the count minus one, so a transfer has 1 to 1024 elements and start_of()
    // never sees 0. Control word 0xC0000031 is a simple transfer of 4 bytes from consecutive
    // addresses to a fixed one.
    uint32_t count = ((control >> 4) & 0x3FFu) + 1;
    c.type = type;
    c.src_size = width_bytes((control >> 24) & 3u);
    c.src_step = step_bytes((control >> 26) & 3u);
    c.dst_size = width_bytes((control >> 28) & 3u);
    c.dst_step = step_bytes((control >> 30) & 3u);
    c.src = start_of(d->src_end, c.src_step, count);
    c.dst = start_of(d->dst_end, c.dst_step, count);
    c.remaining = count;
    c.descriptor = reinterpret_cast<uintptr_t>(d);
    c.running = true;
}

// The two masks work in opposite senses: a set bit in chip_req_mask lets the request through,
// while a set bit in req_mask blocks it. The UART itself is asked last.
bool peripheral_request(uint32_t channel) {
    bool receive = false;
    int port = channel_port(channel, &receive);
    if(port < 0) return false;
    if(!(dma_state.chnl_req_enable & 1u)) return false;
    if(!(dma_state.chip_req_mask & (1u << channel))) return false;
    if(dma_state.req_mask & (1u << channel)) return false;
    return receive ? chip::uart_dma_rx_request_locked(port) : chip::uart_dma_tx_request_locked(port);
}

bool channel_live(uint32_t channel) {
    return (dma_state.cfg & 1u) && (dma_state.enabled & (1u << channel)) && dma_state.channels[channel].running;
}

// Requests for channels that are not live are dropped, not kept for later.
void software_request(uint32_t bits, bool touched[2]) {
    for(uint32_t channel = 0; channel < CHIP_DMA_CHANNELS; channel++) {
        if(!(bits & (1u << channel)) || !channel_live(channel)) continue;
        Channel& c = dma_state.channels[channel];
        if(c.type == kTypeAuto) {
            while(c.running) move_one(channel, touched);
        } else {
            move_one(channel, touched);
        }
    }
}

uintptr_t read_locked(ChipDmaReg reg) {
    switch(reg) {
    case ChipDmaRegCfg: return dma_state.cfg;
    case ChipDmaRegCtrlBasePtr: return dma_state.base;
    case ChipDmaRegChnlEnableSet: return dma_state.enabled;
    case ChipDmaRegChnlPriAltSet: return dma_state.alternate;
    case ChipDmaRegChnlReqMaskSet: return dma_state.req_mask;
    case ChipDmaRegSkipDescFetch: return dma_state.skip_fetch;
    case ChipDmaRegSingleReqEnable: return dma_state.single_req;
    case ChipDmaRegChnlReqEnable: return dma_state.chnl_req_enable;
    case ChipDmaRegChipReqMask: return dma_state.chip_req_mask;
    case ChipDmaRegDoneStatus: return dma_state.done;
    case ChipDmaRegErrStatus: return dma_state.error;
    // Registers that only act on a write, such as the clear registers, read as 0.
    default: return 0;
    }
}

// The channels of a UART port (receive and transmit) among the channel bits.
uint32_t port_channels(int port) { return 3u << (24 + 2 * port); }

void write_locked(ChipDmaReg reg, uintptr_t value, uint64_t now) {
    uint32_t bits = uint32_t(value);
    bool touched[2] = {false, false};
    // What a UART's requests depend on, before the write.
    const uint32_t cfg = dma_state.cfg, chnl_req_enable = dma_state.chnl_req_enable;
    // Copies to compare with after the switch, which show the channels whose state the write
    // really changed.
    const uint32_t enabled = dma_state.enabled, req_mask = dma_state.req_mask, chip_req_mask = dma_state.chip_req_mask;
    // Comparing the words is not enough: enabling a channel that is already enabled restarts it
    // without changing its bit.
    uint32_t restarted = 0;  // channels set going again or stopped by the write
    switch(reg) {
    case ChipDmaRegCfg: dma_state.cfg = bits & 1u; break;
    // The only register that keeps the full pointer width; the others use the low 32 bits.
    case ChipDmaRegCtrlBasePtr: dma_state.base = value; break;
    case ChipDmaRegChnlSwRequest:
        software_request(bits, touched);
        restarted = bits;
        break;
    case ChipDmaRegChnlEnableSet:
        for(uint32_t channel = 0; channel < CHIP_DMA_CHANNELS; channel++) {
            if(!(bits & (1u << channel))) continue;
            // Set before the start, because start_channel() clears it again if the descriptor
            // cannot run.
            dma_state.enabled |= 1u << channel;
            start_channel(channel);
        }
        restarted = bits;
        break;
    case ChipDmaRegChnlEnableClr:
        // Abandons the transfer without a done bit, an interrupt or a change to the descriptor.
        // Enabling the channel again reads the descriptor afresh and does not resume.
        dma_state.enabled &= ~bits;
        for(uint32_t channel = 0; channel < CHIP_DMA_CHANNELS; channel++)
            if(bits & (1u << channel)) dma_state.channels[channel].running = false;
        restarted = bits;
        break;
    // Takes effect the next time the channel is enabled; a running one goes on with its decoded
    // copy.
    case ChipDmaRegChnlPriAltSet: dma_state.alternate |= bits; break;
    case ChipDmaRegChnlPriAltClr: dma_state.alternate &= ~bits; break;
    case ChipDmaRegChnlReqMaskSet: dma_state.req_mask |= bits; break;
    case ChipDmaRegChnlReqMaskClr: dma_state.req_mask &= ~bits; break;
    case ChipDmaRegSkipDescFetch: dma_state.skip_fetch = bits; break;
    case ChipDmaRegSingleReqEnable: dma_state.single_req = bits & 1u; break;
    case ChipDmaRegChnlReqEnable: dma_state.chnl_req_enable = bits & 1u; break;
    case ChipDmaRegChipReqMask: dma_state.chip_req_mask = bits; break;
    case ChipDmaRegDoneStatus: dma_state.done &= ~bits; break;
    case ChipDmaRegErrStatus: dma_state.error &= ~bits; break;
    default: break;
    }
    // The UARTs carry on with what the channels now request or have moved (their update lets
    // the DMA serve them); a port whose channels the write left as they were has nothing new
    // (what its time brings, its alarm does).
    bool global = cfg != dma_state.cfg || chnl_req_enable != dma_state.chnl_req_enable;
    // A change in bit 26 alone, for example, falls in the pair 26 and 27 and so updates port 1 but
    // not port 0.
    uint32_t changed = restarted | (enabled ^ dma_state.enabled) | (req_mask ^ dma_state.req_mask) |
                       (chip_req_mask ^ dma_state.chip_req_mask);
    for(int port = 0; port < 2; port++)
        if(global || touched[port] || (changed & port_channels(port))) chip::uart_update_locked(port, now);
}

}  // namespace

namespace chip {

// Transfers in progress vanish without completing, and their descriptors stay as they are.
void dma_reset() {
    dma_state = Dma{};
}

// Moves what the UARTs request, until nothing more can move. Called by the UARTs whenever their
// FIFOs change.
void dma_service_locked() {
    bool progress = true;
    // Serving one channel can give another something to move, so passes repeat until one moves
    // nothing. Each move lowers a remaining count, so this ends even if a UART goes on requesting.
    while(progress) {
        progress = false;
        for(uint32_t channel = 24; channel <= 27; channel++) {
            bool touched[2] = {false, false};
            while(channel_live(channel) && peripheral_request(channel)) {
                move_one(channel, touched);
                progress = true;
            }
        }
    }
}

// Block moves for unpaced UARTs (see uart.cpp's move_blocks): the same elements, in the same
// order and with the same completion, as the element-by-element service would move.

int dma_block_channel_locked(int port, bool receive) {
    // Gives the channel only when a block move is possible, otherwise -1. The conditions are those
    // of peripheral_request() apart from the UART's own request, which is left to the caller.
    if(port < 0 || port > 1) return -1;
    uint32_t channel = 24u + 2u * uint32_t(port) + (receive ? 0u : 1u);
    if(!channel_live(channel)) return -1;
    if(!(dma_state.chnl_req_enable & 1u) || !(dma_state.chip_req_mask & (1u << channel)) ||
       (dma_state.req_mask & (1u << channel)))
        return -1;
    const Channel& c = dma_state.channels[channel];
    uintptr_t data_register = chip_uart_data_address(ChipUartId(port));
    // The UART side must be this port's data register at a fixed address. A channel can be paced
    // by a UART and yet move data elsewhere, and that must go element by element.
    if(receive) {
        if(c.src != data_register || c.src_step != 0) return -1;
    } else {
        if(c.dst != data_register || c.dst_step != 0) return -1;
    }
    return int(channel);
}

// The channel is not range checked here or in the block functions below, so a -1 from
// dma_block_channel_locked() must not be passed on.
uint32_t dma_block_remaining_locked(int channel) {
    return dma_state.channels[channel].remaining;
}

// Returns how many bytes were taken, which is fewer than count if the channel completes first: 10
// bytes offered with 6 remaining stores 6 and finishes.
size_t dma_block_store_locked(int channel, const uint8_t* bytes, size_t count) {
    Channel& c = dma_state.channels[channel];
    bool touched_port = false;
    int port = -1;
    size_t moved = 0;
    // Bytes to consecutive bytes of memory that hold no register: one copy.
    if(c.dst_size == 1 && c.dst_step == 1 && c.running) {
        size_t n = count < c.remaining ? count : c.remaining;
        bool plain = true;
        for(int p = 0; p < ChipUartCount && plain; p++) {
            uintptr_t reg = chip_uart_data_address(ChipUartId(p));
            // The copy is allowed only if no UART data register lies in the n bytes from dst,
            // since a plain copy would bypass the UART model.
            plain = reg < c.dst || reg >= c.dst + n;
        }
        if(plain && n > 0) {
            memcpy(reinterpret_cast<void*>(c.dst), bytes, n);
            c.dst += n;
            c.remaining -= uint32_t(n);
            moved = n;
            if(c.remaining == 0) finish(uint32_t(channel));
        }
    }
    // Serves wider elements, fixed destinations and ranges holding a register. After a block copy
    // it does nothing: either all bytes are taken or the channel has stopped.
    while(moved < count && c.running) {
        write_element(c.dst, c.dst_size, bytes[moved++], &touched_port, &port);
        c.dst += c.dst_step;
        if(--c.remaining == 0) finish(uint32_t(channel));
    }
    return moved;
}

// Copies out the next bytes without advancing the channel; dma_block_skip_locked() must follow
// with the number actually used, or the same bytes are sent again. A result of 0 can mean that the
// source is a register.
size_t dma_block_peek_locked(int channel, uint8_t* bytes, size_t max) {
    const Channel& c = dma_state.channels[channel];
    size_t n = 0;
    uintptr_t address = c.src;
    // Consecutive bytes of memory that hold no register: one copy.
    if(c.src_size == 1 && c.src_step == 1) {
        size_t span = max < c.remaining ? max : c.remaining;
        bool plain = true;
        for(int p = 0; p < ChipUartCount && plain; p++) {
            uintptr_t reg = chip_uart_data_address(ChipUartId(p));
            plain = reg < address || reg >= address + span;
        }
        if(plain) {
            memcpy(bytes, reinterpret_cast<const void*>(address), span);
            return span;
        }
    }
    while(n < max && n < c.remaining) {
        // A source that is a register is read element by element (reading it has effects).
        if(uart_port_of_address(address) >= 0) break;
        uint32_t value = 0;
        memcpy(&value, reinterpret_cast<const void*>(address), c.src_size);
        // Keeps the low byte of a wider element, just as write_element() does for a UART.
        bytes[n++] = uint8_t(value);
        address += c.src_step;
    }
    return n;
}

void dma_block_skip_locked(int channel, size_t count) {
    Channel& c = dma_state.channels[channel];
    if(!c.running || count == 0) return;
    // Limited to what is left, so the unsigned count cannot wrap. Only the source advances,
    // because a block transmit has a fixed destination.
    size_t n = count < c.remaining ? count : c.remaining;
    c.src += c.src_step * n;
    c.remaining -= uint32_t(n);
    if(c.remaining == 0) finish(uint32_t(channel));
}

}  // namespace chip

uintptr_t chip_dma_read(ChipDmaReg reg) {
    chip::enter();
    chip::Guard guard;
    return read_locked(reg);
}

void chip_dma_write(ChipDmaReg reg, uintptr_t value) {
    // The time is taken before the lock and handed to the UART updates that the write causes.
    uint64_t now = chip::enter();
    chip::Guard guard;
    write_locked(reg, value, now);
}

uint32_t chip_dma_remaining(uint32_t channel) {
    chip::Guard guard;
    // The range check comes first, as it guards the array access after it.
    if(channel >= CHIP_DMA_CHANNELS || !dma_state.channels[channel].running) return 0;
    return dma_state.channels[channel].remaining;
}
