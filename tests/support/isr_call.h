// Runs a piece of test code in interrupt context, on a spare interrupt line.
#pragma once

#include <atomic>
#include <functional>

#include "sim/kernel/host_kernel.h"

#define TEST_SPARE_IRQ 40
// Below the kernel's system-call level, so critical sections hold the line off.
#define TEST_SPARE_IRQ_PRIORITY 6

inline void test_isr_trampoline(void* context) {
    (*static_cast<std::function<void()>*>(context))();
}

// Installs `handler` on the spare line and enables it; raise it with hk_irq_set_pending.
inline void test_isr_install(std::function<void()>* handler) {
    hk_irq_set_handler(TEST_SPARE_IRQ, test_isr_trampoline, handler);
    hk_irq_set_priority(TEST_SPARE_IRQ, TEST_SPARE_IRQ_PRIORITY);
    hk_irq_enable(TEST_SPARE_IRQ);
}

// Runs `body` in interrupt context and returns once it has run: true, or false when the handler
// did not run within a thousand preemption points (interrupts masked, say).
inline bool test_run_in_isr(std::function<void()> body) {
    std::atomic<bool> ran{false};
    std::function<void()> handler = [&] {
        body();
        ran = true;
    };
    test_isr_install(&handler);
    hk_irq_set_pending(TEST_SPARE_IRQ);
    for(int i = 0; i < 1000 && !ran; i++) {
        hk_preempt();
    }
    hk_irq_disable(TEST_SPARE_IRQ);
    hk_irq_set_handler(TEST_SPARE_IRQ, nullptr, nullptr);
    return ran;
}
