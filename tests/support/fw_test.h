// Test harness: runs firmware code on the host kernel, in virtual time by default.
#pragma once

#include <functional>
#include <stdint.h>
#include <string>

#include "sim/kernel/host_kernel.h"

struct FwTestOptions {
    HkClock clock = HkClockVirtual;
    // Fibers carry the tasks on one host thread: task switches without system calls, for
    // harnesses that run the firmware many times (a debugger then sees one thread).
    HkCarriers carriers = HkCarriersThreads;
    bool echo_log = false;  // copy the firmware log to stderr as well (also: ZORBEL_TEST_LOG=1)
};

struct FwTestResult {
    bool crashed = false;  // the firmware stopped through the crash routine
    std::string log;       // every byte the firmware logged, as the log handlers received it
    uint32_t end_tick = 0;
};

// Power-cycles the firmware image and the virtual chip, starts the host kernel and the runtime (vesk_init, then a
// reclaimer thread running vesk_thread_scrub), and runs `body` in a runtime thread named "Test"
// (priority Normal, 16 KiB stack). Returns when `body` returns, or when the firmware crashed (the
// report is then at the end of `log`). Tests call it from the gtest thread.
FwTestResult fw_test_run(const std::function<void()>& body, const FwTestOptions& options = {});

// Inside a running test: the bytes logged so far.
std::string fw_test_log();
