// System-test harness: boots the whole firmware (main, the board, every service and start-up
// hook) on the virtual chip in virtual time, with the host side running in the same simulated
// time as a task of the host kernel.
#pragma once

#include <functional>
#include <stdint.h>
#include <string>

#include "sim/kernel/host_kernel.h"

struct FwSystemOptions {
    HkClock clock = HkClockVirtual;
    bool echo_log = false;  // copy the log port to stderr as well (also: ZORBEL_TEST_LOG=1)
    // Runs in the main flow of control before the firmware's main: set up chip inputs (a button
    // held through power-up), attach peers. May be empty.
    std::function<void()> before_boot;
};

struct FwSystemResult {
    bool crashed = false;  // the firmware stopped through the crash routine
    std::string log;       // everything the firmware wrote to its log port
    uint32_t end_tick = 0;
};

// Boots the firmware and runs `host` in a host-kernel task (priority 20, host code: it may use
// the virtual chip's host interfaces and the host-link library's simulation platform). Returns
// when `host` returns or the firmware crashed.
FwSystemResult fw_system_run(const std::function<void()>& host, const FwSystemOptions& options = {});

// Inside a running system test: the log port's output so far.
std::string fw_system_log();
// Inside a running system test: waits (in simulated time, from the host task) until `text`
// appears in the log after position `from`, or `timeout_ms` passes. Returns its position or
// std::string::npos.
size_t fw_system_wait_for_log(const std::string& text, uint32_t timeout_ms, size_t from = 0);
