// Thread flags, delays, the scheduler lock and the scheduling that the runtime relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "tests/support/isr_call.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"

namespace {

// Work for a thread that sets flags on `target` step by step. The thread gets a pointer to it, so
// it must stay alive until that thread has been joined.
struct Setter {
    VeskThreadId target;
    // Each delay counts from the step before: {10, 10, 10} sets flags at ticks 10, 20 and 30.
    std::vector<std::pair<uint32_t, uint32_t>> steps;  // (delay ticks, flags)
};

int32_t set_flags_later(void* context) {
    Setter* setter = static_cast<Setter*>(context);
    for(const auto& [delay, flags] : setter->steps) {
        vesk_delay_tick(delay);
        vesk_thread_flags_set(setter->target, flags);
    }
    return 0;
}

VeskThread* start_setter(Setter* setter) {
    VeskThread* thread = vesk_thread_alloc_ex("Setter", 2048, set_flags_later, setter);
    vesk_thread_start(thread);
    return thread;
}

// Joins before freeing, so the thread has ended by then. It blocks until the thread function
// returns, so whatever that function waits for must have been set.
void finish(VeskThread* thread) {
    vesk_thread_join(thread);
    vesk_thread_free(thread);
}

// The calling thread's flag word, read without changing it.
uint32_t own_flags() {
    // Setting no bits changes nothing, and the call returns the resulting word.
    return vesk_thread_flags_set(vesk_thread_get_current_id(), 0);
}

TEST(ThreadFlags, WaitAllAccumulatesBitsSetAtDifferentMoments) {
    fw_test_run_clean([] {
        // The word grows from 0x1 to 0x5 to 0x7. Only the last step completes 0x3, so the wait
        // ends at tick 30 although its first bit came at tick 10.
        Setter setter{vesk_thread_get_current_id(), {{10, 0x1}, {10, 0x4}, {10, 0x2}}};
        VeskThread* thread = start_setter(&setter);
        uint32_t start = vesk_get_tick();
        uint32_t flags = vesk_thread_flags_wait(0x3, VeskFlagWaitAll, 1000);
        EXPECT_EQ(vesk_get_tick() - start, 30u);
        // Masked because the returned word can also hold bits that were not asked for, here 0x4.
        EXPECT_EQ(flags & 0x3, 0x3u);
        EXPECT_EQ(flags & VeskFlagError, 0u);
        // Requested bits are cleared on the way out; the unrequested one stays.
        EXPECT_EQ(own_flags(), 0x4u);
        finish(thread);
    });
}

TEST(ThreadFlags, WaitAnyReturnsAndClearsTheSetBit) {
    fw_test_run_clean([] {
        Setter setter{vesk_thread_get_current_id(), {{5, 0x1}}};
        VeskThread* thread = start_setter(&setter);
        uint32_t flags = vesk_thread_flags_wait(0x3, VeskFlagWaitAny, VeskWaitForever);
        EXPECT_EQ(flags, 0x1u);
        EXPECT_EQ(own_flags(), 0u);
        finish(thread);

        // The thread sets its own flags, so the waits below are already satisfied and a time-out
        // of 0 is enough.
        vesk_thread_flags_set(vesk_thread_get_current_id(), 0x5);
        EXPECT_EQ(vesk_thread_flags_wait(0x1, VeskFlagWaitAny | VeskFlagNoClear, 0), 0x5u);
        EXPECT_EQ(own_flags(), 0x5u);  // NoClear keeps them
        // The result is the whole word as it was before clearing, 0x5, although only 0x1 was asked
        // for. Just that bit is then cleared, which leaves 0x4.
        EXPECT_EQ(vesk_thread_flags_wait(0x1, VeskFlagWaitAny, 0), 0x5u);
        EXPECT_EQ(own_flags(), 0x4u);
    });
}

TEST(ThreadFlags, TimeoutsAndErrors) {
    fw_test_run_clean([] {
        uint32_t start = vesk_get_tick();
        EXPECT_EQ(vesk_thread_flags_wait(0x1, VeskFlagWaitAny, 25), (uint32_t)VeskFlagErrorTimeout);
        EXPECT_EQ(vesk_get_tick() - start, 25u);
        // With a time-out of 0 nothing is waited for, and the error is a different one from that
        // of a wait that ran out.
        EXPECT_EQ(vesk_thread_flags_wait(0x1, VeskFlagWaitAny, 0), (uint32_t)VeskFlagErrorResource);

        // An unsatisfying notification does not restart the time-out.
        Setter setter{vesk_thread_get_current_id(), {{10, 0x2}}};
        VeskThread* thread = start_setter(&setter);
        start = vesk_get_tick();
        EXPECT_EQ(vesk_thread_flags_wait(0x1, VeskFlagWaitAny, 25), (uint32_t)VeskFlagErrorTimeout);
        EXPECT_EQ(vesk_get_tick() - start, 25u);
        finish(thread);

        // The top bit is refused as a flag, both by the wait and by the set below.
        EXPECT_EQ(vesk_thread_flags_wait(0x80000000u, VeskFlagWaitAny, 0), (uint32_t)VeskFlagErrorParameter);
        EXPECT_EQ(vesk_thread_flags_set(nullptr, 1), (uint32_t)VeskFlagErrorParameter);
        EXPECT_EQ(vesk_thread_flags_set(vesk_thread_get_current_id(), 0x80000000u),
                  (uint32_t)VeskFlagErrorParameter);
        uint32_t in_isr = 0;
        test_run_in_isr([&] { in_isr = vesk_thread_flags_wait(1, VeskFlagWaitAny, 0); });
        EXPECT_EQ(in_isr, (uint32_t)VeskFlagErrorISR);
    });
}

// ---------------------------------------------------------------------------------------------
// Delays and time

std::atomic<int> runs{0};

int32_t count_run(void*) {
    runs++;
    return 0;
}

TEST(KernelDelay, DelayMsBlocksOneTickMore) {
    fw_test_run_clean([] {
        vesk_delay_tick(1);  // start on a tick boundary
        // Pairs of milliseconds and expected ticks. The extra tick makes up for the current one,
        // which may be partly over: without it, 1 ms could end almost at once. Zero is a case of
        // its own and does not block.
        const std::pair<uint32_t, uint32_t> cases[] = {{1, 2}, {10, 11}, {0, 0}};
        for(const auto& [ms, ticks] : cases) {
            uint32_t start = vesk_get_tick();
            vesk_delay_ms(ms);
            EXPECT_EQ(vesk_get_tick() - start, ticks) << "vesk_delay_ms(" << ms << ")";
        }
        uint32_t start = vesk_get_tick();
        // A delay given in ticks gets no extra tick.
        vesk_delay_tick(7);
        EXPECT_EQ(vesk_get_tick() - start, 7u);
    });
}

TEST(KernelDelay, DelayZeroYieldsToAnEqualPriorityThread) {
    fw_test_run_clean([] {
        // The counter is shared by the file's tests, so it starts again from 0 here.
        runs = 0;
        VeskThread* thread = vesk_thread_alloc_ex("Peer", 2048, count_run, nullptr);
        vesk_thread_start(thread);
        EXPECT_EQ(runs.load(), 0);  // same priority: no preemption
        uint32_t start = vesk_get_tick();
        // The zero delay gives the CPU to Peer, which runs to its end before the call returns, all
        // within one tick.
        vesk_delay_ms(0);
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(vesk_get_tick(), start);
        finish(thread);
    });
}

TEST(KernelDelay, TenSecondsPassInstantlyAndExactly) {
    // Measured on the host's clock, while the delay below passes in simulated time. Ten simulated
    // seconds in under two real ones show that idle time is skipped.
    auto wall_start = std::chrono::steady_clock::now();
    fw_test_run_clean([] {
        uint32_t start = vesk_get_tick();
        vesk_delay_tick(10000);
        EXPECT_EQ(vesk_get_tick() - start, 10000u);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - wall_start, std::chrono::seconds(2));
}

TEST(KernelDelay, MicrosecondDelaySpinsOnTheCycleCounter) {
    fw_test_run_clean([] {
        uint64_t start = hk_cycles();
        vesk_delay_us(500);
        uint64_t spent = hk_cycles() - start;
        // At 180 cycles per microsecond, 500 us are 90,000 cycles. The upper limit allows 2,000
        // more for the call itself.
        EXPECT_GE(spent, 500u * 180u);
        EXPECT_LT(spent, 500u * 180u + 2000u);
        // Interrupt context cannot block: vesk_delay_ms spins there.
        uint64_t isr_spent = 0;
        test_run_in_isr([&] {
            uint64_t s = hk_cycles();
            vesk_delay_ms(2);
            isr_spent = hk_cycles() - s;
        });
        // Only a lower limit: the spin must last at least the two ticks asked for.
        EXPECT_GE(isr_spent, 2u * HK_CYCLES_PER_TICK);
    });
}

TEST(Kernel, LockAndRestore) {
    fw_test_run_clean([] {
        EXPECT_TRUE(vesk_kernel_is_running());
        // The lock returns the state before the call, 0 for running and 1 for locked, which is the
        // value to hand to the restore.
        EXPECT_EQ(vesk_kernel_lock(), 0);
        EXPECT_FALSE(vesk_kernel_is_running());
        EXPECT_EQ(vesk_kernel_lock(), 1);  // already locked: no further nesting
        // Restoring 1 means staying locked, so the scheduler is still suspended afterwards.
        EXPECT_EQ(vesk_kernel_restore_lock(1), 1);
        EXPECT_EQ(hk_scheduler_state(), HkSchedulerSuspended);
        // One restore to 0 releases the scheduler although the lock was called twice, because
        // locks do not nest.
        EXPECT_EQ(vesk_kernel_restore_lock(0), 0);
        EXPECT_TRUE(vesk_kernel_is_running());
        EXPECT_EQ(vesk_kernel_restore_lock(0), 0);  // already running
        // Only 0 and 1 are states; another value gives -1.
        EXPECT_EQ(vesk_kernel_restore_lock(7), -1);
        // Restoring 1 while running locks the scheduler, so the call sets a state and does not
        // only undo a lock.
        EXPECT_EQ(vesk_kernel_restore_lock(1), 1);
        EXPECT_EQ(hk_scheduler_state(), HkSchedulerSuspended);
        EXPECT_EQ(vesk_kernel_restore_lock(0), 0);
        EXPECT_EQ(vesk_kernel_get_tick_frequency(), 1000u);
        // At 1000 ticks per second, one millisecond is one tick.
        EXPECT_EQ(vesk_ms_to_ticks(250), 250u);
    });
}

TEST(Kernel, IrqOrMasked) {
    fw_test_run_clean([] {
        EXPECT_FALSE(vesk_kernel_is_irq_or_masked());
        bool in_isr = false;
        test_run_in_isr([&] { in_isr = vesk_kernel_is_irq_or_masked(); });
        EXPECT_TRUE(in_isr);
        // The value is read inside the critical section and checked after it, so that a failure is
        // not reported with interrupts masked.
        VESK_CRITICAL_ENTER();
        bool masked = vesk_kernel_is_irq_or_masked();
        VESK_CRITICAL_EXIT();
        EXPECT_TRUE(masked);
    });
}

// ---------------------------------------------------------------------------------------------
// Scheduling

struct Waker {
    std::atomic<int> woken{0};
    std::atomic<bool> stop{false};
};

int32_t wait_for_wake(void* context) {
    Waker* waker = static_cast<Waker*>(context);
    // `stop` is looked at only between waits, so ending the thread takes two steps in this order:
    // set `stop`, then set the flag to wake it.
    while(!waker->stop) {
        if(vesk_thread_flags_wait(0x1, VeskFlagWaitAny, VeskWaitForever) == 0x1u) waker->woken++;
    }
    return 0;
}

TEST(Scheduling, HigherPriorityThreadReleasedByAnInterruptPreemptsAtOnce) {
    fw_test_run_clean([] {
        Waker waker;
        VeskThread* high = vesk_thread_alloc_ex("High", 2048, wait_for_wake, &waker);
        // Set before the start, so that the thread preempts the test thread at once and is already
        // waiting when the interrupt comes.
        vesk_thread_set_priority(high, VeskThreadPriorityHigh);
        vesk_thread_start(high);  // runs at once and blocks
        // Captures by reference and is installed by address, so it has to live until the interrupt
        // is disabled below.
        std::function<void()> handler = [&] { vesk_thread_flags_set(vesk_thread_get_id(high), 0x1); };
        test_isr_install(&handler);
        uint32_t tick = vesk_get_tick();
        hk_irq_set_pending(TEST_SPARE_IRQ);
        vesk_get_tick();  // any kernel call is a preemption point
        EXPECT_EQ(waker.woken.load(), 1);
        // The tick has not moved, so the switch came from the interrupt and not from the next
        // tick.
        EXPECT_EQ(vesk_get_tick(), tick);
        waker.stop = true;
        // This last wake also raises `woken`, which is why the count is checked before it.
        vesk_thread_flags_set(vesk_thread_get_id(high), 0x1);
        hk_irq_disable(TEST_SPARE_IRQ);
        finish(high);
    });
}

TEST(Scheduling, CriticalSectionHoldsOffAnInterrupt) {
    fw_test_run_clean([] {
        std::atomic<int> fired{0};
        std::function<void()> handler = [&] { fired++; };
        test_isr_install(&handler);
        {
            VESK_CRITICAL_ENTER();
            hk_irq_set_pending(TEST_SPARE_IRQ);
            // Offers many preemption points, so an interrupt that was not held off would have its
            // chance to run.
            for(int i = 0; i < 100; i++) hk_preempt();
            EXPECT_EQ(fired.load(), 0);
            VESK_CRITICAL_EXIT();
        }
        // The loop is bounded, so an interrupt that never comes fails the check below instead of
        // hanging the test. Exactly 1 is expected: the request was kept during the section and
        // served once.
        for(int i = 0; i < 100 && fired.load() == 0; i++) hk_preempt();
        EXPECT_EQ(fired.load(), 1);
        hk_irq_disable(TEST_SPARE_IRQ);
    });
}

struct Spinner {
    char name;
    uint32_t end;
    // Both spinners append to the same trace, so its order is the order in which they ran.
    std::vector<std::pair<uint32_t, char>>* trace;
};

// Busy until `end`, noting each tick in which this thread ran.
int32_t spin_and_trace(void* context) {
    Spinner* spinner = static_cast<Spinner*>(context);
    // Starts at a value that the tick does not have here, so the first tick seen is noted too.
    uint32_t last = 0xFFFFFFFFu;
    for(uint32_t now = vesk_get_tick(); now < spinner->end; now = vesk_get_tick()) {
        if(now != last) {
            spinner->trace->emplace_back(now, spinner->name);
            last = now;
        }
    }
    return 0;
}

TEST(Scheduling, EqualPrioritiesAlternateAtTheTick) {
    fw_test_run_clean([] {
        std::vector<std::pair<uint32_t, char>> trace;
        // An absolute tick shared by both threads, so they stop together and leave at most about
        // eight entries.
        uint32_t end = vesk_get_tick() + 8;
        Spinner a{'A', end, &trace};
        Spinner b{'B', end, &trace};
        VeskThread* ta = vesk_thread_alloc_ex("A", 2048, spin_and_trace, &a);
        VeskThread* tb = vesk_thread_alloc_ex("B", 2048, spin_and_trace, &b);
        // Both above the test thread, whose own wake-ups would otherwise share the ticks.
        vesk_thread_set_priority(ta, VeskThreadPriorityHigh);
        vesk_thread_set_priority(tb, VeskThreadPriorityHigh);
        // Raised above both spinners, so starting A does not hand it the CPU before B is ready.
        // The drop to Normal below then releases the two together.
        hk_task_set_priority(hk_task_current(), VeskThreadPriorityHighest);
        vesk_thread_start(ta);
        vesk_thread_start(tb);
        hk_task_set_priority(hk_task_current(), VeskThreadPriorityNormal);
        finish(ta);
        finish(tb);
        ASSERT_GE(trace.size(), 6u);
        for(size_t i = 1; i < trace.size(); i++) {
            // Neighbouring entries must differ in name and be one tick apart, such as A at 5 and B
            // at 6. A thread that kept the CPU for two ticks fails the first check; a skipped
            // tick, or one that both ran in, fails the second.
            EXPECT_NE(trace[i].second, trace[i - 1].second) << "at tick " << trace[i].first;
            EXPECT_EQ(trace[i].first, trace[i - 1].first + 1);
        }
    });
}

}  // namespace
