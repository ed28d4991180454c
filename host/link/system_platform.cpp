// The platform of programs: the monotonic wall clock and host threads.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/link/platform.h"

namespace hostlink {

namespace {

class SystemLock : public Lock {
public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class SystemCondition : public Condition {
public:
    bool wait(Lock& lock, uint32_t timeout_ms) override {
        if(timeout_ms == kForever) {
            // condition_variable_any waits on whatever has lock() and unlock(), so it takes the
            // Lock interface itself and calls back into it. kForever has its own branch; as a
            // number it would end after about 49.7 days.
            condition_.wait(lock);
            return true;
        }
        return condition_.wait_for(lock, std::chrono::milliseconds(timeout_ms)) == std::cv_status::no_timeout;
    }
    void notify_all() override { condition_.notify_all(); }

private:
    std::condition_variable_any condition_;
};

class SystemTask : public Task {
public:
    explicit SystemTask(std::function<void()> body) : thread_(std::move(body)) {}
    ~SystemTask() override {
        // Destroying a std::thread that is still joinable ends the program, so a task not joined
        // before is waited for here; after join() this does nothing.
        if(thread_.joinable()) thread_.join();
    }
    void join() override {
        if(thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

class SystemPlatform : public Platform {
public:
    uint64_t now_ms() override {
        using namespace std::chrono;
        // Counts from the steady clock's own start, so values are good for differences, not as
        // dates.
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    std::unique_ptr<Lock> make_lock() override { return std::make_unique<SystemLock>(); }
    std::unique_ptr<Condition> make_condition() override { return std::make_unique<SystemCondition>(); }
    std::unique_ptr<Task> start_task(const char*, std::function<void()> body) override {
        return std::make_unique<SystemTask>(std::move(body));
    }
};

}  // namespace

Platform& system_platform() {
    // Built on the first call, which C++ makes thread-safe, and shared by every caller afterwards.
    static SystemPlatform platform;
    return platform;
}

}  // namespace hostlink
