/*
 * Runs one test body inside a freshly reset firmware image and gathers its log, crash state and
 * last tick. fw_test_run resets image, chips and kernel, then hands control to firmware_main,
 * which starts a reclaimer and the test thread before entering vesk_run. The run ends through
 * hk_stop, called by the test thread once the body returns or by the halt hook. They all share one
 * Run on the caller's stack, reached through current_run, so runs must not overlap.
 */
#include "tests/support/fw_test.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sim/chip/chip.h"
#include "sim/image/firmware_image.h"
#include "sim/nwp/nwp.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread.h"
#include "vesk/vesk.h"

namespace {

struct Run {
    const std::function<void()>* body = nullptr;
    bool echo = false;
    std::mutex mutex;
    std::string log;
    std::atomic<bool> crashed{false};
};

Run* current_run = nullptr;

void capture(const uint8_t* data, size_t size, void* context) {
    Run* run = static_cast<Run*>(context);
    // The lock lets fw_test_log copy the string while another thread is logging.
    std::lock_guard<std::mutex> guard(run->mutex);
    run->log.append(reinterpret_cast<const char*>(data), size);
    if(run->echo) fwrite(data, 1, size, stderr);
}

int32_t test_thread(void* context) {
    Run* run = static_cast<Run*>(context);
    (*run->body)();
    hk_stop();
    return 0;
}

int32_t reclaimer_thread(void*) {
    vesk_thread_scrub();
    return 0;
}

void firmware_main(void* context) {
    Run* run = static_cast<Run*>(context);
    vesk_init();
    vesk_log_add_handler(VeskLogHandler{capture, run});
    VeskThread* reclaimer = vesk_thread_alloc_ex("Init", 1024, reclaimer_thread, nullptr);
    vesk_thread_start(reclaimer);
    VeskThread* test = vesk_thread_alloc_ex("Test", 16384, test_thread, run);
    vesk_thread_start(test);
    vesk_run();
}

// The hook gets no context argument, so it finds the run through current_run.
void halted() {
    if(current_run) current_run->crashed = true;
    hk_stop();
}

}  // namespace

FwTestResult fw_test_run(const std::function<void()>& body, const FwTestOptions& options) {
    Run run;
    run.body = &body;
    const char* env = getenv("ZORBEL_TEST_LOG");
    // An unset or empty variable, or one starting with 0, leaves the choice to echo_log.
    run.echo = options.echo_log || (env && *env && *env != '0');
    current_run = &run;

    sim_image_reset();
    chip_power_on_reset();
    nwp_power_on_reset();
    HkConfig config{options.clock, options.carriers};
    hk_init(&config);
    hk_set_halt_hook(halted);
    if(options.carriers == HkCarriersFibers) {
        // The fibers need no thread of their own: they run on this one, which gets it back at the end.
        hk_run_main(firmware_main, &run);
    } else {
        std::thread cpu([&] { hk_run_main(firmware_main, &run); });
        cpu.join();
    }
    FwTestResult result;
    result.end_tick = hk_tick_count();
    hk_shutdown();
    current_run = nullptr;

    result.crashed = run.crashed;
    std::lock_guard<std::mutex> guard(run.mutex);
    result.log = run.log;
    return result;
}

std::string fw_test_log() {
    if(!current_run) return {};
    std::lock_guard<std::mutex> guard(current_run->mutex);
    return current_run->log;
}
