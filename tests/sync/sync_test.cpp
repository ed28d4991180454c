// Synchronisation primitives: status codes, exact time-outs, interrupt rules, event-loop wake-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "tests/support/isr_call.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_event_flag.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_stream_buffer.h"
#include "vesk/core/vesk_thread.h"
#include "vesk/core/vesk_timer.h"

namespace {

// Runs `body` in a short-lived thread of the given priority and waits for it.
struct Helper {
    std::function<void()> body;
};

int32_t run_helper(void* context) {
    static_cast<Helper*>(context)->body();
    return 0;
}

// Only the helper's address goes to the thread, so the Helper and all that its body captures by
// reference must stay alive until finish() returns.
VeskThread* spawn(Helper* helper, uint32_t priority = VeskThreadPriorityNormal) {
    VeskThread* thread = vesk_thread_alloc_ex("Helper", 4096, run_helper, helper);
    // Set before the start, so that the body runs at this priority from its first step.
    vesk_thread_set_priority(thread, priority);
    vesk_thread_start(thread);
    return thread;
}

// The join comes first so that the body is over before its thread is freed; after it, the caller
// can read what the body wrote through its captures.
void finish(VeskThread* thread) {
    vesk_thread_join(thread);
    vesk_thread_free(thread);
}

// ---------------------------------------------------------------------------------------------
// Semaphores

TEST(Semaphore, BinaryTimeoutsInExactTicks) {
    fw_test_run_clean([] {
        VeskSemaphore* semaphore = vesk_semaphore_alloc(1, 1);
        EXPECT_EQ(vesk_semaphore_get_count(semaphore), 1u);
        // This takes the single token. A second try without waiting then reports ErrorResource,
        // while a wait of 10 ticks that runs out reports ErrorTimeout.
        EXPECT_EQ(vesk_semaphore_acquire(semaphore, 0), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_acquire(semaphore, 0), VeskStatusErrorResource);
        uint32_t start = vesk_get_tick();
        EXPECT_EQ(vesk_semaphore_acquire(semaphore, 10), VeskStatusErrorTimeout);
        // The subtraction is unsigned, so the result would hold even if the tick counter wrapped
        // between the two reads.
        EXPECT_EQ(vesk_get_tick() - start, 10u);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusErrorResource);  // at its maximum
        vesk_semaphore_free(semaphore);

        VeskSemaphore* empty = vesk_semaphore_alloc(1, 0);
        EXPECT_EQ(vesk_semaphore_get_count(empty), 0u);
        EXPECT_EQ(vesk_semaphore_get_space(empty), 1u);
        vesk_semaphore_free(empty);
    });
}

TEST(Semaphore, CountingAndReleaseFromAnotherThread) {
    fw_test_run_clean([] {
        // With a maximum of 3 and one token at the start, the space is 3 - 1 = 2: two releases fit
        // and the third is refused without changing the count.
        VeskSemaphore* semaphore = vesk_semaphore_alloc(3, 1);
        EXPECT_EQ(vesk_semaphore_get_space(semaphore), 2u);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_release(semaphore), VeskStatusErrorResource);
        EXPECT_EQ(vesk_semaphore_get_count(semaphore), 3u);
        // Drains all three tokens, so that the endless wait below has to block until the helper
        // releases one.
        for(int i = 0; i < 3; i++) EXPECT_EQ(vesk_semaphore_acquire(semaphore, 0), VeskStatusOk);

        Helper helper{[&] {
            vesk_delay_tick(15);
            vesk_semaphore_release(semaphore);
        }};
        VeskThread* thread = spawn(&helper);
        // Read after the spawn, yet still in the tick in which the helper begins its delay; the
        // acquire therefore ends exactly 15 ticks later.
        uint32_t start = vesk_get_tick();
        EXPECT_EQ(vesk_semaphore_acquire(semaphore, VeskWaitForever), VeskStatusOk);
        EXPECT_EQ(vesk_get_tick() - start, 15u);
        finish(thread);
        vesk_semaphore_free(semaphore);
    });
}

TEST(Semaphore, InterruptRules) {
    fw_test_run_clean([] {
        VeskSemaphore* semaphore = vesk_semaphore_alloc(2, 1);
        // Each status starts with a value that its check rejects, so the test also fails if the
        // handler never ran.
        VeskStatus with_timeout = VeskStatusOk, first = VeskStatusError, second = VeskStatusOk, release = VeskStatusError;
        test_run_in_isr([&] {
            // An interrupt may not wait, so any time-out but 0 is a parameter error and must leave
            // the token alone. The one token is then taken by the second call, missed by the third
            // and put back by the release, which gives the final count of 1.
            with_timeout = vesk_semaphore_acquire(semaphore, 5);
            first = vesk_semaphore_acquire(semaphore, 0);
            second = vesk_semaphore_acquire(semaphore, 0);
            release = vesk_semaphore_release(semaphore);
        });
        EXPECT_EQ(with_timeout, VeskStatusErrorParameter);
        EXPECT_EQ(first, VeskStatusOk);
        EXPECT_EQ(second, VeskStatusErrorResource);
        EXPECT_EQ(release, VeskStatusOk);
        EXPECT_EQ(vesk_semaphore_get_count(semaphore), 1u);
        vesk_semaphore_free(semaphore);
    });
}

TEST(Semaphore, AllocationChecks) {
    // Each bad argument pair needs a call of its own, because the stop ends the firmware run:
    // first a maximum of 0, then 3 initial tokens against a maximum of 2.
    fw_test_expect_stop([] { vesk_semaphore_alloc(0, 0); }, "vesk_check failed", "max 0");
    fw_test_expect_stop([] { vesk_semaphore_alloc(2, 3); }, "vesk_check failed", "initial above max");
}

// ---------------------------------------------------------------------------------------------
// Mutexes

TEST(Mutex, NormalAndRecursive) {
    fw_test_run_clean([] {
        VeskMutex* mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
        EXPECT_EQ(vesk_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(vesk_mutex_acquire(mutex, 0), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_get_owner(mutex), vesk_thread_get_current_id());
        VeskStatus other_zero = VeskStatusOk, other_wait = VeskStatusOk, other_release = VeskStatusOk;
        uint32_t waited = 0;
        // Ownership belongs to a thread, so contention and a release by a non-holder can only be
        // shown from a second one.
        Helper helper{[&] {
            other_zero = vesk_mutex_acquire(mutex, 0);
            uint32_t start = vesk_get_tick();
            other_wait = vesk_mutex_acquire(mutex, 5);
            waited = vesk_get_tick() - start;
            other_release = vesk_mutex_release(mutex);
        }};
        // The test thread waits here with the mutex still held, so all of the helper's attempts
        // meet a taken mutex.
        finish(spawn(&helper));
        EXPECT_EQ(other_zero, VeskStatusErrorResource);
        EXPECT_EQ(other_wait, VeskStatusErrorTimeout);
        EXPECT_EQ(waited, 5u);
        EXPECT_EQ(other_release, VeskStatusErrorResource);  // not the holder
        EXPECT_EQ(vesk_mutex_release(mutex), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_get_owner(mutex), nullptr);
        vesk_mutex_free(mutex);

        VeskMutex* recursive = vesk_mutex_alloc(VeskMutexTypeRecursive);
        // Two acquires need two releases: after the first release this thread is still the owner,
        // after the second nobody is, and a third is refused.
        EXPECT_EQ(vesk_mutex_acquire(recursive, 0), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_acquire(recursive, 0), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_release(recursive), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_get_owner(recursive), vesk_thread_get_current_id());
        EXPECT_EQ(vesk_mutex_release(recursive), VeskStatusOk);
        EXPECT_EQ(vesk_mutex_release(recursive), VeskStatusErrorResource);
        VeskStatus in_isr = VeskStatusOk;
        // The mutex is free at this point, so the error comes from the interrupt context and not
        // from contention.
        test_run_in_isr([&] { in_isr = vesk_mutex_acquire(recursive, 0); });
        EXPECT_EQ(in_isr, VeskStatusErrorISR);
        vesk_mutex_free(recursive);
    });
    // The cast forces a value that the allocator does not know; it ends in a fatal error, not in
    // the failed check that the other allocation tests look for.
    fw_test_expect_stop([] { vesk_mutex_alloc((VeskMutexType)2); }, "Fatal Error", "unknown type");
}

// ---------------------------------------------------------------------------------------------
// Message queues

TEST(MessageQueue, PutGetResetAndTimeouts) {
    fw_test_run_clean([] {
        VeskMessageQueue* queue = vesk_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 11;
        EXPECT_EQ(vesk_message_queue_put(queue, &value, 0), VeskStatusOk);
        // The variable is overwritten after the first put, so getting 11 back later shows that the
        // queue copied the bytes and did not keep the pointer.
        value = 22;
        EXPECT_EQ(vesk_message_queue_put(queue, &value, 0), VeskStatusOk);
        EXPECT_EQ(vesk_message_queue_put(queue, &value, 0), VeskStatusErrorResource);
        uint32_t start = vesk_get_tick();
        EXPECT_EQ(vesk_message_queue_put(queue, &value, 3), VeskStatusErrorTimeout);
        EXPECT_EQ(vesk_get_tick() - start, 3u);
        // The queue is still full here, so ErrorParameter shows that the null message is rejected
        // before the lack of room is reported.
        EXPECT_EQ(vesk_message_queue_put(queue, nullptr, 0), VeskStatusErrorParameter);
        EXPECT_EQ(vesk_message_queue_get_count(queue), 2u);
        EXPECT_EQ(vesk_message_queue_get_space(queue), 0u);

        uint32_t out = 0;
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 0), VeskStatusOk);
        EXPECT_EQ(out, 11u);
        EXPECT_EQ(vesk_message_queue_get(queue, nullptr, 0), VeskStatusErrorParameter);
        // The message 22 is still queued, since the get with a null destination must not remove
        // it; the reset is what empties the queue.
        EXPECT_EQ(vesk_message_queue_reset(queue), VeskStatusOk);
        EXPECT_EQ(vesk_message_queue_get_count(queue), 0u);
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 0), VeskStatusErrorResource);
        start = vesk_get_tick();
        EXPECT_EQ(vesk_message_queue_get(queue, &out, 4), VeskStatusErrorTimeout);
        EXPECT_EQ(vesk_get_tick() - start, 4u);

        Helper helper{[&] {
            vesk_delay_tick(9);
            uint32_t late = 33;
            vesk_message_queue_put(queue, &late, 0);
        }};
        VeskThread* thread = spawn(&helper);
        start = vesk_get_tick();
        // The queue is empty, so this get sleeps until the helper's put 9 ticks later.
        EXPECT_EQ(vesk_message_queue_get(queue, &out, VeskWaitForever), VeskStatusOk);
        EXPECT_EQ(out, 33u);
        EXPECT_EQ(vesk_get_tick() - start, 9u);
        finish(thread);
        vesk_message_queue_free(queue);
    });
}

TEST(MessageQueue, InterruptAndMaskedRules) {
    fw_test_run_clean([] {
        VeskMessageQueue* queue = vesk_message_queue_alloc(1, 8);
        // Seven characters and the terminator fill the 8-byte message exactly, so the received
        // copy can be compared as a string.
        const char message[8] = "isr-msg";
        VeskStatus waited = VeskStatusOk, null_message = VeskStatusOk, put = VeskStatusError, full = VeskStatusOk,
                   reset = VeskStatusOk;
        // The order matters with a single slot: the two rejected puts must leave it empty for the
        // third, which then makes the fourth fail. The refused reset must leave the message in
        // place for the masked get further down.
        test_run_in_isr([&] {
            waited = vesk_message_queue_put(queue, message, 5);
            null_message = vesk_message_queue_put(queue, nullptr, 0);
            put = vesk_message_queue_put(queue, message, 0);
            full = vesk_message_queue_put(queue, message, 0);
            reset = vesk_message_queue_reset(queue);
        });
        EXPECT_EQ(waited, VeskStatusErrorParameter);
        EXPECT_EQ(null_message, VeskStatusErrorParameter);
        EXPECT_EQ(put, VeskStatusOk);
        EXPECT_EQ(full, VeskStatusErrorResource);
        EXPECT_EQ(reset, VeskStatusErrorISR);

        // Masked thread code follows the interrupt rules too.
        char out[8] = {};
        VeskStatus masked_wait, masked_get, masked_reset;
        {
            VESK_CRITICAL_ENTER();
            // The wait is refused even though a message is ready, so the next get still finds it.
            // The results are kept in variables and checked after the critical section, so that no
            // assertion runs while interrupts are masked.
            masked_wait = vesk_message_queue_get(queue, out, 5);
            masked_get = vesk_message_queue_get(queue, out, 0);
            masked_reset = vesk_message_queue_reset(queue);
            VESK_CRITICAL_EXIT();
        }
        EXPECT_EQ(masked_wait, VeskStatusErrorParameter);
        EXPECT_EQ(masked_get, VeskStatusOk);
        EXPECT_STREQ(out, "isr-msg");
        EXPECT_EQ(masked_reset, VeskStatusErrorISR);
        vesk_message_queue_free(queue);
    });
    fw_test_expect_stop([] { vesk_message_queue_alloc(0, 4); }, "vesk_check failed", "count 0");
    fw_test_expect_stop([] { vesk_message_queue_alloc(4, 0); }, "vesk_check failed", "size 0");
}

// ---------------------------------------------------------------------------------------------
// Event flag groups

TEST(EventFlag, SetWaitAndClear) {
    fw_test_run_clean([] {
        VeskEventFlag* group = vesk_event_flag_alloc();
        EXPECT_EQ(vesk_event_flag_set(group, 0x5), 0x5u);
        // The group holds bits 0 and 2, and 0x3 asks for bits 0 and 1. Bit 1 is missing, so
        // waiting for all fails at once with no time-out and after 6 ticks with one. Flags and
        // errors share one return value, hence the cast.
        EXPECT_EQ(vesk_event_flag_wait(group, 0x3, VeskFlagWaitAll, 0), (uint32_t)VeskFlagErrorResource);
        uint32_t start = vesk_get_tick();
        EXPECT_EQ(vesk_event_flag_wait(group, 0x3, VeskFlagWaitAll, 6), (uint32_t)VeskFlagErrorTimeout);
        EXPECT_EQ(vesk_get_tick() - start, 6u);
        // Bit 0 alone satisfies a wait for any of 0x3. The call returns the whole group, 0x5, and
        // not just the matching bits; NoClear leaves the group as it was.
        EXPECT_EQ(vesk_event_flag_wait(group, 0x3, VeskFlagWaitAny | VeskFlagNoClear, 0), 0x5u);
        EXPECT_EQ(vesk_event_flag_get(group), 0x5u);
        // Without NoClear the wait clears the bits it asked for, not all those it returns: 0x5
        // comes back, and 0x5 without 0x1 leaves 0x4.
        EXPECT_EQ(vesk_event_flag_wait(group, 0x1, VeskFlagWaitAny, 0), 0x5u);
        EXPECT_EQ(vesk_event_flag_get(group), 0x4u);
        // The return value is the group before the clearing, 0x4, while the next read gives 0.
        EXPECT_EQ(vesk_event_flag_clear(group, 0x4), 0x4u);
        EXPECT_EQ(vesk_event_flag_get(group), 0u);

        Helper helper{[&] {
            vesk_delay_tick(4);
            vesk_event_flag_set(group, 0x10);
            vesk_delay_tick(4);
            vesk_event_flag_set(group, 0x20);
        }};
        VeskThread* thread = spawn(&helper);
        start = vesk_get_tick();
        // Bit 4 arrives after 4 ticks and is not enough on its own; the wait ends at 8 ticks, when
        // bit 5 joins it, and then clears both.
        EXPECT_EQ(vesk_event_flag_wait(group, 0x30, VeskFlagWaitAll, 100) & 0x30, 0x30u);
        EXPECT_EQ(vesk_get_tick() - start, 8u);
        EXPECT_EQ(vesk_event_flag_get(group), 0u);
        finish(thread);
        vesk_event_flag_free(group);
    });
    fw_test_expect_stop([] { vesk_event_flag_set(vesk_event_flag_alloc(), 0x1000000); }, "vesk_check failed", "bit 24");
}

TEST(EventFlag, SetFromAnInterruptIsDeferred) {
    fw_test_run_clean([] {
        VeskEventFlag* group = vesk_event_flag_alloc();
        // The 0xFF makes sure that the 0 expected below was really read by the handler.
        uint32_t returned = 0, seen_in_isr = 0xFF, wait_in_isr = 0;
        test_run_in_isr([&] {
            // The call returns the requested bit although the group still reads 0, so in an
            // interrupt the return value does not mean that the flag is already set.
            returned = vesk_event_flag_set(group, 0x8);
            seen_in_isr = vesk_event_flag_get(group);
            wait_in_isr = vesk_event_flag_wait(group, 0x8, VeskFlagWaitAny, 0);
        });
        EXPECT_EQ(returned, 0x8u);
        EXPECT_EQ(seen_in_isr, 0u);  // not yet: the timer-service task applies it
        EXPECT_EQ(wait_in_isr, (uint32_t)VeskFlagErrorISR);
        uint32_t start = vesk_get_tick();
        // The wait gives the timer-service task a chance to run. The 10 ticks are only an upper
        // limit: the flag is expected within the current tick.
        EXPECT_EQ(vesk_event_flag_wait(group, 0x8, VeskFlagWaitAny, 10), 0x8u);
        EXPECT_EQ(vesk_get_tick(), start);
        vesk_event_flag_free(group);
    });
}

// ---------------------------------------------------------------------------------------------
// Stream buffers

TEST(StreamBuffer, CapacityAndTriggeredReceive) {
    fw_test_run_clean([] {
        VeskStreamBuffer* buffer = vesk_stream_buffer_alloc(4, 1);
        // Six bytes meet room for four: without a wait the send stores "abcd", reports 4 and
        // leaves out "ef".
        EXPECT_EQ(vesk_stream_buffer_send(buffer, "abcdef", 6, 0), 4u);
        EXPECT_EQ(vesk_stream_buffer_bytes_available(buffer), 4u);
        EXPECT_EQ(vesk_stream_buffer_spaces_available(buffer), 0u);
        // Zeroed and larger than the four bytes expected, so the received data is terminated for
        // the string comparison.
        char out[8] = {};
        EXPECT_EQ(vesk_stream_buffer_receive(buffer, out, sizeof(out), 0), 4u);
        EXPECT_STREQ(out, "abcd");
        uint32_t start = vesk_get_tick();
        // A receive that times out has no status code; it reports 0 bytes.
        EXPECT_EQ(vesk_stream_buffer_receive(buffer, out, sizeof(out), 7), 0u);
        EXPECT_EQ(vesk_get_tick() - start, 7u);
        vesk_stream_buffer_send(buffer, "xy", 2, 0);
        EXPECT_EQ(vesk_stream_buffer_reset(buffer), VeskStatusOk);
        EXPECT_EQ(vesk_stream_buffer_bytes_available(buffer), 0u);
        vesk_stream_buffer_free(buffer);

        VeskStreamBuffer* triggered = vesk_stream_buffer_alloc(16, 3);
        Helper helper{[&] {
            vesk_delay_tick(5);
            vesk_stream_buffer_send(triggered, "1", 1, 0);
            vesk_delay_tick(5);
            vesk_stream_buffer_send(triggered, "23", 2, 0);
        }};
        VeskThread* thread = spawn(&helper);
        start = vesk_get_tick();
        // The array still holds "abcd" from the first buffer; without this the result would read
        // "123d".
        memset(out, 0, sizeof(out));
        // The trigger level is 3, so the single byte at tick 5 does not end the wait. The two
        // bytes at tick 10 bring the total to 3 and do.
        EXPECT_EQ(vesk_stream_buffer_receive(triggered, out, sizeof(out), 100), 3u);
        EXPECT_EQ(vesk_get_tick() - start, 10u);
        EXPECT_STREQ(out, "123");
        finish(thread);
        vesk_stream_buffer_free(triggered);
    });
    fw_test_expect_stop([] { vesk_stream_buffer_alloc(0, 0); }, "vesk_check failed", "size 0");
}

struct Calls {
    int count = 0;
};

// Counts the call and reads nothing from the object, so the buffer keeps its bytes from one loop
// run to the next.
void count_call(void*, void* context) {
    static_cast<Calls*>(context)->count++;
}

// Called by a timer of the same loop, so it ends the run it is called from.
void stop_loop(void* context) {
    vesk_event_loop_stop(static_cast<VeskEventLoop*>(context));
}

// Runs the loop for `ticks` ticks.
void run_loop_for(VeskEventLoop* loop, VeskEventLoopTimer* stopper, uint32_t ticks) {
    // The timer must be armed before the run, which only returns once stop_loop has been called.
    // It is a one-shot timer, so every run arms it again.
    vesk_event_loop_timer_start(stopper, ticks);
    vesk_event_loop_run(loop);
}

TEST(StreamBuffer, TriggerLevelGatesTheEventLoop) {
    fw_test_run_clean([] {
        VeskStreamBuffer* buffer = vesk_stream_buffer_alloc(16, 3);
        VeskEventLoop* loop = vesk_event_loop_alloc();
        VeskEventLoopTimer* stopper = vesk_event_loop_timer_alloc(loop, stop_loop, VeskEventLoopTimerTypeOnce, loop);
        Calls calls;
        // Subscribed while the buffer is empty. The cast is needed because combining two
        // enumerators gives an integer.
        vesk_event_loop_subscribe_stream_buffer(loop, buffer,
                                                (VeskEventLoopEvent)(VeskEventLoopEventIn | VeskEventLoopEventFlagEdge),
                                                count_call, &calls);
        vesk_stream_buffer_send(buffer, "ab", 2, 0);
        // Two bytes stay below the trigger level of 3, so no call may come. The third byte reaches
        // it, and although all three stay unread, the edge flag allows just one call.
        run_loop_for(loop, stopper, 5);
        EXPECT_EQ(calls.count, 0);
        vesk_stream_buffer_send(buffer, "c", 1, 0);
        run_loop_for(loop, stopper, 5);
        EXPECT_EQ(calls.count, 1);

        // Reading notifies Out.
        Calls out_calls;
        VeskStreamBuffer* other = vesk_stream_buffer_alloc(2, 1);
        // Filled to its capacity of 2 before the subscription, so there is no free space to report
        // until the receive below takes a byte out.
        vesk_stream_buffer_send(other, "zz", 2, 0);
        vesk_event_loop_subscribe_stream_buffer(loop, other,
                                                (VeskEventLoopEvent)(VeskEventLoopEventOut | VeskEventLoopEventFlagEdge),
                                                count_call, &out_calls);
        char byte;
        vesk_stream_buffer_receive(other, &byte, 1, 0);
        run_loop_for(loop, stopper, 5);
        EXPECT_EQ(out_calls.count, 1);

        // Both buffers must leave the loop before they are freed, as freeing a subscribed object
        // stops the firmware. The timer belongs to the loop and therefore goes before it.
        vesk_event_loop_unsubscribe(loop, buffer);
        vesk_event_loop_unsubscribe(loop, other);
        vesk_event_loop_timer_free(stopper);
        vesk_event_loop_free(loop);
        vesk_stream_buffer_free(buffer);
        vesk_stream_buffer_free(other);
    });
}

TEST(Primitives, FreeingASubscribedObjectStops) {
    fw_test_expect_stop(
        [] {
            VeskSemaphore* semaphore = vesk_semaphore_alloc(1, 0);
            VeskEventLoop* loop = vesk_event_loop_alloc();
            Calls calls;
            vesk_event_loop_subscribe_semaphore(loop, semaphore, VeskEventLoopEventIn, count_call, &calls);
            // The loop has never run and the semaphore is empty: the subscription alone must make
            // this call stop the firmware.
            vesk_semaphore_free(semaphore);
        },
        "vesk_check failed", "subscribed semaphore");
}

// ---------------------------------------------------------------------------------------------
// Software timers

struct TimerLog {
    std::vector<uint32_t> ticks;
    // Atomic because the test thread polls it while the callback runs in the timer-service task.
    std::atomic<bool> in_callback{false};
    // Ticks for which the callback sleeps before it returns; 0 means it returns at once.
    uint32_t hold = 0;
};

// The tick is noted before the hold, so the list gives the start of each callback, while
// in_callback stays true until the hold is over.
void note_tick(void* context) {
    TimerLog* log = static_cast<TimerLog*>(context);
    log->in_callback = true;
    log->ticks.push_back(vesk_get_tick());
    if(log->hold) vesk_delay_tick(log->hold);
    log->in_callback = false;
}

TEST(SoftwareTimer, PeriodicAndOneShot) {
    fw_test_run_clean([] {
        TimerLog periodic_log, once_log;
        VeskTimer* periodic = vesk_timer_alloc(note_tick, VeskTimerTypePeriodic, &periodic_log);
        VeskTimer* once = vesk_timer_alloc(note_tick, VeskTimerTypeOnce, &once_log);
        EXPECT_FALSE(vesk_timer_is_running(periodic));
        uint32_t start = vesk_get_tick();
        EXPECT_EQ(vesk_timer_start(periodic, 10), VeskStatusOk);
        EXPECT_EQ(vesk_timer_start(once, 25), VeskStatusOk);
        // 45 ticks cover the periodic calls at 10, 20, 30 and 40 and the single one at 25, and end
        // 5 ticks before the next is due. The 30 ticks after the stop would expose a call at 50,
        // 60 or 70.
        vesk_delay_tick(45);
        EXPECT_EQ(vesk_timer_stop(periodic), VeskStatusOk);
        vesk_delay_tick(30);
        EXPECT_EQ(periodic_log.ticks, (std::vector<uint32_t>{start + 10, start + 20, start + 30, start + 40}));
        EXPECT_EQ(once_log.ticks, (std::vector<uint32_t>{start + 25}));
        EXPECT_FALSE(vesk_timer_is_running(once));
        vesk_timer_free(periodic);
        vesk_timer_free(once);
    });
    // The callback would dereference the null context, but the start has to stop the firmware
    // before it can run.
    fw_test_expect_stop([] { vesk_timer_start(vesk_timer_alloc(note_tick, VeskTimerTypeOnce, nullptr), 0); },
                "vesk_check failed", "zero ticks");
    fw_test_expect_stop([] { vesk_timer_alloc(note_tick, (VeskTimerType)2, nullptr); }, "vesk_check failed", "bad type");
}

TEST(SoftwareTimer, FreeWaitsForARunningCallback) {
    fw_test_run_clean([] {
        TimerLog log;
        log.hold = 20;  // the callback blocks the timer-service task for 20 ticks
        VeskTimer* timer = vesk_timer_alloc(note_tick, VeskTimerTypePeriodic, &log);
        vesk_timer_start(timer, 5);
        while(!log.in_callback) vesk_delay_tick(1);
        uint32_t fired_at = log.ticks.at(0);
        vesk_timer_free(timer);
        EXPECT_FALSE(log.in_callback.load());
        // The callback began at fired_at and sleeps for 20 ticks, so a free that waits for it
        // cannot return earlier. The wait matters because the log lives on this stack and the
        // callback still writes to it after its hold.
        EXPECT_GE(vesk_get_tick(), fired_at + 20);
        size_t fires = log.ticks.size();
        // Ten periods of 5 ticks: a timer that was still active would add entries in this time.
        vesk_delay_tick(50);
        EXPECT_EQ(log.ticks.size(), fires);  // gone for good
    });
}

}  // namespace
