/*
 * Boots the whole firmware on the simulated chip, with a test's host function running beside it as
 * a task, and returns the console log, the end tick and whether it crashed. The kernel runs on a
 * thread of its own until the host function returns or the halt hook fires. One System, reached
 * through `current`, holds the state of the run, so runs must not overlap.
 */
#include "tests/support/fw_system.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/chip_uart_endpoint.h"
#include "sim/image/firmware_image.h"
#include "sim/image/firmware_libc.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/security/nwp_security_sim.h"

namespace {

struct System {
    const std::function<void()>* host = nullptr;
    const FwSystemOptions* options = nullptr;
    std::atomic<bool> crashed{false};
    std::string log_path;
    ChipUartConsole* console = nullptr;
    hk_task_record host_record{};
    std::vector<uint32_t> host_stack;
};

// Points to a local of fw_system_run, so it is set only during a run and cleared before that local
// goes away.
System* current = nullptr;

void host_task(void* context) {
    System* s = static_cast<System*>(context);
    (*s->host)();
    // The firmware does not end by itself; the return of the host function ends the run.
    hk_stop();
}

void boot(void* context) {
    System* s = static_cast<System*>(context);
    if(s->options->before_boot) s->options->before_boot();
    // Sized before the task gets its address. The vector must not be resized while the task lives.
    s->host_stack.assign(4096, 0);
    hk_task_create_static(host_task, "Host", uint32_t(s->host_stack.size()), s, 20, s->host_stack.data(),
                          &s->host_record);
    fw_main();
}

void halted() {
    // The flag is what tells a halt from a normal end, as both finish through hk_stop.
    if(current) current->crashed = true;
    hk_stop();
}

std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if(!f) return out;
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

}  // namespace

FwSystemResult fw_system_run(const std::function<void()>& host, const FwSystemOptions& options) {
    System system;
    system.host = &host;
    system.options = &options;
    char path[] = "/tmp/zorbel-system-log-XXXXXX";
    int fd = mkstemp(path);
    if(fd >= 0) close(fd);
    system.log_path = path;
    std::string error;
    system.console = chip_uart_console_open(path, &error);
    if(!system.console) {
        fprintf(stderr, "fw_system_run: %s\n", error.c_str());
        abort();
    }
    chip_uart_console_attach(system.console, ChipUartUlp);
    current = &system;

    sim_image_reset();
    chip_power_on_reset();
    nwp_power_on_reset();
    nwp_security_sim_power_on();
    HkConfig config{options.clock};
    hk_init(&config);
    hk_set_halt_hook(halted);
    std::thread cpu([&] { hk_run_main(boot, &system); });
    cpu.join();
    FwSystemResult result;
    // Read before the kernel is shut down.
    result.end_tick = hk_tick_count();
    hk_shutdown();
    current = nullptr;

    // Closed first, so the file is complete when it is read.
    chip_uart_console_close(system.console);
    result.crashed = system.crashed;
    result.log = read_file(system.log_path);
    unlink(system.log_path.c_str());
    const char* env = getenv("ZORBEL_TEST_LOG");
    if(options.echo_log || (env && *env && *env != '0')) fwrite(result.log.data(), 1, result.log.size(), stderr);
    return result;
}

std::string fw_system_log() {
    if(!current) return {};
    // Without the flush, recent output could be missing from the file.
    chip_uart_console_flush(current->console);
    return read_file(current->log_path);
}

size_t fw_system_wait_for_log(const std::string& text, uint32_t timeout_ms, size_t from) {
    uint32_t start = hk_tick_count();
    for(;;) {
        size_t at = fw_system_log().find(text, from);
        if(at != std::string::npos) return at;
        // The unsigned difference stays right when the tick counter wraps. With a timeout of 0 the
        // log is still searched once.
        if(hk_tick_count() - start >= timeout_ms) return std::string::npos;
        // Gives the other tasks time to run and write the awaited text.
        hk_task_delay(1);
    }
}
