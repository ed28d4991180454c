/*
 * Starts the virtual board and the link service, sets up a host at the far end of USART0, and
 * records and inspects what the service reports. Starting the service includes bringing up the
 * board, and the returned instance is what a StatusRecorder subscribes to. Status changes are
 * stored by a callback in the thread that made them, while tests query them from their own thread,
 * so both sides go through one mutex. The log helpers rebuild a line's text without its tick and
 * read the tick separately.
 */
#include "tests/intercom/intercom_fixture.h"

#include <stdlib.h>

#include <mutex>

#include "sim/chip/chip.h"
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal.h"
#include "targets/vesk_hal/vesk_hal_serial_control.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_state.h"
#include "vesk/core/vesk_thread.h"

void intercom_test_board_up() {
    // The test harness restores the firmware's memory only; the chip starts from its reset state.
    chip_power_on_reset();
    // The HAL sets up the chip after its reset; in the opposite order the reset would undo that
    // setup.
    vesk_hal_init_early();
    vesk_hal_init();
    // The harness captures the log itself; writing it to the log port as well (polled at
    // 230,400 baud) would only cost simulated time.
    vesk_hal_serial_control_set_logging_config(VeskHalSerialIdMax, VESK_HAL_SERIAL_CONTROL_LOG_BAUD);
    // As the boot sequence leaves it.
    vesk_log_set_level(VeskLogLevelDebug);
}

Intercom* intercom_test_start_service() {
    intercom_test_board_up();
    VeskThread* thread = vesk_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
    vesk_thread_start(thread);
    return static_cast<Intercom*>(vesk_record_open(INTERCOM_RECORD_NAME));
}

TestHost intercom_test_host(hostlink::LinkOptions options) {
    // The handshake compares version strings, so a test that names no version gets the firmware's
    // own and matches.
    if(options.version.empty()) options.version = intercom_get_version_string();
    std::unique_ptr<hostlink::Transport> transport = hostlink::sim_transport(ChipUartUsart0);
    TestHost host;
    // Taken before the move, which empties the unique_ptr. It stays valid only as long as
    // host.link does.
    host.transport = transport.get();
    host.link = std::make_unique<hostlink::HostLink>(hostlink::sim_platform(), std::move(transport), options);
    return host;
}

struct StatusRecorder::Shared {
    mutable std::mutex mutex;
    std::vector<StatusRecord> records;
};

namespace {

void record_status(const void* item, void* context) {
    auto* shared = static_cast<StatusRecorder::Shared*>(context);
    std::lock_guard<std::mutex> guard(shared->mutex);
    // The tick is read under the lock, so the records stay in tick order.
    shared->records.push_back({vesk_get_tick(), IntercomStatus(*static_cast<const uint8_t*>(item))});
}

}  // namespace

StatusRecorder::StatusRecorder(Intercom* instance) {
    // A state never drops a subscriber, so the record lives as long as the program.
    static std::vector<std::unique_ptr<Shared>> kept;
    kept.push_back(std::make_unique<Shared>());
    // The pointer survives growth of kept, because only the unique_ptrs move, not what they own.
    shared_ = kept.back().get();
    vesk_state_subscribe(intercom_get_state(instance), record_status, shared_);
}

std::vector<StatusRecord> StatusRecorder::records() const {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    return shared_->records;
}

IntercomStatus StatusRecorder::last() const {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    // Unknown also stands for no report at all.
    return shared_->records.empty() ? IntercomStatusUnknown : shared_->records.back().status;
}

// Searches the whole history, so a status reported before the call or replaced since also counts;
// last() gives the current one.
bool StatusRecorder::wait_for(IntercomStatus status, uint32_t timeout_ms) const {
    uint32_t start = vesk_get_tick();
    for(;;) {
        {
            // The lock is released before the delay, or the callback could not add the awaited
            // status.
            std::lock_guard<std::mutex> guard(shared_->mutex);
            for(const StatusRecord& r : shared_->records)
                if(r.status == status) return true;
        }
        // The unsigned difference stays right when the tick counter wraps.
        if(vesk_get_tick() - start >= timeout_ms) return false;
        vesk_delay_tick(1);
    }
}

std::string intercom_test_line(char level, const std::string& tag, const std::string& message) {
    return std::string("[") + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
}

uint32_t intercom_test_tick_of(const std::string& log, size_t at) {
    // Pass a position that was found: npos would search from the end of the log and read behind
    // its last line.
    size_t start = log.rfind("\r\n", at);
    start = start == std::string::npos ? 0 : start + 2;
    return uint32_t(strtoul(log.c_str() + start, nullptr, 10));
}

std::unique_ptr<hostlink::Task> intercom_test_host_task(std::function<void()> body) {
    return hostlink::sim_platform().start_task("TestHost", std::move(body));
}
