/*
 * Resets the virtual chip before the firmware harness runs a test body, and gives bodies two
 * depths of start-up, the second of which calls the first itself.
 */
#include "tests/board/board_run.h"

#include "sim/chip/chip.h"
#include "sim/chip/chip_clock.h"
#include "targets/vesk_hal/vesk_hal.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_clock.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "targets/vesk_hal/vesk_hal_dma.h"
#include "targets/vesk_hal/vesk_hal_resources.h"

FwTestResult board_run(const std::function<void()>& body, const FwTestOptions& options) {
    chip_power_on_reset();
    return fw_test_run(body, options);
}

void board_early(void) {
    vesk_hal_cortex_init_early();
    vesk_hal_clock_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_dma_init_early();
    vesk_hal_resources_init_early();
}

void board_clocks(void) {
    board_early();
    vesk_hal_clock_init();
}

bool gate_on(VeskHalBus bus) {
    // The ids are ordered by register, so the first id of a block marks its lower edge:
    // VeskHalBusBUS_CLK is not below itself and gives register 3.
    uint32_t reg = bus < VeskHalBusGEN_SPI_MST1_HCLK ? 1 : bus < VeskHalBusBUS_CLK ? 2 : bus < VeskHalBusUlpTOUCH_SENSOR_PCLK ? 3 : 4;
    return chip_clock_gates(reg) & vesk_hal_bus[bus];
}
