// The BLE world: one lock over the network processor's BLE side, the simulated air and the
// virtual centrals, the simulated time they share, and their timers.
//
// Entry points take a WorldLock: the firmware's SDK calls (from kernel tasks), the kernel's
// alarms (host context on the CPU's thread) and the board-control endpoint's requests (its own
// host thread). The lock is a host mutex; while it is held nothing may call into the kernel in a
// way that can switch tasks. Work of that kind (raising the NWP's interrupt line, handing events
// to the board endpoint) is queued with after_unlock and runs when the outermost lock is released.
//
// The air has a clock only while the co-processor is powered (a host kernel runs): the program
// calls world_power_on after hk_init and world_power_off before the kernel stops. Timers started
// while unpowered never fire; power-off forgets every timer.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/kernel/host_kernel.h"

namespace simble {

constexpr uint64_t kCyclesPerUs = HK_CPU_HZ / 1000000u;
constexpr uint64_t kCyclesPerMs = HK_CPU_HZ / 1000u;

class World {
public:
    static World& get();

    std::mutex mutex;
    bool powered = false;
    // The simulated time (cycles) at which the current lock holder entered.
    uint64_t now = 0;

    // Runs `fn` at simulated cycle `at` (under the lock). Returns an id for cancel (never 0);
    // 0 when unpowered (the timer never fires).
    uint32_t timer_start(uint64_t at, std::function<void()> fn);
    void timer_cancel(uint32_t id);
    // Runs `fn` after the lock is released.
    void after_unlock(std::function<void()> fn) { deferred_.push_back(std::move(fn)); }
    // Keeps an object alive until the outermost lock is about to be released (for things that
    // end while their own code is on the stack).
    void retire(std::shared_ptr<void> object) { retired_.push_back(std::move(object)); }

    // What to do at power on and off, registered by the parts of the world.
    void on_power(std::function<void(bool on)> fn) { power_hooks_.push_back(std::move(fn)); }

    double now_ms() const { return double(now) / double(kCyclesPerMs); }

private:
    friend class WorldLock;
    friend void world_power_on();
    friend void world_power_off();
    static void fire(void* context);

    struct Timer {
        std::function<void()> fn;
        uint32_t alarm = 0;
    };
    std::map<uint32_t, Timer> timers_;
    uint32_t next_timer_ = 0;
    std::vector<std::function<void()>> deferred_;
    std::vector<std::shared_ptr<void>> retired_;
    std::vector<std::function<void(bool)>> power_hooks_;
    int depth_ = 0;
};

// Holds the world's lock (not recursive).
class WorldLock {
public:
    WorldLock();
    ~WorldLock();
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;
};

// The co-processor powered on (after hk_init, before the firmware runs) and off (while the
// kernel still exists, before it stops). Every part of the world resets at both.
void world_power_on();
void world_power_off();

// A one-shot timer owned by an object (cancelled when the object goes).
class Timer {
public:
    Timer() = default;
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    void start_at(uint64_t at, std::function<void()> fn);
    void start_ms(uint32_t ms, std::function<void()> fn) { start_at(World::get().now + uint64_t(ms) * kCyclesPerMs, std::move(fn)); }
    void cancel();
    bool active() const { return id_ != 0; }

private:
    uint32_t id_ = 0;
};

}  // namespace simble
