/*
 * Runs a test scenario on the host kernel, with ordinary C++ functions as its tasks. `run`
 * initialises the kernel, runs the setup and the scheduler on a separate thread, waits until
 * `finish` stops it, then shuts the kernel down and frees the tasks. Kernel and task list are
 * shared by the whole process, so scenarios must run one after another.
 */
#include "tests/kernel/kernel_harness.h"

#include <thread>

namespace kt {

namespace {

// Keeps a task's record, stack and body together, since the kernel works on these through raw
// pointers until shutdown.
struct Spawned {
    hk_task_record record;
    std::vector<uint32_t> stack;
    std::function<void()> body;
};

std::vector<std::unique_ptr<Spawned>>& spawned() {
    static std::vector<std::unique_ptr<Spawned>> list;
    return list;
}

void trampoline(void* argument) {
    static_cast<Spawned*>(argument)->body();
    // A body that returns parks its task here, so the task function itself does not return.
    hk_task_suspend(nullptr);
}

}  // namespace

hk_task_t spawn(const char* name, uint8_t priority, std::function<void()> body, uint32_t stack_words) {
    auto s = std::make_unique<Spawned>();
    s->stack.resize(stack_words);
    s->body = std::move(body);
    // Moving the unique_ptr into the list leaves the object where it is, so this pointer stays
    // valid even when the list grows.
    Spawned* raw = s.get();
    spawned().push_back(std::move(s));
    return hk_task_create_static(trampoline, name, stack_words, raw, priority, raw->stack.data(), &raw->record);
}

HkCarriers carriers() {
#if defined(KT_FIBERS)
    return HkCarriersFibers;
#else
    return HkCarriersThreads;
#endif
}

void run(const std::function<void()>& setup, HkClock clock) { run(setup, clock, carriers()); }

void run(const std::function<void()>& setup, HkClock clock, HkCarriers carriers) {
    HkConfig config{clock, carriers};
    hk_init(&config);
    std::thread cpu([&] {
        hk_run_main(
            [](void* context) {
                (*static_cast<const std::function<void()>*>(context))();
                hk_start();
            },
            const_cast<std::function<void()>*>(&setup));
    });
    cpu.join();
    hk_shutdown();
    // This must come after the shutdown, because until then the kernel may still use the records
    // and stacks.
    spawned().clear();
}

void finish() { hk_stop(); }

}  // namespace kt
