// The micro DMA controller UDMA0: 32 channels, descriptors in the controller's format, one
// completion interrupt (33) that serves every finished channel from one read of the done status.
#pragma once

#include <stdint.h>

typedef enum {
    VeskHalDmaChannelSrcUsart0 = 24,  // USART0 receive requests
    VeskHalDmaChannelDstUsart0 = 25,  // USART0 transmit requests
    VeskHalDmaChannelSrcUart1 = 26,
    VeskHalDmaChannelDstUart1 = 27,
    VeskHalDmaChannelMax = 32,
} VeskHalDmaChannelName;

// A channel number, 0 to 31.
typedef uint32_t VeskHalDmaChannel;

typedef enum : uint8_t {
    VeskHalDmaTransferTypeStop = 0,
    VeskHalDmaTransferTypeSimple = 1,
    VeskHalDmaTransferTypeAuto = 2,
    VeskHalDmaTransferTypePingPong = 3,
    VeskHalDmaTransferTypeMemScatterGather = 4,
    VeskHalDmaTransferTypeMemAltScatterGather = 5,
    VeskHalDmaTransferTypePeriScatterGather = 6,
} VeskHalDmaTransferType;

typedef enum : uint8_t {
    VeskHalDmaDataWidth8 = 0,
    VeskHalDmaDataWidth16 = 1,
    VeskHalDmaDataWidth32 = 2,
} VeskHalDmaDataWidth;

typedef enum : uint8_t {
    VeskHalDmaAddressIncrement8 = 0,
    VeskHalDmaAddressIncrement16 = 1,
    VeskHalDmaAddressIncrement32 = 2,
    VeskHalDmaAddressIncrementNone = 3,
} VeskHalDmaAddressIncrement;

// A bus address. 32 bits on the chip; the width of a pointer in a 64-bit host build, where the
// firmware's buffers lie above 4 GiB.
typedef uintptr_t VeskHalDmaAddress;

#define VESK_HAL_DMA_COUNT_MAX 1024u

typedef struct {
    VeskHalDmaAddress src_address;
    VeskHalDmaAddress dst_address;
    uint32_t count;  // elements, 1 to 1,024
    VeskHalDmaTransferType type;
    VeskHalDmaDataWidth src_width;
    VeskHalDmaAddressIncrement src_increment;
    VeskHalDmaDataWidth dst_width;
    VeskHalDmaAddressIncrement dst_increment;
} VeskHalDmaTransfer;

// Called from the DMA interrupt when the channel's transfer is done.
typedef void (*VeskHalDmaCallback)(void* context);

typedef struct {
    VeskHalDmaCallback callback;
    void* context;
} VeskHalDmaChannelData;

extern VeskHalDmaChannelData vesk_hal_dma_channel[VeskHalDmaChannelMax];

// The channel control word of a descriptor, bit fields from bit 0 upward.
typedef struct {
    uint32_t transfer_type : 3;
    uint32_t next_burst : 1;
    uint32_t transfer_count : 10;  // elements minus one
    uint32_t arbitr_size : 4;
    uint32_t src_protect : 3;
    uint32_t dst_protect : 3;
    uint32_t src_width : 2;
    uint32_t src_increment : 2;
    uint32_t dst_width : 2;
    uint32_t dst_increment : 2;
} VeskHalDmaChannelConfig;

// The controller's descriptor: 16 bytes on the chip.
typedef struct {
    VeskHalDmaAddress src_end_addr;  // address of the last source element
    VeskHalDmaAddress dst_end_addr;  // address of the last destination element
    VeskHalDmaChannelConfig config;
    uint32_t unused;
} VeskHalDmaDescriptor;

#define VESK_HAL_DMA_DESCRIPTOR_COUNT 64u  // 32 primary, then 32 alternate

// The descriptor table, aligned on its size as the controller requires.
extern VeskHalDmaDescriptor vesk_hal_dma_descriptor[VESK_HAL_DMA_DESCRIPTOR_COUNT];

// Clock gate, descriptor table, controller enable, interrupt 33 at priority 10. Once, early.
void vesk_hal_dma_init_early(void);
// Stores the channel's completion callback (null removes it). `channel` at most 31.
void vesk_hal_dma_set_callback(VeskHalDmaChannel channel, VeskHalDmaCallback callback, void* context);
// Programs the channel's primary descriptor and starts the transfer, which then runs on the
// peripheral's requests. `channel` at most 31, `transfer` non-null, `count` 1 to 1,024.
void vesk_hal_dma_init_channel(VeskHalDmaChannel channel, const VeskHalDmaTransfer* transfer);
// Stops the channel: its requests no longer reach the controller and it is disabled (a transfer
// in progress is abandoned without completion).
void vesk_hal_dma_stop_channel(VeskHalDmaChannel channel);

// UDMA0 completion; UDMA1 and GPDMA are not used and stop the system if they ever fire.
void IRQ033_Handler(void);
void IRQ010_Handler(void);
void IRQ031_Handler(void);
