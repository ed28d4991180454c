#include "sim/nwp/ble/nwp_events.h"

#include <atomic>
#include <deque>

#include "sim/kernel/host_kernel.h"
#include "sim/nwp/ble/ble_world.h"

namespace simble::nwp {

namespace {

constexpr uint32_t kStackWords = 1024;

std::deque<std::function<void()>> queue;  // under the world's lock
std::atomic<bool> started{false};
bool running = false;  // under the world's lock: the thread exists in this power cycle
hk_task_record task_record;
uint32_t task_stack[kStackWords];
hk_queue_record wake_record;
// Read by the interrupt handler on the CPU's thread, cleared at power-off on the program's.
std::atomic<hk_queue_t> wake{nullptr};

void on_interrupt(void*) {
    hk_queue_t w = wake.load();
    if(w) hk_semaphore_give(w);
}

void thread_body(void*) {
    for(;;) {
        hk_semaphore_take(&wake_record, HK_WAIT_FOREVER);
        for(;;) {
            std::function<void()> call;
            {
                WorldLock lock;
                if(queue.empty()) break;
                call = std::move(queue.front());
                queue.pop_front();
            }
            call();
        }
    }
}

void raise() { hk_irq_set_pending(kNwpIrq); }

}  // namespace

void events_post(std::function<void()> call) {
    queue.push_back(std::move(call));
    if(running) World::get().after_unlock(raise);
}

void events_start() {
    if(started.exchange(true)) return;
    // Starts with one wake so that events queued before the thread existed are delivered.
    wake = hk_queue_create_static(&wake_record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 1);
    hk_irq_set_handler(kNwpIrq, on_interrupt, nullptr);
    hk_irq_set_priority(kNwpIrq, 8);
    hk_irq_enable(kNwpIrq);
    {
        WorldLock lock;
        running = true;
    }
    hk_task_create_static(thread_body, "NwpBleEvents", kStackWords, nullptr, uint8_t(kEventThreadPriority), task_stack,
                          &task_record);
}

void events_reset() {
    queue.clear();
    running = false;
    wake = nullptr;
    started = false;
}

}  // namespace simble::nwp
