/*
 * Runs a test body as a kernel task with the BLE world powered around it, and gathers the
 * centrals' events for the body to search. The event sink appends to one list under a mutex, and
 * the event functions read it under the same mutex. The waiting functions call the pump and then
 * delay by one tick, which is what lets simulated time and the other tasks move on.
 */
#include "tests/nwp_ble/ble_fixture.h"

#include <mutex>

#include "sim/kernel/host_kernel.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_sim.h"
#include "sim/nwp/nwp.h"
#include "sl_wifi.h"
#include "tests/kernel/kernel_harness.h"

#include <gtest/gtest.h>

namespace testble {

namespace {

std::mutex mutex;
std::vector<json> collected;
std::function<void()> pump_fn;

}  // namespace

bool start_nwp() {
    sl_wifi_device_configuration_t config{};
    config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    return sl_wifi_init(&config, nullptr, nullptr) == SL_STATUS_OK;
}

void run(const std::function<void()>& body, bool start) {
    clear_events();
    simble::central::set_event_sink([](const json& e) {
        std::lock_guard<std::mutex> guard(mutex);
        collected.push_back(e);
    });
    kt::run([&] {
        nwp_power_on_reset();
        ble_sim_power_on();
        kt::spawn(
            "Test", 16,
            [&] {
                if(start && !start_nwp()) ADD_FAILURE() << "the NWP did not start";
                // A failed ASSERT only returns from the body, so the power-off below still
                // happens.
                body();
                simble::central::remove_all();
                ble_sim_power_off();
                kt::finish();
            },
            16384);
    });
    simble::central::set_event_sink(nullptr);
    // The pump may refer to locals of the body, which are gone by now.
    pump_fn = nullptr;
}

void set_pump(std::function<void()> pump) { pump_fn = std::move(pump); }

void sleep_ms(uint32_t ms) {
    uint32_t end = hk_tick_count() + ms;
    // The signed difference stays right when the tick counter wraps: from 0xFFFFFFF0, 32 ms end at
    // 0x10, still 32 ahead.
    while(int32_t(end - hk_tick_count()) > 0) {
        if(pump_fn) pump_fn();
        hk_task_delay(1);
    }
}

bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    uint32_t end = hk_tick_count() + timeout_ms;
    for(;;) {
        if(pump_fn) pump_fn();
        // Checked before the deadline, so even a time-out of 0 gets one look.
        if(done()) return true;
        if(int32_t(end - hk_tick_count()) <= 0) return false;
        hk_task_delay(1);
    }
}

std::vector<json> events() {
    std::lock_guard<std::mutex> guard(mutex);
    return collected;
}

void clear_events() {
    std::lock_guard<std::mutex> guard(mutex);
    collected.clear();
}

json find_event(const std::string& type, uint32_t op) {
    std::lock_guard<std::mutex> guard(mutex);
    for(const json& e : collected)
        if(e.value("type", "") == type && (op == 0 || e.value("op", 0u) == op)) return e;
    return nullptr;
}

json wait_event(const std::string& type, uint32_t op, uint32_t timeout_ms) {
    json found;
    // An event that came before the call counts too; call clear_events() first to wait for a new
    // one.
    wait_until([&] { return !(found = find_event(type, op)).is_null(); }, timeout_ms);
    return found;
}

double now_ms() { return double(hk_cycles()) / (HK_CPU_HZ / 1000.0); }

}  // namespace testble
