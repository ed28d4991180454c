// Kernel objects: queues, semaphores, mutexes, notifications, event groups, stream buffers,
// software timers, alarms, and where the CPU's threads run.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/kernel/kernel_harness.h"

using kt::Trace;

namespace {

TEST(Queue, FifoAndBlockingWithExactTimeouts) {
    hk_queue_record record;
    uint32_t storage[2];
    kt::run([&] {
        // Room for two items of four bytes each, which is exactly what `storage` holds.
        hk_queue_t q = hk_queue_create_static(&record, HkQueueKindQueue, 2, 4, reinterpret_cast<uint8_t*>(storage), 0);
        kt::spawn("t", 16, [&, q] {
            uint32_t a = 1, b = 2, c = 3, out = 0;
            EXPECT_TRUE(hk_queue_send(q, &a, 0));
            EXPECT_TRUE(hk_queue_send(q, &b, 0));
            // The queue is full and the wait is zero, so the send fails at once instead of
            // blocking.
            EXPECT_FALSE(hk_queue_send(q, &c, 0));
            uint32_t t0 = hk_tick_count();
            // Nobody receives, so the send blocks for its whole timeout. `run` uses the virtual
            // clock by default, and the elapsed ticks are compared for equality, not within a
            // margin.
            EXPECT_FALSE(hk_queue_send(q, &c, 10));
            EXPECT_EQ(hk_tick_count() - t0, 10u);
            EXPECT_EQ(hk_queue_messages_waiting(q), 2u);
            EXPECT_TRUE(hk_queue_receive(q, &out, 0));
            EXPECT_EQ(out, 1u);
            EXPECT_TRUE(hk_queue_receive(q, &out, 0));
            EXPECT_EQ(out, 2u);
            t0 = hk_tick_count();
            EXPECT_FALSE(hk_queue_receive(q, &out, 7));
            EXPECT_EQ(hk_tick_count() - t0, 7u);
            kt::finish();
        });
    });
}

TEST(Queue, BlockedReceiverGetsTheItemOfALaterSender) {
    hk_queue_record record;
    uint32_t storage[1];
    uint32_t got = 0, at = 0;
    kt::run([&] {
        hk_queue_t q = hk_queue_create_static(&record, HkQueueKindQueue, 1, 4, reinterpret_cast<uint8_t*>(storage), 0);
        kt::spawn("receiver", 16, [&, q] {
            // The queue is empty, so the receiver blocks here until the sender's item arrives at
            // tick 30. The item is copied straight into `got`, which the test reads after the run
            // has ended.
            EXPECT_TRUE(hk_queue_receive(q, &got, HK_WAIT_FOREVER));
            at = hk_tick_count();
            kt::finish();
        });
        kt::spawn("sender", 16, [&, q] {
            hk_task_delay(30);
            uint32_t v = 42;
            hk_queue_send(q, &v, 0);
        });
    });
    EXPECT_EQ(got, 42u);
    EXPECT_EQ(at, 30u);
}

TEST(Semaphore, CountingLimitsAndTimeouts) {
    hk_queue_record record;
    kt::run([&] {
        // A semaphore is a queue without item storage: at most 3 counts, 2 of them present from
        // the start. One give therefore fits and the next is refused.
        hk_queue_t s = hk_queue_create_static(&record, HkQueueKindCountingSemaphore, 3, 0, nullptr, 2);
        kt::spawn("t", 16, [&, s] {
            EXPECT_EQ(hk_queue_messages_waiting(s), 2u);
            EXPECT_TRUE(hk_semaphore_give(s));
            EXPECT_FALSE(hk_semaphore_give(s));
            // Takes all three counts, so the takes that follow meet an empty semaphore: one fails
            // at once, the other after its ten ticks.
            for(int i = 0; i < 3; i++) EXPECT_TRUE(hk_semaphore_take(s, 0));
            EXPECT_FALSE(hk_semaphore_take(s, 0));
            uint32_t t0 = hk_tick_count();
            EXPECT_FALSE(hk_semaphore_take(s, 10));
            EXPECT_EQ(hk_tick_count() - t0, 10u);
            kt::finish();
        });
    });
}

// High blocks on the mutex at tick 1, which lifts low from 10 to 20. Middle is busy from tick 2 to
// 5 and would outrank low at its own priority. When low wakes at tick 5 it runs as 20, and giving
// the mutex drops it back to 10.
TEST(Mutex, HolderInheritsTheWaitersPriority) {
    hk_queue_record record;
    Trace trace;
    kt::run([&] {
        hk_queue_t m = hk_queue_create_static(&record, HkQueueKindMutex, 0, 0, nullptr, 0);
        kt::spawn("low", 10, [&, m] {
            EXPECT_TRUE(hk_mutex_take(m, 0));
            hk_task_delay(5);  // the others start; high blocks on the mutex
            EXPECT_EQ(hk_task_priority(nullptr), 20);
            trace.add("low gives");
            // Low loses the inherited priority inside this call, so high takes over at once and
            // records its event before low goes on. That is why "high has it" stands before "low
            // done" in the expected trace.
            EXPECT_TRUE(hk_mutex_give(m));
            EXPECT_EQ(hk_task_priority(nullptr), 10);
            trace.add("low done");
            kt::finish();
        });
        kt::spawn("high", 20, [&, m] {
            hk_task_delay(1);
            EXPECT_TRUE(hk_mutex_take(m, HK_WAIT_FOREVER));
            trace.add("high has it");
            EXPECT_TRUE(hk_mutex_give(m));
        });
        kt::spawn("middle", 15, [&] {
            hk_task_delay(2);
            for(int i = 0; i < 3; i++) hk_task_delay(1);
        });
    });
    std::vector<std::string> expected{"low gives", "high has it", "low done"};
    EXPECT_EQ(trace.events, expected);
}

TEST(Mutex, RecursiveMutexCountsNestedTakesAndRefusesOtherGivers) {
    hk_queue_record record;
    kt::run([&] {
        hk_queue_t m = hk_queue_create_static(&record, HkQueueKindRecursiveMutex, 0, 0, nullptr, 0);
        // Owner holds the mutex twice from tick 0 to 10. Other looks at it at tick 5, is refused
        // as a giver, and then waits in its own take until owner has given as often as it took.
        hk_task_t owner = kt::spawn("owner", 16, [&, m] {
            EXPECT_TRUE(hk_mutex_take_recursive(m, 0));
            EXPECT_TRUE(hk_mutex_take_recursive(m, 0));
            hk_task_delay(10);
            EXPECT_TRUE(hk_mutex_give_recursive(m));
            // One of the two takes is still open, so the mutex keeps its holder.
            EXPECT_NE(hk_mutex_holder(m), nullptr);
            EXPECT_TRUE(hk_mutex_give_recursive(m));
            // Other is now ready to run but has the same priority and does not pre-empt owner, so
            // the mutex reads as free for this moment.
            EXPECT_EQ(hk_mutex_holder(m), nullptr);
            // Owner no longer holds the mutex, so a third give is refused like one from a
            // stranger.
            EXPECT_FALSE(hk_mutex_give_recursive(m));
        });
        kt::spawn("other", 16, [&, m, owner] {
            hk_task_delay(5);
            EXPECT_EQ(hk_mutex_holder(m), owner);
            EXPECT_FALSE(hk_mutex_give_recursive(m));
            EXPECT_TRUE(hk_mutex_take_recursive(m, 100));
            kt::finish();
        });
    });
}

TEST(Notify, PendingBitsAccumulateAndTheWaitClearsThemOnExit) {
    uint32_t value = 0;
    hk_task_t waiter = nullptr;
    kt::run([&] {
        waiter = kt::spawn("waiter", 16, [&] {
            // Index 1, nothing cleared on entry, all bits cleared on exit. The value is delivered
            // before it is cleared, so `value` gets 0x5 while the next wait finds nothing pending
            // and reports 0 after its five ticks.
            EXPECT_TRUE(hk_task_notify_wait(1, 0, 0xFFFFFFFF, &value, HK_WAIT_FOREVER));
            uint32_t again = 0;
            EXPECT_FALSE(hk_task_notify_wait(1, 0, 0, &again, 5));
            EXPECT_EQ(again, 0u);
            kt::finish();
        });
        // With priority 20 the notifier runs before the waiter, so both bits are already pending
        // when the waiter first looks: 0x1 | 0x4 is 0x5. `waiter` is set by then, because the
        // tasks start after the setup has returned.
        kt::spawn("notifier", 20, [&] {
            hk_task_notify(waiter, 1, 0x1, HkNotifySetBits, nullptr);
            hk_task_notify(waiter, 1, 0x4, HkNotifySetBits, nullptr);
        });
    });
    EXPECT_EQ(value, 0x5u);
}

TEST(Notify, FromAnInterruptWakesTheTask) {
    hk_task_t waiter = nullptr;
    uint32_t value = 0;
    kt::run([&] {
        // The handler gets the address of the `waiter` variable, not the handle, because the task
        // is created two statements later. The handle is read when the interrupt comes in.
        hk_irq_set_handler(40, [](void* t) { hk_task_notify(*static_cast<hk_task_t*>(t), 2, 7, HkNotifySetValueWithOverwrite, nullptr); }, &waiter);
        hk_irq_enable(40);
        waiter = kt::spawn("waiter", 16, [&] {
            EXPECT_TRUE(hk_task_notify_wait(2, 0, 0, &value, 1000));
            kt::finish();
        });
        kt::spawn("raiser", 10, [] {
            hk_task_delay(3);
            hk_irq_set_pending(40);
        });
    });
    EXPECT_EQ(value, 7u);
}

TEST(EventGroup, WaitAllCollectsBitsSetAtDifferentMomentsAndClears) {
    hk_event_group_record record;
    uint32_t result = 0;
    kt::run([&] {
        hk_event_group_t g = hk_event_group_create_static(&record);
        kt::spawn("waiter", 16, [&, g] {
            // Waits for both bits of 0x3 and clears them on the way out. The setter brings 0x1 at
            // tick 0, 0x4 at 5 and 0x2 at 10, so the wait ends with 0x7, the value before
            // clearing, and 0x4, which was not waited for, stays set.
            result = hk_event_group_wait_bits(g, 0x3, true, true, HK_WAIT_FOREVER);
            EXPECT_EQ(hk_event_group_get_bits(g), 0x4u);
            kt::finish();
        });
        kt::spawn("setter", 12, [&, g] {
            hk_event_group_set_bits(g, 0x1);
            hk_task_delay(5);
            hk_event_group_set_bits(g, 0x4);
            hk_task_delay(5);
            hk_event_group_set_bits(g, 0x2);
        });
    });
    EXPECT_EQ(result, 0x7u);
}

TEST(EventGroup, SetFromInterruptIsDeferredToTheTimerService) {
    hk_event_group_record record;
    // Starts as true, so the test also fails if the handler never runs to overwrite it.
    bool seen_in_isr = true;
    uint32_t result = 0;
    kt::run([&] {
        hk_event_group_t g = hk_event_group_create_static(&record);
        // The handler is a captureless lambda and needs both the group and the result flag, so
        // they reach it through statics. They are assigned anew in each run, before the line is
        // enabled.
        static hk_event_group_t group;
        static bool* seen;
        group = g;
        seen = &seen_in_isr;
        hk_irq_set_handler(40, [](void*) {
            // From an interrupt the set is only queued. The timer service carries it out later,
            // which is why the bit can't be seen yet when the handler reads the group on the next
            // line.
            EXPECT_TRUE(hk_event_group_set_bits_from_isr(group, 0x10));
            *seen = (hk_event_group_get_bits(group) & 0x10) != 0;
        }, nullptr);
        hk_irq_enable(40);
        kt::spawn("waiter", 16, [&, g] {
            hk_irq_set_pending(40);
            result = hk_event_group_wait_bits(g, 0x10, false, false, 100);
            kt::finish();
        });
    });
    EXPECT_FALSE(seen_in_isr);
    EXPECT_EQ(result, 0x10u);
}

// The reader blocks first. Two bytes at tick 1 stay below the trigger level of 3; the third at
// tick 11 reaches it and the reader takes all 3. Its second wait starts at 11 with 20 ticks, two
// bytes arrive at 12 and don't wake it, and at 31 it times out and returns those 2.
TEST(StreamBuffer, ReceiverWakesAtTheTriggerLevelOrItsTimeout) {
    hk_stream_record record;
    // The capacity of 4 plus the one byte that a stream buffer keeps free.
    uint8_t storage[5];
    Trace trace;
    kt::run([&] {
        hk_stream_t s = hk_stream_create_static(&record, 4, 3, storage);
        kt::spawn("reader", 16, [&, s] {
            uint8_t buffer[8];
            size_t n = hk_stream_receive(s, buffer, sizeof(buffer), HK_WAIT_FOREVER);
            trace.add("read " + std::to_string(n) + " at " + std::to_string(hk_tick_count()));
            n = hk_stream_receive(s, buffer, sizeof(buffer), 20);
            trace.add("read " + std::to_string(n) + " at " + std::to_string(hk_tick_count()));
            kt::finish();
        });
        kt::spawn("writer", 12, [&, s] {
            uint8_t data[2] = {1, 2};
            hk_task_delay(1);
            EXPECT_EQ(hk_stream_send(s, data, 2, 0), 2u);  // below the trigger level: no wake-up
            hk_task_delay(10);
            EXPECT_EQ(hk_stream_send(s, data, 1, 0), 1u);  // reaches it
            hk_task_delay(1);
            EXPECT_EQ(hk_stream_send(s, data, 2, 0), 2u);  // below again: the reader times out
        });
    });
    std::vector<std::string> expected{"read 3 at 11", "read 2 at 31"};
    EXPECT_EQ(trace.events, expected);
}

TEST(StreamBuffer, SendWritesWhatFitsAndResetRefusesWhileATaskWaits) {
    hk_stream_record record;
    uint8_t storage[5];
    kt::run([&] {
        hk_stream_t s = hk_stream_create_static(&record, 4, 1, storage);
        kt::spawn("writer", 12, [&, s] {
            uint8_t data[6] = {1, 2, 3, 4, 5, 6};
            // Four of the six bytes fit into the empty buffer; the send reports that count and
            // does not wait for room for the rest.
            EXPECT_EQ(hk_stream_send(s, data, 6, 0), 4u);
            EXPECT_EQ(hk_stream_spaces_available(s), 0u);
            uint32_t t0 = hk_tick_count();
            // The buffer is full and nobody reads, so the send waits its five ticks and returns 0
            // bytes written.
            EXPECT_EQ(hk_stream_send(s, data, 1, 5), 0u);
            EXPECT_EQ(hk_tick_count() - t0, 5u);
            // No task is waiting on the stream at this point, so the reset is allowed and drops
            // the four bytes. The buffer has to be empty for the task that blocks on it later.
            EXPECT_TRUE(hk_stream_reset(s));
            EXPECT_EQ(hk_stream_bytes_available(s), 0u);
        });
        kt::spawn("reader", 10, [&, s] {
            // Gives the writer time to finish, which it does at tick 5.
            hk_task_delay(10);
            // With priority 14 the new task outranks its creator, so it runs at once and is
            // blocked in the receive before `spawn` returns. The reset that follows thus meets a
            // waiting task and is refused.
            kt::spawn("blocked", 14, [s] {
                uint8_t b[1];
                hk_stream_receive(s, b, 1, HK_WAIT_FOREVER);
            });
            EXPECT_FALSE(hk_stream_reset(s));
            kt::finish();
        });
    });
}

TEST(Timer, PeriodicAndOneShotFireOnTheirTicks) {
    // The timer callbacks capture nothing, so they record into statics. Clearing these first keeps
    // the results right when the test runs more than once in a process.
    static std::vector<uint32_t> periodic_fires, once_fires;
    periodic_fires.clear();
    once_fires.clear();
    hk_timer_record periodic_record, once_record;
    kt::run([&] {
        hk_timer_t periodic = hk_timer_create_static(&periodic_record, "p", 10, true, nullptr,
                                                     [](hk_timer_t) { periodic_fires.push_back(hk_tick_count()); });
        hk_timer_t once = hk_timer_create_static(&once_record, "o", 25, false, nullptr,
                                                 [](hk_timer_t) { once_fires.push_back(hk_tick_count()); });
        kt::spawn("t", 16, [=] {
            EXPECT_TRUE(hk_timer_start(periodic, 0));
            EXPECT_TRUE(hk_timer_start(once, 0));
            // By tick 45 the periodic timer has fired at 10, 20, 30 and 40 and the one-shot at 25.
            // The periodic one is stopped before its next turn at 50.
            hk_task_delay(45);
            EXPECT_TRUE(hk_timer_stop(periodic, 0));
            // Runs on to tick 95, so that a stopped timer that still fired, or a one-shot that
            // fired again, would add an entry and fail the test.
            hk_task_delay(50);
            EXPECT_TRUE(hk_timer_delete(periodic, 0));
            EXPECT_TRUE(hk_timer_delete(once, 0));
            kt::finish();
        });
    });
    std::vector<uint32_t> expected_periodic{10, 20, 30, 40};
    std::vector<uint32_t> expected_once{25};
    EXPECT_EQ(periodic_fires, expected_periodic);
    EXPECT_EQ(once_fires, expected_once);
}

TEST(Alarm, FiresAtItsSimulatedTimeAndCanRaiseAnInterrupt) {
    uint32_t woke_at = 0;
    hk_task_t waiter = nullptr;
    kt::run([&] {
        hk_irq_set_handler(40, [](void* t) { hk_task_notify(*static_cast<hk_task_t*>(t), 0, 1, HkNotifySetBits, nullptr); }, &waiter);
        hk_irq_enable(40);
        waiter = kt::spawn("waiter", 16, [&] {
            hk_alarm_at(hk_cycles() + 123ull * HK_CYCLES_PER_TICK, [](void*) { hk_irq_set_pending(40); }, nullptr);
            EXPECT_TRUE(hk_task_notify_wait(0, 0, 0, nullptr, HK_WAIT_FOREVER));
            woke_at = hk_tick_count();
            kt::finish();
        });
    });
    EXPECT_EQ(woke_at, 123u);
}

TEST(PollSource, DataOnADescriptorReachesTheSimulation) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    hk_task_t waiter = nullptr;
    uint32_t value = 0;
    kt::run([&] {
        hk_irq_set_handler(40, [](void* t) { hk_task_notify(*static_cast<hk_task_t*>(t), 0, 9, HkNotifySetValueWithOverwrite, nullptr); }, &waiter);
        hk_irq_enable(40);
        hk_poll_add(fds[0], POLLIN, [](int fd, short, void*) {
            char c;
            // Reading the byte empties the pipe; left there, it would keep the descriptor ready.
            // The callback then raises the line, and the handler's notification carries the value
            // 9.
            if(read(fd, &c, 1) == 1) hk_irq_set_pending(40);
        }, nullptr);
        waiter = kt::spawn("waiter", 16, [&] {
            // The wait has no timeout, so the scenario ends only once the byte has gone through
            // the pipe, the callback and the interrupt.
            EXPECT_TRUE(hk_task_notify_wait(0, 0, 0, &value, HK_WAIT_FOREVER));
            kt::finish();
        });
        // The lower priority makes the write come after the waiter has blocked.
        kt::spawn("writer", 10, [&] {
            char c = 'x';
            EXPECT_EQ(write(fds[1], &c, 1), 1);
        });
    });
    EXPECT_EQ(value, 9u);
    // The kernel polls this descriptor during the run, so it is closed afterwards.
    close(fds[0]);
    close(fds[1]);
}

// Write calls of this process so far, from the kernel's accounting (-1 where it has none).
long long process_write_calls() {
    FILE* f = fopen("/proc/self/io", "r");
    if(!f) return -1;
    long long value = -1;
    char name[32];
    long long number;
    // Each line has the form "name: number". The width of 31 leaves room for the terminating zero
    // in `name`, and the loop ends at the first line that doesn't yield both fields, which
    // includes the end of the file.
    while(fscanf(f, "%31[^:]: %lld\n", name, &number) == 2)
        if(strcmp(name, "syscw") == 0) value = number;
    fclose(f);
    return value;
}

// The CPU holds itself: alarms it sets while it runs need no wake-up, so they write nothing.
TEST(Alarm, AlarmsSetByTheRunningCpuWriteNothing) {
    if(process_write_calls() < 0) GTEST_SKIP() << "no /proc/self/io: the process's write calls cannot be counted";
    long long before = 0, after = 0;
    int fired = 0;
    kt::run([&] {
        kt::spawn("setter", 16, [&] {
            // Both counts are read inside the task, so the writes of starting and stopping the
            // kernel stay out of the difference.
            before = process_write_calls();
            // Each alarm is due 10 cycles after the moment it is set and adds one to `fired`
            // through its context pointer.
            for(int i = 0; i < 5000; i++) hk_alarm_at(hk_cycles() + 10, [](void* n) { ++*static_cast<int*>(n); }, &fired);
            // One tick gives the remaining alarms time to fire before the second count is read.
            hk_task_delay(1);
            after = process_write_calls();
            kt::finish();
        });
    });
    EXPECT_EQ(fired, 5000);
    // The count covers the whole process, so a few unrelated writes are allowed. One write per
    // alarm would give 5,000 and fail clearly.
    EXPECT_LT(after - before, 10) << "write calls for 5,000 alarms";
}

// A host thread that is not part of the simulation gives a semaphore while the CPU waits with
// nothing to do: the waiting task runs.
TEST(Semaphore, AGiveFromAHostThreadWakesAWaitingCpu) {
    hk_queue_record record;
    hk_queue_t semaphore = hk_queue_create_static(&record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
    bool taken = false;
    std::thread giver;
    kt::run([&] {
        kt::spawn("taker", 16, [&] {
            giver = std::thread([&] {
                // Twenty milliseconds of host time let the taker block first, so that the give
                // finds the CPU idle.
                usleep(20000);
                hk_semaphore_give(semaphore);
            });
            taken = hk_semaphore_take(semaphore, HK_WAIT_FOREVER);
            kt::finish();
        });
    });
    // A std::thread that is still joinable when destroyed ends the program, so it is joined before
    // the test returns.
    giver.join();
    EXPECT_TRUE(taken);
}

// The simulated CPU's threads share one host core out of the process's; a host thread started
// from a task gets all of the process's cores back when it asks.
TEST(HostCore, TheCpuThreadsShareOneCoreAndOtherThreadsAreFree) {
    if(kt::carriers() == HkCarriersFibers) GTEST_SKIP() << "fibers: the CPU has one thread, no threads of its own to place";
    cpu_set_t process;
    // Taken on the test's own thread before the run, as the reference for which cores the process
    // may use.
    ASSERT_EQ(sched_getaffinity(0, sizeof(process), &process), 0);
    std::vector<cpu_set_t> masks;
    cpu_set_t released;
    // An empty mask can't equal that of the process, so the last check fails if the released
    // thread never fills it in.
    CPU_ZERO(&released);
    kt::run([&] {
        for(const char* name : {"one", "two", "three"}) {
            kt::spawn(name, 16, [&] {
                cpu_set_t mine;
                pthread_getaffinity_np(pthread_self(), sizeof(mine), &mine);
                masks.push_back(mine);
                // Linux limits thread names to 16 bytes with the terminating zero, so this holds
                // any of them.
                char thread_name[16] = {};
                pthread_getname_np(pthread_self(), thread_name, sizeof(thread_name));
                EXPECT_STREQ(thread_name, hk_task_name(nullptr));
                // The tasks have equal priority and each delays after recording, so all three get
                // their turn. Whichever is third does the last part and ends the scenario.
                if(masks.size() == 3) {
                    // A new thread inherits the affinity of the one that creates it, here the
                    // single core of the simulated CPU, so it has to ask for release before
                    // reading its mask.
                    std::thread io([&] {
                        hk_host_thread_release_core();
                        pthread_getaffinity_np(pthread_self(), sizeof(released), &released);
                    });
                    // Waits for the thread, which writes to `released` and must be done before the
                    // test reads it.
                    io.join();
                    kt::finish();
                }
                hk_task_delay(1);
            });
        }
    });
    // Stops the test here if a task did not report, since the checks below index into the list.
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(CPU_COUNT(&masks[0]), 1);
    for(cpu_set_t& mask : masks) {
        EXPECT_TRUE(CPU_EQUAL(&mask, &masks[0]));
        cpu_set_t inside;
        // The intersection with the process's cores equals the mask itself only if the shared core
        // is one of them.
        CPU_AND(&inside, &mask, &process);
        EXPECT_TRUE(CPU_EQUAL(&inside, &mask));
    }
    EXPECT_TRUE(CPU_EQUAL(&released, &process));
}

}  // namespace
