// A register read through the chip's bus, against the model's own call behind it and the bare
// preemption point that every access is, from a runtime thread.
#include <chrono>
#include <functional>

#include "si91x_device.h"
#include "sim/chip/chip_clock.h"
#include "sim/kernel/host_kernel.h"
#include "tests/support/fw_test.h"

namespace {

volatile uint64_t register_sink;

double timed_in_firmware(int reads, const std::function<uint64_t()>& read) {
    double seconds = 0;
    fw_test_run([&] {
        auto start = std::chrono::steady_clock::now();
        for(int i = 0; i < reads; i++) register_sink = read();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    return seconds;
}

}  // namespace

double register_read_bus(int reads) {
    return timed_in_firmware(reads, [] { return si91x_read32(M4CLK_BASE + M4CLK_CLK_STATUS); });
}

double register_read_model(int reads) {
    return timed_in_firmware(reads, [] { return chip_clock_read(ChipClockRegStatus); });
}

double preemption_point(int reads) {
    return timed_in_firmware(reads, [] { return hk_cycles(); });
}
