// Runs BLE scenarios on the bare host kernel in virtual time: the network processor's BLE side
// powered, the centrals' events collected, and a test body in a kernel task.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testble {

using json = nlohmann::json;

// Powers the BLE world, runs `body` in a task "Test" (priority 16), then powers it off and
// removes every central. The network processor is started first, as the Wi-Fi service starts it
// at boot, unless `start_nwp` is false.
void run(const std::function<void()>& body, bool start_nwp = true);
// Starts the network processor from a task as the Wi-Fi service does (false when it refuses).
bool start_nwp();
// Called on every turn of a wait (the test's stand-in for the firmware handles its events there).
void set_pump(std::function<void()> pump);
void sleep_ms(uint32_t ms);
// Waits in simulated time until `done` holds; false after `timeout_ms`.
bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms = 5000);

// The centrals' events so far.
std::vector<json> events();
void clear_events();
// The first event of `type` (with operation number `op` when it is not 0) since the last
// clear; null when there is none.
json find_event(const std::string& type, uint32_t op = 0);
// Waits for that event; null after `timeout_ms`.
json wait_event(const std::string& type, uint32_t op = 0, uint32_t timeout_ms = 5000);
// Simulated milliseconds since power-on.
double now_ms();

}  // namespace testble
