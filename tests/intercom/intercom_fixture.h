// What the host link's tests share: the board and the service started as the boot sequence
// would, the host side on the virtual chip's in-process UART peer, and log inspection.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "applications/services/intercom/intercom.h"
#include "host/link/link.h"
#include "sim/host_link/sim_platform.h"

// Brings up the board parts the link needs (clocks, DMA, pins, serial control).
void intercom_test_board_up();

// intercom_test_board_up, then the service in its thread "IntercomSrv" (2,048 bytes) as the
// service runner starts it; returns the record "intercom".
Intercom* intercom_test_start_service();

// The host side on USART0's in-process peer, with the firmware's version string.
struct TestHost {
    hostlink::Transport* transport = nullptr;  // owned by the link
    std::unique_ptr<hostlink::HostLink> link;
};
TestHost intercom_test_host(hostlink::LinkOptions options = {});

// Records every status the link reports, with the tick, in the thread that changed it.
struct StatusRecord {
    uint32_t tick;
    IntercomStatus status;
};
class StatusRecorder {
public:
    explicit StatusRecorder(Intercom* instance);
    std::vector<StatusRecord> records() const;
    IntercomStatus last() const;
    // Waits (in simulated time) until `status` was reported or `timeout_ms` passed.
    bool wait_for(IntercomStatus status, uint32_t timeout_ms) const;

    struct Shared;

private:
    Shared* shared_;
};

// One log line's text after its tick: "[E][Intercom] \x1b[0mCorrupt frame received\r\n".
std::string intercom_test_line(char level, const std::string& tag, const std::string& message);
// The tick printed in front of the line that contains position `at`.
uint32_t intercom_test_tick_of(const std::string& log, size_t at);

// Runs `body` in a host-side task of the simulation (priority above the firmware's services);
// join it before the test body ends.
std::unique_ptr<hostlink::Task> intercom_test_host_task(std::function<void()> body);
