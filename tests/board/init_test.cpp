// The two start-up sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip/chip_pwm.h"
#include "sim/chip/chip_uart.h"
#include "targets/vesk_hal/vesk_hal.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_serial_control.h"
#include "tests/board/board_run.h"
#include "tests/support/fw_check.h"
#include "vesk/core/vesk_log.h"

namespace {

TEST(BoardInit, SequencesBringTheBoardUpInOrder) {
    FwTestResult result = board_run([] {
        // Raised before any start-up runs, because the RNG line looked for below is logged at
        // debug level.
        vesk_log_set_level(VeskLogLevelDebug);
        vesk_hal_init_early();
        EXPECT_TRUE(gate_on(VeskHalBusUDMA_HCLK));
        EXPECT_TRUE(gate_on(VeskHalBusEGPIO_CLK));
        EXPECT_TRUE(gate_on(VeskHalBusUlpEGPIO_CLK_EN));
        // The early sequence leaves the core on its reference clock; the full one below builds the
        // clock tree.
        EXPECT_EQ(SystemCoreClock, 40000000u);
        vesk_hal_init();
        EXPECT_EQ(SystemCoreClock, 180000000u);
        EXPECT_TRUE(gate_on(VeskHalBusHWRNG_PCLK));
        EXPECT_TRUE(gate_on(VeskHalBusMCPWM_PCLK));
        EXPECT_EQ(chip_pwm_channel(0).period, 60000u);
        // The log port is the ULP UART at 230,400 baud, free for an owner.
        EXPECT_NE(vesk_hal_serial[VeskHalSerialIdUlpuart].handle, nullptr);
        EXPECT_DOUBLE_EQ(chip_uart_baud(ChipUartUlp), 230400.0);
        // The log port has a handle but does not count as in use, so set-up alone does not claim
        // it.
        EXPECT_FALSE(vesk_hal_serial_control_is_in_use(VeskHalSerialIdUlpuart));
    });
    expect_clean(result);
    const std::vector<std::string> lines = {
        "[I][VeskHalOs] \033[0mInit OK",        "[I][VeskHalClock] \033[0mInit OK",
        "[D][RNG] \033[0mInitializing RNG",     "[I][VeskHalInterrupt] \033[0mInit OK",
        "[I][VeskHalResources] \033[0mInit OK",
    };
    size_t at = 0;
    for(const std::string& line : lines) {
        // The search starts at the previous match, so a line logged too early is not found. Other
        // lines may come in between.
        size_t found = result.log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in:\n" << result.log;
        // After a miss the position stays at the last match, so the remaining lines are still
        // checked and reported.
        if(found != std::string::npos) at = found;
    }
}

}  // namespace
