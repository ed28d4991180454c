// The chip's register bus: the access functions of the device header (si91x_device.h), decoded
// from the address onto the peripheral models and the core peripherals.
//
// Each register block is a window of the chip's address map with a decoder that turns an offset
// into the model's register (and index). The models' entry points are preemption points, so an
// access through the bus is one too. An address no block decodes, or a width the register does
// not take, raises a precise bus fault with the address in BFAR, as the chip's bus would.
#include <sys/mman.h>
#include <unistd.h>

#include "sim/chip/chip_clock.h"
#include "sim/chip/chip_dma.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_internal.h"
#include "sim/chip/chip_nvic.h"
#include "sim/chip/chip_pwm.h"
#include "sim/chip/chip_qei.h"
#include "sim/chip/chip_rng.h"
#include "sim/chip/chip_systick.h"
#include "sim/chip/chip_uart.h"
#include "si91x_device.h"

namespace {

// Address is as wide as a host pointer, so a register that holds an address can keep all of it;
// Word carries 32 bits.
enum class Width { Byte, Word, Address };

// A register access within a block: `write` false reads into `*value`. Returns false when the
// block has no such register or it does not take the width.
typedef bool (*BlockAccess)(uint32_t offset, Width width, bool write, uintptr_t* value);

// `base` and `size` are in bytes; the decoder is given the offset from `base`, never the full
// address.
struct Block {
    uint32_t base;
    uint32_t size;
    BlockAccess access;
};

// Turns away byte accesses and unaligned offsets. An Address access passes and is then treated as
// 32 bits wide by word_access.
bool word_register(uint32_t offset, Width width) {
    return width != Width::Byte && offset % 4 == 0;
}

// A register that a 32-bit model keeps: reads zero-extend, writes keep the low 32 bits.
template <typename Read, typename Write>
bool word_access(bool write, uintptr_t* value, Read read, Write store) {
    // Only the callable for the direction in hand runs, so a read never touches the model's write
    // path and the other way round.
    if(write)
        store(uint32_t(*value));
    else
        *value = read();
    // The decoder has checked offset and width before it gets here, so nothing is left that could
    // be refused.
    return true;
}

// The model's enumerators are numbered in register order, so offset / 4 is the register: offset 8
// is enumerator 2. The static_asserts at the end of the namespace hold the two numberings together
// at selected registers.
bool clock_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width) || offset / 4 >= ChipClockRegCount) return false;
    ChipClockReg reg = ChipClockReg(offset / 4);
    return word_access(write, value, [&] { return chip_clock_read(reg); }, [&](uint32_t v) { chip_clock_write(reg, v); });
}

// One family of GPIO registers each 0x200 bytes, one register a pin, slot or number.
constexpr uint32_t kGpioFamilyStride = 0x200;
// Entries follow the order of ChipGpioReg, and each is the number of registers its family has. A
// family added to the enum without an entry here gets size 0, so every access to it is refused.
constexpr uint32_t kGpioFamilySize[ChipGpioRegCount] = {
    GPIO_HP_PIN_COUNT, GPIO_ULP_PIN_COUNT, GPIO_HP_PIN_COUNT, GPIO_ULP_PIN_COUNT, GPIO_HP_PIN_COUNT,
    GPIO_ULP_PIN_COUNT, GPIO_UULP_PIN_COUNT, GPIO_UULP_PIN_COUNT, 2, GPIO_ULP_PIN_COUNT,
    GPIO_INT_SLOT_COUNT, GPIO_INT_SLOT_COUNT, GPIO_INT_SLOT_COUNT, GPIO_INT_SLOT_COUNT, 1, 1, 1,
};

// Offset 0x40C, for example, is family 2 (0x40C / 0x200) and index 3 (0xC / 4). The index is
// checked against its own family's size, so the gap after a short family faults instead of
// reaching the model.
bool gpio_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width)) return false;
    uint32_t family = offset / kGpioFamilyStride;
    uint32_t index = offset % kGpioFamilyStride / 4;
    if(family >= ChipGpioRegCount || index >= kGpioFamilySize[family]) return false;
    ChipGpioReg reg = ChipGpioReg(family);
    return word_access(write, value, [&] { return chip_gpio_read(reg, index); },
                       [&](uint32_t v) { chip_gpio_write(reg, index, v); });
}

// `reg` is a plain int so that one table type serves the UART, DMA and SCB enumerations, and so
// that -1 can mean no match.
struct RegisterAt {
    uint32_t offset;
    int reg;
};

// Registers that share an offset, such as the receive buffer, transmit holding and low divisor
// registers, are one entry. The bus does not look at the divisor latch bit; it passes the access
// on under the shared name.
const RegisterAt kUartRegisters[] = {
    {UART_RBR, ChipUartRegRbrThrDll}, {UART_IER, ChipUartRegIerDlh}, {UART_IIR, ChipUartRegIirFcr},
    {UART_LCR, ChipUartRegLcr},       {UART_MCR, ChipUartRegMcr},    {UART_LSR, ChipUartRegLsr},
    {UART_MSR, ChipUartRegMsr},       {UART_SCR, ChipUartRegScr},    {UART_USR, ChipUartRegUsr},
    {UART_TFL, ChipUartRegTfl},       {UART_RFL, ChipUartRegRfl},    {UART_DMASA, ChipUartRegDmasa},
    {UART_DLF, ChipUartRegDlf},
};

// The offsets have gaps, so they are looked up instead of divided. Set and clear registers are
// separate entries, and the written bits go to the model as they are.
const RegisterAt kDmaRegisters[] = {
    {UDMA_CFG, ChipDmaRegCfg},
    {UDMA_CTRL_BASE_PTR, ChipDmaRegCtrlBasePtr},
    {UDMA_CHNL_SW_REQUEST, ChipDmaRegChnlSwRequest},
    {UDMA_CHNL_REQ_MASK_SET, ChipDmaRegChnlReqMaskSet},
    {UDMA_CHNL_REQ_MASK_CLR, ChipDmaRegChnlReqMaskClr},
    {UDMA_CHNL_ENABLE_SET, ChipDmaRegChnlEnableSet},
    {UDMA_CHNL_ENABLE_CLR, ChipDmaRegChnlEnableClr},
    {UDMA_CHNL_PRI_ALT_SET, ChipDmaRegChnlPriAltSet},
    {UDMA_CHNL_PRI_ALT_CLR, ChipDmaRegChnlPriAltClr},
    {UDMA_ERR_CLR, ChipDmaRegErrStatus},
    {UDMA_DONE_STATUS, ChipDmaRegDoneStatus},
    {UDMA_SKIP_DESC_FETCH, ChipDmaRegSkipDescFetch},
    {UDMA_SINGLE_REQ_ENABLE, ChipDmaRegSingleReqEnable},
    {0x80Cu, ChipDmaRegChnlReqEnable},  // the channel-request enable, which the chip leaves unnamed
    {UDMA_CHIP_REQ_MASK, ChipDmaRegChipReqMask},
};

// The array reference lets the compiler deduce the table's length, so a row can be added without
// touching a count.
template <size_t N>
int register_at(const RegisterAt (&table)[N], uint32_t offset) {
    for(const RegisterAt& r : table)
        if(r.offset == offset) return r.reg;
    // Enumerators start at 0 or above, so callers test for a negative result before they cast it
    // to their enum.
    return -1;
}

// BlockAccess has no parameter for the port, so each UART gets an instantiation of its own for the
// block table. Unaligned offsets need no test here, because only listed offsets match.
template <ChipUartId Port>
bool uart_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    int reg = register_at(kUartRegisters, offset);
    if(width == Width::Byte || reg < 0) return false;
    return word_access(write, value, [&] { return chip_uart_read(Port, ChipUartReg(reg)); },
                       [&](uint32_t v) { chip_uart_write(Port, ChipUartReg(reg), v); });
}

bool dma_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    int reg = register_at(kDmaRegisters, offset);
    if(width == Width::Byte || reg < 0) return false;
    // The descriptor base holds an address: a word access keeps only its low 32 bits.
    if(width == Width::Word && reg == ChipDmaRegCtrlBasePtr && write) *value = uint32_t(*value);
    // Does not go through word_access, which would cut the value to 32 bits: an Address access has
    // to carry a whole host pointer to and from the descriptor base. A Word read is cut to its low
    // 32 bits instead.
    if(write)
        chip_dma_write(ChipDmaReg(reg), *value);
    else
        *value = width == Width::Word ? uint32_t(chip_dma_read(ChipDmaReg(reg))) : chip_dma_read(ChipDmaReg(reg));
    return true;
}

// Ten families of one register a channel, 0x10 bytes each; the polarity is one register.
bool pwm_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width)) return false;
    // Offset 0x24, for example, is family 2, channel 1. With 0x10 bytes a family and 4 a register,
    // the channel is always 0 to 3.
    uint32_t family = offset / 0x10u;
    uint32_t channel = offset % 0x10u / 4;
    // The polarity register stands alone, so the three words after it in its family are refused.
    if(family >= ChipPwmRegCount || (family == ChipPwmRegPolarity && channel != 0)) return false;
    ChipPwmReg reg = ChipPwmReg(family);
    return word_access(write, value, [&] { return chip_pwm_read(reg, channel); },
                       [&](uint32_t v) { chip_pwm_write(reg, channel, v); });
}

// The window in the block table is wider than the registers: offsets past the last enumerator are
// refused here and end as a bus fault.
bool qei_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width) || offset / 4 >= ChipQeiRegCount) return false;
    ChipQeiReg reg = ChipQeiReg(offset / 4);
    return word_access(write, value, [&] { return chip_qei_read(reg); }, [&](uint32_t v) { chip_qei_write(reg, v); });
}

// Same scheme as the clock block: word offsets number the registers, and the rest of the window is
// refused.
bool rng_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width) || offset / 4 >= ChipRngRegCount) return false;
    ChipRngReg reg = ChipRngReg(offset / 4);
    return word_access(write, value, [&] { return chip_rng_read(reg); }, [&](uint32_t v) { chip_rng_write(reg, v); });
}

bool systick_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width) || offset / 4 >= ChipSystickRegCount) return false;
    ChipSystickReg reg = ChipSystickReg(offset / 4);
    return word_access(write, value, [&] { return chip_systick_read(reg); },
                       [&](uint32_t v) { chip_systick_write(reg, v); });
}

// The lines the kernel has, and the words and priority bytes that reach them.
constexpr uint32_t kNvicLines = HK_IRQ_MAX + 1;
constexpr uint32_t kNvicWords = kNvicLines / 32;

uint32_t nvic_word(uint32_t word, bool (*line_state)(int irqn)) {
    uint32_t bits = 0;
    for(uint32_t bit = 0; bit < 32; bit++)
        if(line_state(int(word * 32 + bit))) bits |= 1u << bit;
    return bits;
}

// Calls `act` for the one bits only, from the lowest line up. Zero bits leave their lines alone,
// which is how the set and clear registers behave: writing 1 acts, writing 0 does nothing.
void nvic_each_line(uint32_t word, uint32_t bits, void (*act)(int irqn)) {
    for(uint32_t bit = 0; bit < 32; bit++)
        if(bits & (1u << bit)) act(int(word * 32 + bit));
}

// The priority byte holds the level in its upper bits.
constexpr uint32_t kPriorityShift = 8 - __NVIC_PRIO_BITS;

// Shared by the NVIC's lines and the system handlers, whose numbers are negative. If there were 6
// priority bits, the shift would be 2: writing 0x17 sets level 5, which reads back as 0x14, since
// the low bits are dropped.
bool priority_byte(int irqn, bool write, uintptr_t* value) {
    if(write)
        chip_nvic_set_priority(irqn, uint8_t(uint8_t(*value) >> kPriorityShift));
    else
        *value = uint8_t(chip_nvic_get_priority(irqn) << kPriorityShift);
    return true;
}

bool nvic_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(offset >= 0x300u && offset < 0x300u + kNvicLines) {
        if(width != Width::Byte) return false;
        return priority_byte(int(offset - 0x300u), write, value);
    }
    if(!word_register(offset, width)) return false;
    uint32_t group = offset / 0x80u;
    uint32_t word = offset % 0x80u / 4;
    if(group > 3 || word >= kNvicWords) return false;
    // Means something for writes only; on a read the caller's initial 0 is still in `*value`.
    uint32_t bits = uint32_t(*value);
    // A write that names no line is still an access, and so a preemption point.
    if(write && bits == 0) chip::enter();
    switch(group) {
    case 0:  // set enable
        if(write) nvic_each_line(word, bits, chip_nvic_enable_irq);
        break;
    case 1:  // clear enable
        if(write) nvic_each_line(word, bits, chip_nvic_disable_irq);
        break;
    case 2:  // set pending
        if(write) nvic_each_line(word, bits, chip_nvic_set_pending);
        break;
    default:  // clear pending
        if(write) nvic_each_line(word, bits, chip_nvic_clear_pending);
        break;
    }
    // The set and clear registers of a pair read the same, as on the real controller: groups 0 and
    // 1 give the enabled lines, groups 2 and 3 the pending ones.
    if(!write) *value = nvic_word(word, group < 2 ? chip_nvic_is_enabled : chip_nvic_is_pending);
    return true;
}

// Any other offset in the window faults, except for the system handler priority bytes, which
// scb_access handles before it looks here.
const RegisterAt kScbRegisters[] = {
    {0x00u, ChipScbRegCpuid}, {0x08u, ChipScbRegVtor}, {0x0Cu, ChipScbRegAircr}, {0x24u, ChipScbRegShcsr},
    {0x28u, ChipScbRegCfsr},  {0x2Cu, ChipScbRegHfsr}, {0x34u, ChipScbRegMmfar}, {0x38u, ChipScbRegBfar},
};

// The vector table base and the two fault addresses hold host addresses here, which may need more
// than 32 bits.
bool scb_address_register(int reg) {
    return reg == ChipScbRegVtor || reg == ChipScbRegMmfar || reg == ChipScbRegBfar;
}

bool scb_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    // System handler priorities: exceptions 4 to 15.
    if(offset >= 0x18u && offset < 0x24u) {
        if(width != Width::Byte) return false;
        // The exception number less 16 is the interrupt number: offset 0x18 is exception 4 and
        // gives -12, offset 0x23 is exception 15 and gives -1, the SysTick.
        return priority_byte(int(offset - 0x18u + 4) - 16, write, value);
    }
    int reg = register_at(kScbRegisters, offset);
    if(width == Width::Byte || reg < 0) return false;
    // A 32-bit write to an address register must not leave upper bits behind, so the value is cut
    // before it is stored.
    if(width == Width::Word && scb_address_register(reg) && write) *value = uint32_t(*value);
    // As in dma_access, the full width is passed on, so that Address accesses keep a whole
    // pointer.
    if(write)
        chip_scb_write(ChipScbReg(reg), *value);
    else
        *value = width == Width::Word ? uint32_t(chip_scb_read(ChipScbReg(reg))) : chip_scb_read(ChipScbReg(reg));
    return true;
}

// These two core debug registers belong to the same model as the cycle counter, hence the
// ChipDwtReg names and the chip_dwt calls.
bool debug_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width)) return false;
    ChipDwtReg reg;
    switch(offset) {
    case 0x0u: reg = ChipDwtRegDhcsr; break;
    case 0xCu: reg = ChipDwtRegDemcr; break;
    default: return false;
    }
    return word_access(write, value, [&] { return chip_dwt_read(reg); }, [&](uint32_t v) { chip_dwt_write(reg, v); });
}

// Only the control register and the cycle counter are decoded; the other offsets of the window
// fault.
bool dwt_access(uint32_t offset, Width width, bool write, uintptr_t* value) {
    if(!word_register(offset, width)) return false;
    ChipDwtReg reg;
    switch(offset) {
    case 0x0u: reg = ChipDwtRegCtrl; break;
    case 0x4u: reg = ChipDwtRegCyccnt; break;
    default: return false;
    }
    return word_access(write, value, [&] { return chip_dwt_read(reg); }, [&](uint32_t v) { chip_dwt_write(reg, v); });
}

// Sizes are those of the windows, not of the decoded registers; each decoder refuses what it does
// not know. The first match wins, so windows must not overlap. A block added here is also reserved
// by ReservedWindows.
const Block kBlocks[] = {
    {USART0_BASE, 0x100, uart_access<ChipUartUsart0>},
    {UART1_BASE, 0x100, uart_access<ChipUartUart1>},
    {ULP_UART_BASE, 0x100, uart_access<ChipUartUlp>},
    {UDMA0_BASE, 0x1000, dma_access},
    {HWRNG_BASE, 0x100, rng_access},
    {M4CLK_BASE, 4 * ChipClockRegCount, clock_access},
    {GPIO_BASE, kGpioFamilyStride * ChipGpioRegCount, gpio_access},
    {QEI_BASE, 0x100, qei_access},
    {MCPWM_BASE, 0x100, pwm_access},
    {SysTick_BASE, 0x10, systick_access},
    {NVIC_BASE, 0x400, nvic_access},
    {SCB_BASE, 0x40, scb_access},
    {CoreDebug_BASE, 0x10, debug_access},
    {DWT_BASE, 0x100, dwt_access},
};

// Subtracting the base, rather than adding the size to it, cannot wrap around in 32 bits, even for
// a window at the top of the address space.
const Block* block_of(uint32_t address) {
    for(const Block& b : kBlocks)
        if(address >= b.base && address - b.base < b.size) return &b;
    return nullptr;
}

// No model was called for a refused access, so the preemption point has to be made here before the
// fault is raised.
void bus_fault(uint32_t address) {
    chip::enter();
    chip_scb_raise_fault(CHIP_EXCEPTION_BUS_FAULT, CHIP_SCB_CFSR_PRECISERR, true, address);
}

// The value starts at 0 because nvic_access looks at it even on a read. If raising the fault
// returns, the firmware gets 0.
uintptr_t bus_read(uint32_t address, Width width) {
    const Block* b = block_of(address);
    uintptr_t value = 0;
    if(!b || !b->access(address - b->base, width, false, &value)) {
        bus_fault(address);
        return 0;
    }
    return value;
}

// `value` is a copy of the caller's, so a decoder is free to shorten it in place.
void bus_write(uint32_t address, Width width, uintptr_t value) {
    const Block* b = block_of(address);
    if(!b || !b->access(address - b->base, width, true, &value)) bus_fault(address);
}

// Keeps the register windows out of the process's address space for anything else: nothing the
// firmware owns can then have a register's address (the DMA tells them apart by address), and a
// register read through a plain pointer faults instead of reading memory. Where a window cannot
// be reserved (a sanitizer's shadow memory lies there, say) it stays as it is.
struct ReservedWindows {
    ReservedWindows() {
        // Asked of the host, since page sizes differ between systems and mmap works in whole pages
        // only.
        uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        for(const Block& b : kBlocks) {
            // Start is rounded down and end up to whole pages. With 4,096-byte pages, a window of
            // 0x100 bytes at a page's start reserves 0x1000 bytes.
            uintptr_t start = b.base & ~(page - 1);
            // The base is widened before the size is added, so on a 64-bit host the end of a high
            // window does not wrap to a low address.
            uintptr_t end = (uintptr_t(b.base) + b.size + page - 1) & ~(page - 1);
            // Goes page by page so that one page in use does not keep the rest of a window from
            // being reserved. Blocks that share a page, as the NVIC and the SCB do, ask for it
            // twice; the second request fails and changes nothing.
            for(uintptr_t at = start; at < end; at += page) reserve(at, page);
        }
    }
    static void reserve(uintptr_t at, uintptr_t size) {
        void* wanted = reinterpret_cast<void*>(at);
        // MAP_FIXED_NOREPLACE makes the call fail where something is mapped already; plain
        // MAP_FIXED would silently replace that mapping. PROT_NONE makes any direct access fault.
        void* got = mmap(wanted, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        // A kernel that does not know the flag takes the address as a hint and may map elsewhere;
        // such a mapping is of no use and is given back.
        if(got != MAP_FAILED && got != wanted) munmap(got, size);
    }
};

// The constructor runs during static initialisation, and with no destructor the pages stay
// reserved until the process ends.
const ReservedWindows reserved_windows;

// The device header and the models describe the same registers.
static_assert(M4CLK_CLK_STATUS == 4 * ChipClockRegStatus && M4CLK_SOC_PLL_CTRL == 4 * ChipClockRegSocPllCtrl &&
              M4CLK_QSPI_CLK_CONFIG == 4 * ChipClockRegQspiClkConfig &&
              M4CLK_ULP_UART_CLK_SEL == 4 * ChipClockRegUlpUartClkSel);
// The bus hands register values on unchanged, so each bit must mean the same to the firmware's
// header and to the model.
static_assert(M4CLK_STATUS_SOC_PLL_PRESENT == CHIP_CLOCK_STATUS_SOC_PLL_PRESENT &&
              M4CLK_STATUS_INTF_PLL_PRESENT == CHIP_CLOCK_STATUS_INTF_PLL_PRESENT &&
              M4CLK_STATUS_QSPI_SWITCHED == CHIP_CLOCK_STATUS_QSPI_SWITCHED &&
              M4CLK_STATUS_USART0_SWITCHED == CHIP_CLOCK_STATUS_USART0_SWITCHED &&
              M4CLK_PLL_ENABLE == CHIP_CLOCK_PLL_ENABLE && M4CLK_PLL_DIVIDER_SHIFT == CHIP_CLOCK_PLL_DIVIDER_SHIFT &&
              M4CLK_QSPI_DIVIDER_SHIFT == CHIP_CLOCK_QSPI_DIVIDER_SHIFT && M4CLK_QSPI_SWALLOW == CHIP_CLOCK_QSPI_SWALLOW &&
              M4CLK_QSPI_ODD_DIVIDER == CHIP_CLOCK_QSPI_ODD_DIVIDER &&
              M4CLK_SOC_CLK_SEL_SOC_PLL == ChipClockSourceSocPll);
// Ties the header's offsets to the family order gpio_access relies on; a family inserted in the
// middle of ChipGpioReg breaks the build here.
static_assert(GPIO_UULP_INT_STATUS == kGpioFamilyStride * ChipGpioRegUulpIntStatus &&
              GPIO_HP_INT_CONFIG(0) == kGpioFamilyStride * ChipGpioRegHpSlotConfig &&
              GPIO_ULP_ON_HP(0) == kGpioFamilyStride * ChipGpioRegUlpOnHp);
// The pin counts matter beyond the bits: kGpioFamilySize uses the header's, so the model must have
// just as many pins.
static_assert(GPIO_PIN_INPUT == CHIP_GPIO_PIN_INPUT && GPIO_PIN_OUT == CHIP_GPIO_PIN_OUT &&
              GPIO_PAD_REN == CHIP_GPIO_PAD_REN && GPIO_PAD_PULL_SHIFT == CHIP_GPIO_PAD_PULL_SHIFT &&
              GPIO_PAD_DRIVE_HIGH == CHIP_GPIO_PAD_DRIVE_HIGH && GPIO_UULP_INPUT_EN == CHIP_GPIO_UULP_INPUT_EN &&
              GPIO_UULP_OUT == CHIP_GPIO_UULP_OUT && GPIO_UULP_BUFFER_EN == CHIP_GPIO_UULP_BUFFER_EN &&
              GPIO_ULP_ON_HP_ENABLE == CHIP_GPIO_ULP_ON_HP_ENABLE && GPIO_INT_PORT_SHIFT == CHIP_GPIO_SLOT_PORT_SHIFT &&
              GPIO_INT_RISE == CHIP_GPIO_SLOT_RISE && GPIO_INT_FALL == CHIP_GPIO_SLOT_FALL &&
              GPIO_INT_MASKED == CHIP_GPIO_SLOT_MASK && GPIO_HP_PIN_COUNT == CHIP_GPIO_HP_PINS &&
              GPIO_ULP_PIN_COUNT == CHIP_GPIO_ULP_PINS && GPIO_UULP_PIN_COUNT == CHIP_GPIO_UULP_PINS);
static_assert(UART_IIR_FIFOS_ENABLED == CHIP_UART_IIR_FIFOS_ENABLED && UART_IIR_NONE == CHIP_UART_IIR_NONE &&
              UART_IIR_RDA == CHIP_UART_IIR_RDA && UART_IIR_RLS == CHIP_UART_IIR_RLS &&
              UART_IIR_CTI == CHIP_UART_IIR_CTI && UART_FCR_FIFOE == CHIP_UART_FCR_FIFOE &&
              UART_FCR_DMAM == CHIP_UART_FCR_DMAM && UART_FCR_RFIFOR == CHIP_UART_FCR_RFIFOR &&
              UART_FCR_XFIFOR == CHIP_UART_FCR_XFIFOR && UART_LCR_DLAB == CHIP_UART_LCR_DLAB &&
              UART_MCR_RTS == CHIP_UART_MCR_RTS && UART_MCR_AFCE == CHIP_UART_MCR_AFCE &&
              UART_LSR_OE == CHIP_UART_LSR_OE && UART_LSR_FE == CHIP_UART_LSR_FE && UART_LSR_BI == CHIP_UART_LSR_BI &&
              UART_LSR_TEMT == CHIP_UART_LSR_TEMT && UART_USR_TFNF == CHIP_UART_USR_TFNF &&
              UART_USR_TFE == CHIP_UART_USR_TFE && UART_USR_RFNE == CHIP_UART_USR_RFNE);
// The descriptor size must agree because firmware and model share the descriptors in memory, where
// no register access translates between them.
static_assert(UDMA_CHANNEL_COUNT == CHIP_DMA_CHANNELS && UDMA_DESCRIPTOR_SIZE == sizeof(ChipDmaDescriptor) &&
              UDMA0_IRQn == CHIP_DMA_IRQ_UDMA0 && UDMA1_IRQn == CHIP_DMA_IRQ_UDMA1 && GPDMA_IRQn == CHIP_DMA_IRQ_GPDMA);
// Confirms the 0x10-byte spacing that pwm_access divides by.
static_assert(MCPWM_CHANNEL_COUNT == CHIP_PWM_CHANNELS && MCPWM_RUN(0) == 0x10u * ChipPwmRegRun &&
              MCPWM_POLARITY == 0x10u * ChipPwmRegPolarity);
static_assert(QEI_VELOCITY_CONTROL == 4 * ChipQeiRegVelocityControl && QEI_INT_STATUS == 4 * ChipQeiRegIntStatus &&
              QEI_INT_POSITION_RESET == CHIP_QEI_INT_POSITION_RESET &&
              QEI_INT_VELOCITY_LESS == CHIP_QEI_INT_VELOCITY_LESS &&
              QEI_INT_POSITION_MATCH == CHIP_QEI_INT_POSITION_MATCH &&
              QEI_INT_VELOCITY_DONE == CHIP_QEI_INT_VELOCITY_DONE && QEI_IRQn == CHIP_QEI_IRQ);
static_assert(HWRNG_DATA == 4 * ChipRngRegData && HWRNG_CONTROL_TRUE_RANDOM == CHIP_RNG_CONTROL_TRUE_RANDOM);
// The models raise interrupts by their own numbers, which must be those under which the firmware
// enables its lines.
static_assert(EGPIO_PIN_0_IRQn == CHIP_GPIO_IRQ_HP_SLOT0 && ULP_EGPIO_PIN_IRQn == CHIP_GPIO_IRQ_ULP &&
              NPSS_TO_MCU_GPIO_INTR_IRQn == CHIP_GPIO_IRQ_UULP && SysTick_IRQn == HK_IRQ_SYSTICK);
static_assert(SCB_SHCSR_USGFAULTENA_Msk == CHIP_SCB_SHCSR_USGFAULTENA && SCB_CFSR_BFARVALID_Msk == CHIP_SCB_CFSR_BFARVALID &&
              SCB_CFSR_MMARVALID_Msk == CHIP_SCB_CFSR_MMARVALID && SCB_CFSR_DIVBYZERO_Msk == CHIP_SCB_CFSR_DIVBYZERO &&
              SCB_CFSR_PRECISERR_Msk == CHIP_SCB_CFSR_PRECISERR && SCB_CFSR_MSTKERR_Msk == CHIP_SCB_CFSR_MSTKERR &&
              SCB_AIRCR_SYSRESETREQ_Msk == CHIP_SCB_AIRCR_SYSRESETREQ &&
              (SCB_AIRCR_VECTKEY << SCB_AIRCR_VECTKEY_Pos) == CHIP_SCB_AIRCR_VECTKEY &&
              SCB_AIRCR_PRIGROUP_Msk == CHIP_SCB_AIRCR_PRIGROUP);
static_assert(SysTick_CTRL_ENABLE_Msk == CHIP_SYSTICK_CTRL_ENABLE && SysTick_CTRL_TICKINT_Msk == CHIP_SYSTICK_CTRL_TICKINT &&
              SysTick_CTRL_CLKSOURCE_Msk == CHIP_SYSTICK_CTRL_CLKSOURCE && SysTick_LOAD_RELOAD_Msk == CHIP_SYSTICK_LOAD_MAX);
static_assert(DWT_CTRL_CYCCNTENA_Msk == CHIP_DWT_CTRL_CYCCNTENA && CoreDebug_DEMCR_TRCENA_Msk == CHIP_DWT_DEMCR_TRCENA &&
              CoreDebug_DEMCR_MON_EN_Msk == CHIP_DWT_DEMCR_MON_EN && CoreDebug_DHCSR_C_DEBUGEN_Msk == CHIP_DHCSR_C_DEBUGEN);

}  // namespace

// A read of an address register through this function gives the low 32 bits only;
// si91x_read_address gives the whole.
uint32_t si91x_read32(uint32_t address) {
    return uint32_t(bus_read(address, Width::Word));
}

void si91x_write32(uint32_t address, uint32_t value) {
    bus_write(address, Width::Word, value);
}

// Of all the blocks, only the NVIC and SCB priority bytes accept this width; a byte read elsewhere
// raises the bus fault and gives 0.
uint8_t si91x_read8(uint32_t address) {
    return uint8_t(bus_read(address, Width::Byte));
}

void si91x_write8(uint32_t address, uint8_t value) {
    bus_write(address, Width::Byte, value);
}

// Differs from a 32-bit read only in the DMA and SCB blocks; the other registers come back
// zero-extended.
uintptr_t si91x_read_address(uint32_t address) {
    return bus_read(address, Width::Address);
}

// Needed for pointers on a 64-bit host, for example the DMA descriptor base or the vector table,
// which si91x_write32 would cut short.
void si91x_write_address(uint32_t address, uintptr_t value) {
    bus_write(address, Width::Address, value);
}
