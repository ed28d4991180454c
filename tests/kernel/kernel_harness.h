// Runs scenarios on the bare host kernel (no firmware): tasks are host functions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/kernel/host_kernel.h"

namespace kt {

// Creates a task that runs `body` and then suspends itself for good.
hk_task_t spawn(const char* name, uint8_t priority, std::function<void()> body, uint32_t stack_words = 1024);

// What carries the tasks in this test program: threads, or fibers in the build of the same tests
// that runs them on fiber carriers (kernel_fiber_tests).
HkCarriers carriers();

// Runs `setup` as the main flow of control, then starts the scheduler; returns when a task calls
// finish() (or the kernel otherwise stops). Cleans the kernel up afterwards.
void run(const std::function<void()>& setup, HkClock clock = HkClockVirtual);
void run(const std::function<void()>& setup, HkClock clock, HkCarriers carriers);

// Ends the scenario from inside a task.
void finish();

// A trace shared by the tasks of a scenario.
struct Trace {
    std::vector<std::string> events;
    void add(const std::string& e) { events.push_back(e); }
};

}  // namespace kt
