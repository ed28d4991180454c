// What the host link needs from the machine it runs on: a clock, locks, conditions and tasks.
//
// Two platforms exist: the system one (wall clock, host threads) for programs, and one on the
// host kernel (simulated clock, kernel tasks) for tests that run the host side in the same
// simulated time as the firmware (sim/host_link/sim_platform.h). All times are milliseconds of the
// platform's own clock.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

namespace hostlink {

constexpr uint32_t kForever = 0xFFFFFFFFu;

class Lock {
public:
    virtual ~Lock() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class Guard {
public:
    explicit Guard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~Guard() { lock_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock& lock_;
};

// A condition variable over a Lock. Waits may end early (spuriously): waiters re-check.
class Condition {
public:
    virtual ~Condition() = default;
    // Called with `lock` held; releases it while waiting. False when the time ran out.
    virtual bool wait(Lock& lock, uint32_t timeout_ms) = 0;
    // Called with the lock held.
    virtual void notify_all() = 0;
};

class Task {
public:
    virtual ~Task() = default;
    // Waits until the task's body has returned. Once.
    virtual void join() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual uint64_t now_ms() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    virtual std::unique_ptr<Lock> make_lock() = 0;
    virtual std::unique_ptr<Condition> make_condition() = 0;
    virtual std::unique_ptr<Task> start_task(const char* name, std::function<void()> body) = 0;
};

// Wall clock and host threads.
Platform& system_platform();

// Milliseconds left until `deadline` (kForever stays kForever).
inline uint32_t time_left(Platform& platform, uint64_t deadline) {
    if(deadline == UINT64_MAX) return kForever;
    uint64_t now = platform.now_ms();
    if(now >= deadline) return 0;
    uint64_t left = deadline - now;
    return left >= kForever ? kForever - 1 : uint32_t(left);
}

inline uint64_t deadline_after(Platform& platform, uint32_t timeout_ms) {
    return timeout_ms == kForever ? UINT64_MAX : platform.now_ms() + timeout_ms;
}

}  // namespace hostlink
