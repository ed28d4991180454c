// Clock gates, the clock tree, the kernel tick and the QSPI flash clock.
#include <gtest/gtest.h>

#include "sim/chip/chip_clock.h"
#include "sim/chip/chip_nvic.h"
#include "sim/chip/chip_systick.h"
#include "sim/kernel/host_kernel.h"
#include "si91x_clock.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_clock.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_qspi.h"
#include "tests/board/board_run.h"
#include "tests/support/fw_check.h"

namespace {

// Register number (1 to 3 the M4 registers, 4 the ULP register) and bit of a gate.
struct Gate {
    VeskHalBus bus;
    uint32_t reg;
    uint32_t bit;
};

// Includes the three ids at which gate_on moves to the next register: GEN_SPI_MST1_HCLK, BUS_CLK
// and UlpTOUCH_SENSOR_PCLK. Bit numbers do not follow the order of the ids: UlpTOUCH_SENSOR_PCLK
// opens the ULP block but is bit 31.
const Gate kGates[] = {
    {VeskHalBusUSART1_PCLK, 1, 0},         {VeskHalBusULPSS_CLK, 1, 31},      {VeskHalBusHWRNG_PCLK, 1, 22},
    {VeskHalBusGEN_SPI_MST1_HCLK, 2, 0},   {VeskHalBusUDMA_HCLK, 2, 6},       {VeskHalBusQEI_PCLK, 2, 17},
    {VeskHalBusMCPWM_PCLK, 2, 18},         {VeskHalBusRMII_SOFT_RESET, 2, 31}, {VeskHalBusBUS_CLK, 3, 0},
    {VeskHalBusEGPIO_CLK, 3, 16},          {VeskHalBusICACHE, 3, 27},         {VeskHalBusUlpTOUCH_SENSOR_PCLK, 4, 31},
    {VeskHalBusUlpEGPIO_CLK_EN, 4, 14},    {VeskHalBusUlpPCLK_UART, 4, 9},    {VeskHalBusUlpPCM, 4, 0},
};

TEST(BoardBus, EveryIdIsOneBit) {
    EXPECT_EQ(VeskHalBusMAX, 107);
    for(uint32_t id = 0; id < VeskHalBusMAX; id++) {
        uint32_t mask = vesk_hal_bus[id];
        // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and
        // fails. Zero would pass that test too, so it is ruled out first.
        EXPECT_TRUE(mask != 0 && (mask & (mask - 1)) == 0) << id;
    }
    for(const Gate& g : kGates) EXPECT_EQ(vesk_hal_bus[g.bus], 1u << g.bit) << g.bus;
}

TEST(BoardBus, EnableDisableEnableSwitchesTheGate) {
    // The body leaves out board_early, which switches gates on itself and would upset the
    // comparisons of whole registers below.
    FwTestResult result = board_run([] {
        for(const Gate& g : kGates) {
            vesk_hal_bus_enable(g.bus);
            // The whole register is compared, not one bit, so a gate switched on by mistake next
            // to the wanted one fails as well.
            EXPECT_EQ(chip_clock_gates(g.reg), 1u << g.bit) << g.bus;
            vesk_hal_bus_disable(g.bus);
            EXPECT_EQ(chip_clock_gates(g.reg), 0u) << g.bus;
            vesk_hal_bus_enable(g.bus);
            EXPECT_EQ(chip_clock_gates(g.reg), 1u << g.bit) << g.bus;
            // Leaves the register empty for the next row, which may share it: GEN_SPI_MST1_HCLK
            // and UDMA_HCLK are both in register 2.
            vesk_hal_bus_disable(g.bus);
        }
    });
    expect_clean(result);
}

TEST(BoardBus, TheUlpRegisterKeepsItsOtherGates) {
    FwTestResult result = board_run([] {
        vesk_hal_bus_enable(VeskHalBusUlpPCLK_UART);
        vesk_hal_bus_enable(VeskHalBusUlpSCLK_UART);
        vesk_hal_bus_disable(VeskHalBusUlpPCLK_UART);
        // Bits 9 and 10 were both on (0x600). Switching off bit 9 must leave 0x400, which a write
        // of the whole register with zero would lose.
        EXPECT_EQ(chip_clock_gates(4), 1u << 10);
    });
    expect_clean(result);
}

TEST(BoardBus, SecondEnableOrDisableOfAnOffGateStops) {
    struct Case {
        const char* name;
        void (*body)();
    };
    // Gates are not reference counted: an enable needs the gate off and a disable needs it on.
    // VeskHalBusMAX, 107, is the first id past the table.
    const Case cases[] = {
        {"enable twice, M4 register", [] { vesk_hal_bus_enable(VeskHalBusUDMA_HCLK); vesk_hal_bus_enable(VeskHalBusUDMA_HCLK); }},
        {"enable twice, ULP register",
         [] { vesk_hal_bus_enable(VeskHalBusUlpEGPIO_CLK_EN); vesk_hal_bus_enable(VeskHalBusUlpEGPIO_CLK_EN); }},
        {"disable an off gate", [] { vesk_hal_bus_disable(VeskHalBusQEI_PCLK); }},
        {"id out of range", [] { vesk_hal_bus_enable(VeskHalBusMAX); }},
    };
    for(const Case& c : cases) {
        // A run of its own resets the chip for the case, so a gate left on when one body stops
        // cannot change the outcome of the next.
        FwTestResult result = board_run(c.body);
        expect_stop(result, "vesk_check failed", c.name);
    }
}

TEST(BoardClock, ClockTreeReaches180MHz) {
    FwTestResult result = board_run([] {
        board_early();
        // The reference clock after reset.
        EXPECT_EQ(SystemCoreClock, 40000000u);
        // The figure follows the reference clock: 40,000,000 / 1,000,000 = 40.
        EXPECT_EQ(vesk_hal_cpu_get_cycles_per_us(), 40u);
        vesk_hal_clock_init();
        EXPECT_EQ(SystemCoreClock, 180000000u);
        // The firmware's variable and the chip's own clock are checked separately, since
        // SystemCoreClock could be set without the hardware having switched.
        EXPECT_EQ(chip_clock_core_hz(), 180000000u);
        EXPECT_EQ(vesk_hal_cpu_get_cycles_per_us(), 180u);
        EXPECT_EQ(chip_clock_intf_pll_hz(), 160000000u);
        // A 1 kHz tick at the kernel's pre-emption level 15.
        EXPECT_EQ(chip_systick_reload(), 179999u);
        // SysTick counts from the reload value down to 0 inclusive, so 179,999 means 180,000
        // cycles a tick, and 180,000,000 / 180,000 is 1000 Hz.
        EXPECT_EQ(chip_systick_rate_hz(), 1000u);
        // A larger number is less urgent, so the pin interrupts, which run at priority 5, can
        // pre-empt the tick.
        EXPECT_EQ(chip_nvic_get_priority(HK_IRQ_SYSTICK), 15u);
        // QSPI from the interface PLL (input 1), divider 1, and its gates on again.
        uint32_t qspi = chip_clock_read(ChipClockRegQspiClkConfig);
        EXPECT_EQ(qspi & CHIP_CLOCK_QSPI_INPUT_MASK, 1u);
        EXPECT_EQ((qspi & CHIP_CLOCK_QSPI_DIVIDER_MASK) >> CHIP_CLOCK_QSPI_DIVIDER_SHIFT, 1u);
        // Two bits are wanted at once, so the masked value is compared with both. A test for
        // non-zero would pass with one gate still off.
        EXPECT_EQ(chip_clock_gates(2) & (vesk_hal_bus[VeskHalBusQSPI_CLK] | vesk_hal_bus[VeskHalBusQSPI_HCLK]),
                  vesk_hal_bus[VeskHalBusQSPI_CLK] | vesk_hal_bus[VeskHalBusQSPI_HCLK]);
        EXPECT_NE(chip_clock_gates(3) & vesk_hal_bus[VeskHalBusQSPI_CLK_ONEHOT], 0u);
    });
    expect_clean(result);
    // The escape sequence between the tag and the text resets the log's colour and is part of the
    // stored line, so the search has to include it.
    EXPECT_TRUE(log_has(result.log, "[VeskHalClock] \033[0mInit OK")) << result.log;
}

// The board's tick handler drives the kernel: a tick every 180,000 cycles, its time counted.
TEST(BoardClock, TheBoardsTickHandlerDrivesTheKernelAtOneKilohertz) {
    FwTestResult result = board_run([] {
        board_clocks();
        // The baselines are taken after board_clocks, because until then the core runs at 40 MHz
        // and a tick would not match the 180,000 cycles used below.
        uint32_t isr_before = vesk_hal_interrupt.time_in_isr_total;
        uint32_t ticks_before = hk_tick_count();
        uint64_t cycles_before = hk_cycles();
        hk_task_delay(50);
        double ticks = hk_tick_count() - ticks_before;
        double cycles = double(hk_cycles() - cycles_before);
        EXPECT_GE(ticks, 50.0);
        // Fifty ticks are about 9,000,000 cycles. The tolerance of one tick allows for the partly
        // elapsed ticks at both ends of the measurement.
        EXPECT_NEAR(ticks, cycles / 180000.0, 1.0);
        EXPECT_GT(vesk_hal_interrupt.time_in_isr_total, isr_before);
    });
    expect_clean(result);
}

TEST(BoardQspi, ArgumentsAndAbsentClocks) {
    FwTestResult result = board_run([] {
        board_early();
        EXPECT_EQ(vesk_hal_qspi_flash_clk_config(nullptr, QSPI_ULPREFCLK, false, false, 1), INVALID_PARAMETERS);
        // 64 is one above the largest divider; 63 is accepted further down.
        EXPECT_EQ(vesk_hal_qspi_flash_clk_config(M4CLK, QSPI_ULPREFCLK, false, false, 64), INVALID_PARAMETERS);
        // Both gave up before touching the gates.
        EXPECT_EQ(chip_clock_gates(2) & vesk_hal_bus[VeskHalBusQSPI_CLK], 0u);
        // No PLL runs yet: a PLL source fails, and the gates are on again all the same.
        EXPECT_EQ(vesk_hal_qspi_flash_clk_config(M4CLK, QSPI_SOCPLLCLK, false, false, 1), ERROR_CLOCK_NOT_ENABLED);
        // A refused PLL source must not leave the flash without its clock, so the gate is checked
        // after the failed call.
        EXPECT_NE(chip_clock_gates(2) & vesk_hal_bus[VeskHalBusQSPI_CLK], 0u);
        EXPECT_EQ(vesk_hal_qspi_flash_clk_config(M4CLK, QSPI_MODELPLLCLK2, false, false, 1), ERROR_CLOCK_NOT_ENABLED);
        EXPECT_EQ(vesk_hal_qspi_flash_clk_config(M4CLK, (QSPI_CLK_SRC_SEL_T)7, false, false, 1), INVALID_PARAMETERS);
        // The reference needs no PLL; swallow and odd divider land in the register.
        EXPECT_EQ(vesk_hal_qspi_flash_clk_config(M4CLK, QSPI_ULPREFCLK, true, true, 63), RSI_OK);
        uint32_t qspi = chip_clock_read(ChipClockRegQspiClkConfig);
        // The whole register is compared, so this also shows that the ULP reference is input 0: no
        // input bit may be set next to the divider and the two flags.
        EXPECT_EQ(qspi, (63u << CHIP_CLOCK_QSPI_DIVIDER_SHIFT) | CHIP_CLOCK_QSPI_SWALLOW | CHIP_CLOCK_QSPI_ODD_DIVIDER);
        EXPECT_EQ(vesk_hal_qspi_flash_clk_config(M4CLK, M4_SOCCLKNOSWLSYNCCLKTREEGATED, false, false, 2), RSI_OK);
        // This source needs a gate of its own in register 3, and selecting it switches that gate
        // on.
        EXPECT_NE(chip_clock_gates(3) & vesk_hal_bus[VeskHalBusQSPI_M4_SOC_SYNC], 0u);

        EXPECT_EQ(vesk_hal_qspi_flash_check_present(M4CLK, SOC_PLL_CLK_PRESENT), (uint32_t)ERROR_CLOCK_NOT_ENABLED);
        // An id that the check does not know is reported as present, so RSI_OK alone does not
        // prove that a PLL is running.
        EXPECT_EQ(vesk_hal_qspi_flash_check_present(M4CLK, (CLK_PRESENT_T)9), (uint32_t)RSI_OK);
        vesk_hal_clock_init();
        EXPECT_EQ(vesk_hal_qspi_flash_check_present(M4CLK, SOC_PLL_CLK_PRESENT), (uint32_t)RSI_OK);
        EXPECT_EQ(vesk_hal_qspi_flash_check_present(M4CLK, INTF_PLL_CLK_PRESENT), (uint32_t)RSI_OK);
        // Building the clock tree starts the SoC and interface PLLs but not the I2S one, which
        // still reports an error afterwards.
        EXPECT_EQ(vesk_hal_qspi_flash_check_present(M4CLK, I2S_PLL_CLK_PRESENT), (uint32_t)ERROR_CLOCK_NOT_ENABLED);
    });
    expect_clean(result);
}

}  // namespace
