// Board-layer tests run on a freshly reset chip: the firmware harness power-cycles the firmware
// image, and this power-cycles the virtual chip as well.
#pragma once

#include <functional>
#include <string>

#include "targets/vesk_hal/vesk_hal_bus.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"

FwTestResult board_run(const std::function<void()>& body, const FwTestOptions& options = {});

// The board's early start-up that most tests need: vector table, cycle counter, clock value,
// DMA controller, pins.
void board_early(void);
// The clock tree at 180 MHz as well (its "Init OK" goes to the log).
void board_clocks(void);

// Whether the clock gate is on in the chip.
bool gate_on(VeskHalBus bus);
