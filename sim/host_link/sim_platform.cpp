#include "sim/host_link/sim_platform.h"

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/chip/chip_uart_test_peer.h"
#include "sim/kernel/host_kernel.h"

namespace hostlink {

namespace {

// The firmware-visible stack of a task; the code runs on the task's larger host stack.
constexpr uint32_t kTaskStackWords = 1024;

hk_tick_t ticks(uint32_t ms) { return ms == kForever ? HK_WAIT_FOREVER : hk_tick_t(ms); }

class SimLock : public Lock {
public:
    SimLock() { hk_queue_create_static(&record_, HkQueueKindMutex, 1, 0, nullptr, 0); }
    ~SimLock() override { hk_queue_delete(&record_); }
    void lock() override { hk_mutex_take(&record_, HK_WAIT_FOREVER); }
    void unlock() override { hk_mutex_give(&record_); }

private:
    hk_queue_record record_;
};

// A condition whose waiters each wait on a semaphore of their own: a notification wakes exactly
// the tasks that were waiting when it came. (With one shared token count, a waiter that wakes,
// finds nothing for it and waits again could take the token meant for another waiter, which
// then slept on until its time ran out.)
class SimCondition : public Condition {
public:
    bool wait(Lock& lock, uint32_t timeout_ms) override {
        hk_queue_record record;
        hk_queue_create_static(&record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
        waiters_.push_back(&record);
        lock.unlock();
        bool woken = hk_semaphore_take(&record, ticks(timeout_ms));
        lock.lock();
        // Still listed: no notification came for it (one that comes later finds it gone).
        for(auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if(*it == &record) {
                waiters_.erase(it);
                break;
            }
        }
        hk_queue_delete(&record);
        return woken;
    }
    void notify_all() override {
        for(hk_queue_record* waiter : waiters_) hk_semaphore_give(waiter);
        waiters_.clear();
    }

private:
    std::vector<hk_queue_record*> waiters_;  // guarded by the lock the waiters hold
};

class SimTask : public Task {
public:
    SimTask(const char* name, std::function<void()> body) : body_(std::move(body)), stack_(kTaskStackWords) {
        memset(&record_, 0, sizeof(record_));
        hk_queue_create_static(&done_, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
        handle_ = hk_task_create_static(entry, name, kTaskStackWords, this, kSimTaskPriority, stack_.data(), &record_);
    }
    ~SimTask() override {
        join();
        hk_queue_delete(&done_);
    }
    // Waits for the body, then deletes the task, which by then only waits to be deleted.
    void join() override {
        if(!handle_) return;
        hk_semaphore_take(&done_, HK_WAIT_FOREVER);
        hk_task_delete(handle_);
        handle_ = nullptr;
    }

private:
    static void entry(void* argument) {
        SimTask* task = static_cast<SimTask*>(argument);
        task->body_();
        task->body_ = nullptr;
        hk_semaphore_give(&task->done_);
        hk_task_suspend(nullptr);
    }

    std::function<void()> body_;
    std::vector<uint32_t> stack_;
    hk_task_record record_;
    hk_queue_record done_;
    hk_task_t handle_ = nullptr;
};

class SimPlatform : public Platform {
public:
    uint64_t now_ms() override { return hk_cycles() / HK_CYCLES_PER_TICK; }
    void sleep_ms(uint32_t ms) override { hk_task_delay(ticks(ms)); }
    std::unique_ptr<Lock> make_lock() override { return std::make_unique<SimLock>(); }
    std::unique_ptr<Condition> make_condition() override { return std::make_unique<SimCondition>(); }
    std::unique_ptr<Task> start_task(const char* name, std::function<void()> body) override {
        return std::make_unique<SimTask>(name, std::move(body));
    }
};

class SimTransport : public Transport {
public:
    SimTransport(ChipUartId port, const SimTransportOptions& options) : port_(port) {
        ChipUartTestPeerConfig config = {};
        config.tx_capacity = options.write_capacity;
        config.rx_capacity = options.read_capacity;
        config.present = false;
        peer_ = chip_uart_test_peer_attach(port, &config);
        hk_queue_create_static(&unheld_, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
    }
    ~SimTransport() override {
        chip_uart_test_peer_detach(peer_);
        hk_queue_delete(&unheld_);
    }

    void set_presence(bool present) override { chip_uart_test_peer_set_present(peer_, present); }

    // Waits in the peer, which wakes a writer once half its capacity is free again.
    size_t write(const uint8_t* data, size_t size, uint32_t timeout_ms) override {
        uint64_t deadline = timeout_ms == kForever ? UINT64_MAX : sim_platform().now_ms() + timeout_ms;
        size_t written = 0;
        while(!closed_ && written < size) {
            uint32_t left = time_left(sim_platform(), deadline);
            written += chip_uart_test_peer_write(peer_, data + written, size - written, ticks(left));
            if(left == 0) break;
        }
        return written;
    }

    // Waits in the peer for a burst: the reader wakes once `size` bytes are there or the chip's
    // transmitter pauses, not for every character (which would cost the simulated CPU more than
    // the line takes to deliver one).
    long read(uint8_t* data, size_t size, uint32_t timeout_ms) override {
        uint64_t deadline = timeout_ms == kForever ? UINT64_MAX : sim_platform().now_ms() + timeout_ms;
        for(;;) {
            if(closed_) return -1;
            uint32_t left = time_left(sim_platform(), deadline);
            if(held_) {
                if(left == 0) return 0;
                hk_semaphore_take(&unheld_, ticks(left));
                continue;
            }
            size_t n = chip_uart_test_peer_read_burst(peer_, data, size, ticks(left));
            if(n > 0) return long(n);
            if(left == 0 || time_left(sim_platform(), deadline) == 0) return closed_ ? -1 : 0;
        }
    }

    void close() override {
        if(closed_.exchange(true)) return;
        chip_uart_test_peer_set_present(peer_, false);
        wake_waiters();
    }
    std::string error() const override { return closed_ ? "the link was closed by this side" : ""; }
    std::string describe() const override { return "in-process UART peer on port " + std::to_string(int(port_)); }

    void hold_reading(bool hold) {
        held_ = hold;
        wake_waiters();
    }
    size_t pending() { return chip_uart_test_peer_tx_pending(peer_); }

private:
    // A waiting reader or writer looks again at once.
    void wake_waiters() {
        chip_uart_test_peer_interrupt(peer_);
        hk_semaphore_give(&unheld_);
    }

    ChipUartId port_;
    ChipUartTestPeer* peer_ = nullptr;
    hk_queue_record unheld_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> held_{false};
};

}  // namespace

Platform& sim_platform() {
    static SimPlatform platform;
    return platform;
}

std::unique_ptr<Transport> sim_transport(ChipUartId port, SimTransportOptions options) {
    return std::make_unique<SimTransport>(port, options);
}

size_t sim_transport_pending(Transport* transport) { return static_cast<SimTransport*>(transport)->pending(); }

void sim_transport_hold_reading(Transport* transport, bool hold) {
    static_cast<SimTransport*>(transport)->hold_reading(hold);
}

}  // namespace hostlink
