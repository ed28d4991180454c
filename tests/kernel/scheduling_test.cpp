// Scheduling behaviour of the host kernel that a naive kernel would get wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/kernel/kernel_harness.h"

using kt::Trace;

namespace {

// Interrupt line that the tests raise themselves through hk_irq_set_pending. Two of them also take
// the line after it, so a new value must leave both numbers free for tests to claim.
constexpr int kSpareLine = 40;

// Both priority scales appear here: among tasks the larger number wins, so high at 20 beats low at
// 10. The handler only gives the semaphore; the switch to high has to follow as the interrupt
// ends, not at the next tick or at low's next blocking call.
TEST(Scheduling, HigherPriorityTaskReleasedFromInterruptRunsBeforeTheInterruptedTaskContinues) {
    Trace trace;
    // Storage for the statically created semaphore. It lives in the test body, as does the handle,
    // so that the tasks can capture both by reference after the setup lambda has returned.
    hk_queue_record sem_record;
    hk_queue_t sem = nullptr;
    kt::run([&] {
        // The semaphore starts empty, so high's take blocks and low gets its turn. A semaphore
        // that started full would let high run straight through, before low had raised anything.
        sem = hk_queue_create_static(&sem_record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
        hk_irq_set_handler(kSpareLine, [](void* s) { hk_semaphore_give(static_cast<hk_queue_t>(s)); }, sem);
        hk_irq_set_priority(kSpareLine, 10);
        hk_irq_enable(kSpareLine);
        kt::spawn("high", 20, [&] {
            trace.add("high waits");
            hk_semaphore_take(sem, HK_WAIT_FOREVER);
            trace.add("high runs");
        });
        kt::spawn("low", 10, [&] {
            trace.add("low raises");
            // Handler, give and switch to high all have to happen inside this call. If the switch
            // came late, "low continues" would be recorded before "high runs".
            hk_irq_set_pending(kSpareLine);
            trace.add("low continues");
            kt::finish();
        });
    });
    std::vector<std::string> expected{"high waits", "low raises", "high runs", "low continues"};
    EXPECT_EQ(trace.events, expected);
}

// Neither task blocks or yields, so a switch between them can only come from the kernel's time
// slicing at the tick. The tasks share the runs vector, and it holds one entry per switch, not one
// per loop pass.
TEST(Scheduling, EqualPrioritiesAlternateAtTheTick) {
    std::vector<std::pair<uint32_t, char>> runs;  // (tick, task) whenever the running task changes
    auto busy = [&](char name) {
        for(;;) {
            uint32_t tick = hk_tick_count();
            if(tick >= 8) kt::finish();
            // A task that finds its own name at the back adds nothing. If a runs during tick 3 and
            // b during tick 4, the loop adds just {3, 'a'} and {4, 'b'}, however often each one
            // spins.
            if(runs.empty() || runs.back().second != name) runs.push_back({tick, name});
        }
    };
    kt::run([&] {
        kt::spawn("a", 10, [&] { busy('a'); });
        kt::spawn("b", 10, [&] { busy('b'); });
    });
    ASSERT_GE(runs.size(), 7u);
    // The tick difference carries the test: entries at ticks 3 and 5 would mean that one task kept
    // the CPU for two slices. Writing the bound as i + 1 < size() also avoids the unsigned wrap
    // that size() - 1 would have on an empty vector.
    for(size_t i = 0; i + 1 < runs.size(); i++) {
        EXPECT_NE(runs[i].second, runs[i + 1].second);
        EXPECT_EQ(runs[i + 1].first, runs[i].first + 1) << "switch " << i;
    }
}

// For interrupts the smaller number is the more urgent one, the reverse of task priorities. A
// critical section masks up to a threshold: the line at 10 has to wait and the line at 2 does not.
// The test shows that the threshold lies between the two, not where exactly.
TEST(Scheduling, CriticalSectionHoldsOffAMaskableInterruptButNotAnUrgentOne) {
    Trace trace;
    kt::run([&] {
        hk_irq_set_handler(kSpareLine, [](void* t) { static_cast<Trace*>(t)->add("maskable"); }, &trace);
        hk_irq_set_priority(kSpareLine, 10);
        hk_irq_enable(kSpareLine);
        hk_irq_set_handler(kSpareLine + 1, [](void* t) { static_cast<Trace*>(t)->add("urgent"); }, &trace);
        hk_irq_set_priority(kSpareLine + 1, 2);
        hk_irq_enable(kSpareLine + 1);
        kt::spawn("t", 16, [&] {
            hk_critical_enter();
            hk_irq_set_pending(kSpareLine);
            hk_irq_set_pending(kSpareLine + 1);
            // Each pass gives the kernel another chance to deliver the waiting interrupt. If the
            // critical section leaked, "maskable" would appear before "leaving".
            for(int i = 0; i < 100; i++) hk_preempt();
            trace.add("leaving");
            // The interrupt raised inside the section stayed pending and was not lost, so its
            // handler runs during this call, before "left" is recorded.
            hk_critical_exit();
            trace.add("left");
            kt::finish();
        });
    });
    std::vector<std::string> expected{"urgent", "leaving", "maskable", "left"};
    EXPECT_EQ(trace.events, expected);
}

// This mask is stronger than a critical section. Priority 0 is more urgent than the 2 that gets
// through a critical section in the test above, yet here it must wait until the restore.
TEST(Scheduling, DisabledInterruptsHoldOffEveryLine) {
    Trace trace;
    kt::run([&] {
        hk_irq_set_handler(kSpareLine, [](void* t) { static_cast<Trace*>(t)->add("isr"); }, &trace);
        hk_irq_set_priority(kSpareLine, 0);
        hk_irq_enable(kSpareLine);
        kt::spawn("t", 16, [&] {
            // The returned flag is the state from before the call. Handing it back to
            // hk_irq_restore_all lets such pairs nest, because an inner pair then leaves the mask
            // of an outer one in place.
            bool was = hk_irq_disable_all();
            hk_irq_set_pending(kSpareLine);
            hk_preempt();
            trace.add("masked");
            hk_irq_restore_all(was);
            trace.add("unmasked");
            kt::finish();
        });
    });
    std::vector<std::string> expected{"masked", "isr", "unmasked"};
    EXPECT_EQ(trace.events, expected);
}

// Priority 6 is more urgent than 12, so the second handler interrupts the first one instead of
// queueing behind it. With equal or swapped priorities "high" would come after "low out".
TEST(Scheduling, NestedInterruptOfHigherPriorityRunsInsideTheLowerHandler) {
    Trace trace;
    kt::run([&] {
        hk_irq_set_handler(
            kSpareLine,
            [](void* t) {
                auto* tr = static_cast<Trace*>(t);
                tr->add("low in");
                EXPECT_EQ(hk_active_exception(), uint32_t(kSpareLine + 16));
                // Raised from within a handler: the nested handler runs to its end before this
                // call returns, which puts "high" between "low in" and "low out".
                hk_irq_set_pending(kSpareLine + 1);
                tr->add("low out");
            },
            &trace);
        hk_irq_set_priority(kSpareLine, 12);
        hk_irq_enable(kSpareLine);
        hk_irq_set_handler(
            kSpareLine + 1,
            [](void* t) {
                static_cast<Trace*>(t)->add("high");
                EXPECT_TRUE(hk_in_isr());
            },
            &trace);
        hk_irq_set_priority(kSpareLine + 1, 6);
        hk_irq_enable(kSpareLine + 1);
        kt::spawn("t", 16, [&] {
            EXPECT_FALSE(hk_in_isr());
            hk_irq_set_pending(kSpareLine);
            kt::finish();
        });
    });
    std::vector<std::string> expected{"low in", "high", "low out"};
    EXPECT_EQ(trace.events, expected);
}

// While the scheduler is suspended, a give still makes the waiting task ready, but the switch is
// put off until the resume.
TEST(Scheduling, SuspendedSchedulerKeepsTheTaskUntilResume) {
    Trace trace;
    hk_queue_record sem_record;
    kt::run([&] {
        hk_queue_t sem = hk_queue_create_static(&sem_record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
        // The handle is a local of the setup lambda, so the tasks copy it; a reference would
        // dangle once that lambda returns. The record it points to lives in the test body.
        kt::spawn("high", 20, [&, sem] {
            hk_semaphore_take(sem, HK_WAIT_FOREVER);
            trace.add("high");
        });
        kt::spawn("low", 10, [&, sem] {
            hk_scheduler_suspend();
            EXPECT_EQ(hk_scheduler_state(), HkSchedulerSuspended);
            // With the scheduler running, this give would hand the CPU to high at once, as 20
            // beats 10.
            hk_semaphore_give(sem);
            trace.add("still low");
            // The put-off switch happens inside the resume: high records its event before low gets
            // the result. True is the expected answer in this case, where a more urgent task was
            // waiting.
            EXPECT_TRUE(hk_scheduler_resume());
            trace.add("low again");
            kt::finish();
        });
    });
    std::vector<std::string> expected{"still low", "high", "low again"};
    EXPECT_EQ(trace.events, expected);
}

// With the default clock of kt::run, simulated time must jump over a wait in which no task has
// work. The test measures both clocks: 10000 ticks pass in the simulation, less than a second on
// the host.
TEST(VirtualTime, TenSecondWaitReturnsAtOnceAndExactlyOnTime) {
    uint32_t before = 0, after = 0;
    auto wall_start = std::chrono::steady_clock::now();
    kt::run([&] {
        kt::spawn("sleeper", 16, [&] {
            before = hk_tick_count();
            hk_task_delay(10000);
            after = hk_tick_count();
            kt::finish();
        });
    });
    auto wall = std::chrono::steady_clock::now() - wall_start;
    // Exact equality is possible because virtual time does not move on between the wake-up and the
    // read. The real-time test below needs a margin for the same step.
    EXPECT_EQ(after - before, 10000u);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count(), 1000);
}

// The three tasks delay by 3, 10 and 17 ticks, so their wake-ups interleave. Comparing the whole
// vector catches a change in the order as well as in the times.
TEST(VirtualTime, SameScenarioGivesTheSameTimelineEveryRun) {
    auto scenario = [] {
        std::vector<uint32_t> stamps;
        kt::run([&] {
            for(int i = 0; i < 3; i++) {
                kt::spawn("w", uint8_t(10 + i), [&, i] {
                    for(int k = 0; k < 5; k++) {
                        hk_task_delay(uint32_t(3 + i * 7));
                        // Packs tick and task into one number: task 1 waking at tick 10 stores 10
                        // * 10 + 1 = 101.
                        stamps.push_back(hk_tick_count() * 10 + uint32_t(i));
                    }
                    if(i == 0) {
                        // Task 0 is done after 5 * 3 = 15 ticks, but task 2 needs 5 * 17 = 85. The
                        // extra 200 ticks keep the run alive until all 15 stamps are in.
                        hk_task_delay(200);
                        kt::finish();
                    }
                });
            }
        });
        return stamps;
    };
    std::vector<uint32_t> first = scenario();
    EXPECT_EQ(first.size(), 15u);
    EXPECT_EQ(scenario(), first);
}

TEST(RealTime, TheTickFollowsTheWallClock) {
    uint32_t before = 0, after = 0;
    auto wall_start = std::chrono::steady_clock::now();
    kt::run(
        [&] {
            kt::spawn("sleeper", 16, [&] {
                before = hk_tick_count();
                hk_task_delay(60);
                after = hk_tick_count();
                kt::finish();
            });
        },
        HkClockReal);
    auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_start);
    // The sleeper wakes on its tick; in real time the clock may move on before it reads it.
    EXPECT_GE(after - before, 60u);
    EXPECT_LE(after - before, 70u);
    // The limit is below 60 because the first of the 60 ticks may be almost over when the delay
    // begins.
    EXPECT_GE(wall_ms.count(), 55);
}

// The host stalls the CPU's thread for 120 ms in the middle of a task (as a loaded machine or a
// debugger does). Neither the task nor a host thread that reads the clock meanwhile (the board
// stamping a press) sees the stall as simulated time; a delay afterwards still takes its time.
TEST(RealTime, AStallOfTheHostIsNoGapInTheSimulatedClock) {
    // Simulated CPU cycles per millisecond, the unit of the hk_cycles readings compared below.
    constexpr uint64_t kMs = HK_CPU_HZ / 1000;
    uint64_t before = 0, after = 0, seen_by_host = 0;
    uint32_t delay_ticks = 0;
    // Atomic because the task sets it and a host thread outside the kernel polls it.
    std::atomic<bool> stalled{false};
    auto delay_wall = std::chrono::milliseconds(0);
    std::thread board;
    kt::run(
        [&] {
            kt::spawn("stalled", 16, [&] {
                before = hk_cycles();
                stalled = true;
                // Blocks the host thread under the task without any kernel call, so the kernel
                // gets no notice that time is passing.
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
                after = hk_cycles();
                uint32_t start = hk_tick_count();
                auto wall_start = std::chrono::steady_clock::now();
                hk_task_delay(30);
                delay_ticks = hk_tick_count() - start;
                delay_wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_start);
                kt::finish();
            });
            board = std::thread([&] {
                while(!stalled) std::this_thread::yield();
                // Half of the 120 ms stall, so that the clock is read while the task is still
                // stuck.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                seen_by_host = hk_cycles();
            });
        },
        HkClockReal);
    // The join also makes the plain variable seen_by_host readable here without a lock.
    board.join();
    EXPECT_LE(after - before, 5 * kMs);
    EXPECT_LE(seen_by_host - before, 5 * kMs);
    // Guards against the opposite error: a clock that caught up on the lost 120 ms after the stall
    // would let a 30-tick delay return almost at once.
    EXPECT_GE(delay_ticks, 30u);
    EXPECT_GE(delay_wall.count(), 25);
}

// Each round needs a working tick as well as a task start, hence the delay. State left over from
// an earlier round would show as a hang or a wrong count.
TEST(Lifecycle, KernelCanBeStartedAgainAfterShutdown) {
    for(int round = 0; round < 3; round++) {
        int ran = 0;
        kt::run([&] {
            kt::spawn("t", 16, [&] {
                ran++;
                hk_task_delay(5);
                kt::finish();
            });
        });
        EXPECT_EQ(ran, 1);
        EXPECT_FALSE(hk_is_initialised());
    }
}

// A stop from outside (zorbel-coproc's Ctrl+C, or the power cycle for a new host) that comes while
// the firmware's start-up still runs on the main flow of control, before the scheduler starts,
// or before that flow has even begun, ends it at its next kernel call: hk_run_main returns and
// the kernel can be shut down.
void stop_during_the_start_up(bool before_the_main_flow) {
    HkConfig config{HkClockReal, kt::carriers()};
    hk_init(&config);
    // At this point no thread is running the kernel, so the stop has to be remembered until the
    // main flow makes its first call.
    if(before_the_main_flow) hk_stop();
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    // The main flow gets its own host thread, which leaves this one free to stop it from outside.
    std::thread cpu([&] {
        hk_run_main(
            [](void* context) {
                // The loop has no exit of its own, so hk_run_main can return only if a kernel call
                // inside it ends the flow.
                for(;;) {  // start-up work: kernel calls, and the scheduler is never started
                    hk_preempt();
                    static_cast<std::atomic<int>*>(context)->fetch_add(1);
                }
            },
            &calls);
        returned = true;
    });
    if(!before_the_main_flow) {
        while(calls.load() < 100) std::this_thread::yield();
        // By now 100 calls have completed, so the stop surely lands in the middle of the start-up
        // work.
        hk_stop();
    }
    // Turns a stop that has no effect into a test failure after ten seconds instead of an endless
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(!returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if(!returned) {
        cpu.detach();
        FAIL() << "the main flow did not end after hk_stop";
    }
    // The CPU thread must be gone before hk_shutdown takes the kernel down.
    cpu.join();
    EXPECT_FALSE(hk_scheduler_started());
    hk_shutdown();
    EXPECT_FALSE(hk_is_initialised());
}

TEST(Lifecycle, StopDuringTheStartUpEndsTheMainFlow) {
    stop_during_the_start_up(false);
}

TEST(Lifecycle, StopBeforeTheMainFlowBeginsEndsItAtItsFirstKernelCall) {
    stop_during_the_start_up(true);
}

// A stop request that survived the shutdown would end this second run before its task starts, and
// ran would stay 0.
TEST(Lifecycle, KernelRunsAfterAStopDuringTheStartUp) {
    stop_during_the_start_up(false);
    int ran = 0;
    kt::run([&] {
        kt::spawn("t", 16, [&] {
            ran++;
            kt::finish();
        });
    });
    EXPECT_EQ(ran, 1);
}

// The victim runs at ticks 0, 10 and 20 and is deleted at 25 while it sleeps, which gives the
// final count of 3. Had the deletion failed, the next 100 ticks would add about ten more runs.
TEST(Lifecycle, DeletedTaskNeverRunsAgainAndOthersContinue) {
    int victim_runs = 0;
    hk_task_t victim = nullptr;
    kt::run([&] {
        victim = kt::spawn("victim", 12, [&] {
            for(;;) {
                victim_runs++;
                hk_task_delay(10);
            }
        });
        kt::spawn("killer", 14, [&] {
            hk_task_delay(25);
            hk_task_delete(victim);
            int seen = victim_runs;
            hk_task_delay(100);
            EXPECT_EQ(victim_runs, seen);
            EXPECT_EQ(hk_task_count(), 3u);  // killer, idle, timer service
            kt::finish();
        });
    });
    EXPECT_EQ(victim_runs, 3);
}

// Kept out of line so that the buffer gets a frame of its own, which is released again on return.
// The volatile writes touch each byte, so the stack really is used and not just reserved.
__attribute__((noinline)) uint32_t high_water_with_deep_frame(size_t index) {
    volatile char buffer[2048];
    for(size_t i = 0; i < sizeof(buffer); i++) buffer[i] = char(i);
    uint32_t free_words = hk_task_stack_high_water(nullptr);
    return free_words + uint32_t(buffer[index] & 0);  // the buffer stays live across the call
}

// The mark counts free words of four bytes. The task has 1024 words, and the 2048-byte buffer
// takes 512 of them, so deep can be 512 at most.
TEST(Statistics, StackHighWaterMarkFallsWithStackUse) {
    uint32_t shallow = 0, deep = 0, after = 0;
    kt::run([&] {
        kt::spawn(
            "t", 16,
            [&] {
                shallow = hk_task_stack_high_water(nullptr);
                deep = high_water_with_deep_frame(0);
                after = hk_task_stack_high_water(nullptr);
                kt::finish();
            },
            1024);
    });
    EXPECT_LT(shallow, 1024u);
    EXPECT_GT(shallow, 1024u - 1024u / 4);  // the harness itself uses well under a kilobyte
    EXPECT_GE((1024u - deep) * 4, 2048u);  // the frame's buffer counts as used
    EXPECT_LE(after, deep);                 // a high-water mark never recovers
}

// Busy never blocks, so idle gets next to nothing, and sleepy preempts it only briefly every 10
// ticks. That should leave busy with more than 40 of the 50 ticks.
TEST(Statistics, RunTimeOfABusyTaskDominates) {
    uint32_t busy = 0, sleepy = 0, idle = 0, total = 0, n = 0;
    kt::run([&] {
        kt::spawn("busy", 10, [&] {
            while(hk_tick_count() < 50) hk_preempt();
            HkTaskStatus status[8];
            n = hk_task_get_system_state(status, 8, &total);
            for(uint32_t i = 0; i < n; i++) {
                std::string name = status[i].name;
                if(name == "busy") busy = status[i].run_time;
                if(name == "sleepy") sleepy = status[i].run_time;
                if(name == "IDLE") idle = status[i].run_time;
            }
            kt::finish();
        });
        kt::spawn("sleepy", 12, [&] {
            for(;;) hk_task_delay(10);
        });
    });
    // The two tasks here plus idle and the timer service.
    ASSERT_EQ(n, 4u);
    EXPECT_GT(busy, 40u * HK_CYCLES_PER_TICK);
    EXPECT_LT(sleepy, busy / 10);
    EXPECT_LT(idle, busy / 10);
    // The timer service's share is not in the sum, so the sum may stay below the total but never
    // exceed it.
    EXPECT_LE(busy + sleepy + idle, total);
}

}  // namespace
