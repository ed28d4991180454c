#include "targets/vesk_hal/vesk_hal_dma.h"

#include <string.h>

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"

#define VESK_HAL_DMA_UDMA0_PRIORITY 10u
// The controller's channel-request enable, a control register the chip's headers leave unnamed.
#define VESK_HAL_DMA_CHNL_REQ_ENABLE 0x80Cu

static_assert(sizeof(VeskHalDmaDescriptor) == UDMA_DESCRIPTOR_SIZE, "the controller reads this layout");
static_assert(sizeof(VeskHalDmaChannelConfig) == sizeof(uint32_t), "one control word");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VeskHalDmaDescriptor) == 16, "the controller's 16-byte descriptor");
#endif

VeskHalDmaChannelData vesk_hal_dma_channel[VeskHalDmaChannelMax];

// On the chip the table fills the top kilobyte of RAM in a section of its own; here it is part of
// the firmware's RAM image, so that a power cycle clears it like the rest.
alignas(VESK_HAL_DMA_DESCRIPTOR_COUNT * 16) VeskHalDmaDescriptor vesk_hal_dma_descriptor[VESK_HAL_DMA_DESCRIPTOR_COUNT];

void vesk_hal_dma_init_early(void) {
    vesk_hal_bus_enable(VeskHalBusUDMA_HCLK);
    memset(vesk_hal_dma_descriptor, 0, sizeof(vesk_hal_dma_descriptor));
    si91x_write_address(UDMA0_BASE + UDMA_CTRL_BASE_PTR, (uintptr_t)vesk_hal_dma_descriptor);
    si91x_write32(UDMA0_BASE + UDMA_SINGLE_REQ_ENABLE, 1);
    si91x_write32(UDMA0_BASE + UDMA_CFG, 1);
    NVIC_SetPriority(UDMA0_IRQn, VESK_HAL_DMA_UDMA0_PRIORITY);
    NVIC_EnableIRQ(UDMA0_IRQn);
}

void vesk_hal_dma_set_callback(VeskHalDmaChannel channel, VeskHalDmaCallback callback, void* context) {
    vesk_check(channel < VeskHalDmaChannelMax);
    vesk_hal_dma_channel[channel].callback = callback;
    vesk_hal_dma_channel[channel].context = context;
}

// Sets or clears one channel's bit in a register that all channels share. The read and the write
// are one step for the other threads and the interrupts: between them, another channel's owner
// could change its own bit, and the write would take that change back (the channel would then
// wait for requests that the controller no longer takes from it).
static void vesk_hal_dma_update_bit(uint32_t address, uint32_t bit, bool set) {
    VESK_CRITICAL_ENTER();
    uint32_t value = si91x_read32(address);
    si91x_write32(address, set ? value | bit : value & ~bit);
    VESK_CRITICAL_EXIT();
}

static uint32_t vesk_hal_dma_element_size(uint8_t width) {
    return 1u << width;
}

// The address of the last element: the start, unless the address moves.
static VeskHalDmaAddress vesk_hal_dma_end_address(VeskHalDmaAddress start, uint8_t width, uint8_t increment,
                                                   uint32_t count) {
    if(increment == VeskHalDmaAddressIncrementNone) return start;
    return start + (VeskHalDmaAddress)(count - 1u) * vesk_hal_dma_element_size(width);
}

void vesk_hal_dma_init_channel(VeskHalDmaChannel channel, const VeskHalDmaTransfer* transfer) {
    vesk_check(channel < VeskHalDmaChannelMax);
    vesk_check(transfer);
    // The controller's transfer counter has ten bits.
    vesk_check(transfer->count >= 1 && transfer->count <= VESK_HAL_DMA_COUNT_MAX);
    uint32_t bit = 1u << channel;
    si91x_write32(UDMA0_BASE + UDMA_CHNL_ENABLE_CLR, bit);
    si91x_write32(UDMA0_BASE + UDMA_CHNL_PRI_ALT_CLR, bit);
    vesk_hal_dma_update_bit(UDMA0_BASE + UDMA_SKIP_DESC_FETCH, bit, true);

    VeskHalDmaDescriptor* descriptor = &vesk_hal_dma_descriptor[channel];
    VeskHalDmaChannelConfig config;
    memset(&config, 0, sizeof(config));
    config.transfer_type = transfer->type;
    config.transfer_count = transfer->count - 1u;
    config.src_width = transfer->src_width;
    config.src_increment = transfer->src_increment;
    config.dst_width = transfer->dst_width;
    config.dst_increment = transfer->dst_increment;
    descriptor->config = config;
    descriptor->src_end_addr =
        vesk_hal_dma_end_address(transfer->src_address, transfer->src_width, transfer->src_increment, transfer->count);
    descriptor->dst_end_addr =
        vesk_hal_dma_end_address(transfer->dst_address, transfer->dst_width, transfer->dst_increment, transfer->count);

    si91x_write32(UDMA0_BASE + VESK_HAL_DMA_CHNL_REQ_ENABLE, 1);
    si91x_write32(UDMA0_BASE + UDMA_CHNL_ENABLE_SET, bit);
    vesk_hal_dma_update_bit(UDMA0_BASE + UDMA_CHIP_REQ_MASK, bit, true);
}

void vesk_hal_dma_stop_channel(VeskHalDmaChannel channel) {
    vesk_check(channel < VeskHalDmaChannelMax);
    vesk_hal_dma_update_bit(UDMA0_BASE + UDMA_CHIP_REQ_MASK, 1u << channel, false);
    si91x_write32(UDMA0_BASE + UDMA_CHNL_ENABLE_CLR, 1u << channel);
}

void IRQ033_Handler(void) {
    uint32_t done = si91x_read32(UDMA0_BASE + UDMA_DONE_STATUS);
    for(uint32_t channel = 0; channel < VeskHalDmaChannelMax; channel++) {
        uint32_t bit = 1u << channel;
        if(!(done & bit)) continue;
        const VeskHalDmaChannelData* data = &vesk_hal_dma_channel[channel];
        if(data->callback) data->callback(data->context);
        si91x_write32(UDMA0_BASE + UDMA_DONE_STATUS, bit);
    }
}

void IRQ010_Handler(void) {
    vesk_crash();
}

void IRQ031_Handler(void) {
    vesk_crash();
}
