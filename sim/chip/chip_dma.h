// The micro DMA controller UDMA0: 32 channels driven by descriptors in memory (the PL230
// layout: source end address, destination end address, control word, a spare word), completion
// reported per channel in the done-status word and on interrupt 33.
//
// A channel runs once the controller is enabled and the channel is enabled: on enable it reads
// its primary descriptor from the table at the descriptor base. Channels 24 to 27 are wired to
// the UARTs (24 USART0 receive, 25 USART0 transmit, 26 UART1 receive, 27 UART1 transmit) and move
// one element each time the UART requests (receive FIFO not empty, transmit FIFO not full),
// provided the channel-request enable is on and the chip's request mask lets the channel's
// requests through. Other channels move on software requests: an auto transfer completes on one
// request, a simple transfer moves one element per request. Elements move at once (the DMA is
// far faster than a UART). When the last element has moved the controller writes the descriptor's
// control word back as stopped, disables the channel, sets its done bit and raises interrupt 33.
// Transfer types other than simple and auto set the channel's error bit instead.
#pragma once

#include <stdint.h>

#define CHIP_DMA_CHANNELS 32u
#define CHIP_DMA_IRQ_UDMA0 33
#define CHIP_DMA_IRQ_UDMA1 10
#define CHIP_DMA_IRQ_GPDMA 31

typedef enum {
    ChipDmaRegCfg = 0,              // bit 0: controller enable
    ChipDmaRegCtrlBasePtr = 1,      // descriptor table address
    ChipDmaRegChnlSwRequest = 2,    // write: software request per channel bit
    ChipDmaRegChnlEnableSet = 3,    // read: enabled channels; write 1: enable
    ChipDmaRegChnlEnableClr = 4,    // write 1: disable
    ChipDmaRegChnlPriAltSet = 5,    // read: channels on their alternate descriptor; write 1: alternate
    ChipDmaRegChnlPriAltClr = 6,    // write 1: primary
    ChipDmaRegChnlReqMaskSet = 7,   // read: channels whose peripheral requests are ignored; write 1: ignore
    ChipDmaRegChnlReqMaskClr = 8,   // write 1: listen again
    ChipDmaRegSkipDescFetch = 9,    // per channel bit
    ChipDmaRegSingleReqEnable = 10, // bit 0
    ChipDmaRegChnlReqEnable = 11,   // bit 0: peripheral requests reach the controller
    ChipDmaRegChipReqMask = 12,     // per channel bit: set lets the peripheral's requests through
    ChipDmaRegDoneStatus = 13,      // read: channels done; write 1: clear
    ChipDmaRegErrStatus = 14,       // read: channels in error; write 1: clear
    ChipDmaRegCount = 15,
} ChipDmaReg;

// The descriptor as the controller reads it; the control word's fields, from bit 0: transfer type
// (3 bits), next burst (1), elements minus one (10), arbitration size (4), source protection (3),
// destination protection (3), source width (2), source increment (2), destination width (2),
// destination increment (2). Widths: 0 byte, 1 half word, 2 word; increment 3: none.
typedef struct {
    uintptr_t src_end;
    uintptr_t dst_end;
    uint32_t control;
    uint32_t unused;
} ChipDmaDescriptor;

// Register access by the board layer (a preemption point). Values are pointer-wide for the
// descriptor base.
uintptr_t chip_dma_read(ChipDmaReg reg);
void chip_dma_write(ChipDmaReg reg, uintptr_t value);

// Observation: elements still to move on a running channel (0 when idle).
uint32_t chip_dma_remaining(uint32_t channel);
