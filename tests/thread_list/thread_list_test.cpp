// Thread statistics: identity and figures of each task, first-refresh rule, vanished tasks, CPU
// shares and interrupt time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal_cortex.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"
#include "vesk/core/vesk_thread_list.h"

namespace {

// Walks the list from the front and returns the first item with this name, or null if there is
// none. The item still belongs to the list, so look it up again after a refresh that may have
// removed it.
VeskThreadListItem* find(VeskThreadList* list, const std::string& name) {
    for(size_t i = 0; i < vesk_thread_list_size(list); i++) {
        VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
        if(name == item->name) return item;
    }
    return nullptr;
}

// Returns copies of the names, so the result can be compared with the list after a later refresh
// has dropped items.
std::vector<std::string> names(VeskThreadList* list) {
    std::vector<std::string> all;
    for(size_t i = 0; i < vesk_thread_list_size(list); i++) all.push_back(vesk_thread_list_get_at(list, i)->name);
    return all;
}

// Positions of the named threads in the list, in list order.
std::vector<std::string> order_of(VeskThreadList* list, const std::vector<std::string>& wanted) {
    // The result follows the list and not `wanted`; a wanted name that is not in the list is
    // simply left out. Comparing the result with `wanted` therefore checks both presence and
    // order.
    std::vector<std::string> order;
    for(const std::string& name : names(list)) {
        for(const std::string& w : wanted) {
            if(name == w) order.push_back(name);
        }
    }
    return order;
}

// Keeps the CPU busy (it yields only at preemption points) for `context` milliseconds.
int32_t spin(void* context) {
    // The context is the number itself packed into a pointer, so there is no object that the
    // caller has to keep alive.
    uint32_t ms = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    uint32_t start = vesk_get_tick();
    // The unsigned difference stays right even if the tick counter wraps during the spin.
    while(vesk_get_tick() - start < ms) {
        vesk_hal_cpu_get_cycle_count();
    }
    return 0;
}

// Waits for thread flag 1, then ends.
int32_t wait_for_flag(void*) {
    // There is no time-out, so a test must set the flag before it joins this thread, or the join
    // never returns.
    vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
    return 0;
}

int32_t sleep_long(void*) {
    // Far longer than the test that uses it, so the task stays blocked during the whole
    // measurement.
    vesk_delay_ms(100000);
    return 0;
}

// The stack size of 2048 and the app id "probe" are read back by the item test below, so a change
// here has to be made there too.
VeskThread* start(const char* name, VeskThreadCallback callback, void* context = nullptr) {
    VeskThread* thread = vesk_thread_alloc_ex(name, 2048, callback, context);
    vesk_thread_set_appid(thread, "probe");
    vesk_thread_start(thread);
    return thread;
}

TEST(ThreadList, ItemsDescribeTheTasks) {
    fw_test_run_clean([] {
        VeskThread* waiter = start("Waiter", wait_for_flag);
        // Starting a thread of equal priority does not switch to it. This delay gives Waiter the
        // CPU so that it reaches its wait; the state "Blocked" below depends on it.
        vesk_delay_ms(2);
        VeskThreadList* list = vesk_thread_list_alloc();
        ASSERT_TRUE(vesk_thread_enumerate(list));
        // The list must match the kernel's own count, which also includes tasks that the runtime
        // did not create.
        EXPECT_EQ(vesk_thread_list_size(list), hk_task_count());

        VeskThreadListItem* item = find(list, "Waiter");
        // An ASSERT that fails here leaves only the lambda, so the run still ends in the normal
        // way.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->thread, vesk_thread_get_id(waiter));
        EXPECT_STREQ(item->app_id, "probe");
        EXPECT_EQ(item->priority, VeskThreadPriorityNormal);
        EXPECT_STREQ(item->state, "Blocked");
        EXPECT_EQ(item->stack_size, 2048u);
        // The two figures can be equal because Waiter stays blocked between the refresh and this
        // call and uses no more stack.
        EXPECT_EQ(item->stack_min_free, vesk_thread_get_stack_space(item->thread));
        EXPECT_GT(item->stack_min_free, 0u);
        EXPECT_LT(item->stack_min_free, 2048u);
        EXPECT_NE(item->stack_address, 0u);
        EXPECT_EQ(item->heap, 0u);  // this board tracks no thread
        // Holds only while no tick passes after the refresh, so a delay must not be put above this
        // line.
        EXPECT_EQ(item->tick, vesk_get_tick());

        // "Test" is the thread that executes this body. It makes the refresh itself, so it is the
        // one seen as running.
        VeskThreadListItem* self = find(list, "Test");
        ASSERT_NE(self, nullptr);
        EXPECT_STREQ(self->state, "Running");
        EXPECT_EQ(self->stack_size, 16384u);

        // Kernel tasks that are not runtime threads.
        VeskThreadListItem* idle = nullptr;
        // The idle task is found by its handle, which the kernel gives, so the test does not
        // depend on its name.
        for(size_t i = 0; i < vesk_thread_list_size(list); i++) {
            VeskThreadListItem* candidate = vesk_thread_list_get_at(list, i);
            if(candidate->thread == static_cast<VeskThreadId>(hk_task_idle())) idle = candidate;
        }
        ASSERT_NE(idle, nullptr);
        EXPECT_STREQ(idle->app_id, "system");
        EXPECT_EQ(idle->priority, VeskThreadPriorityIdle);
        EXPECT_EQ(idle->stack_size, 2048u);

        // Looking an item up does not add a second one.
        size_t size = vesk_thread_list_size(list);
        // The same pointer must come back, not an equal copy, and the size check after it shows
        // that nothing was added.
        EXPECT_EQ(vesk_thread_list_get_or_insert(list, item->thread), item);
        EXPECT_EQ(vesk_thread_list_size(list), size);

        // The flag lets Waiter end, the join waits for that, and only then is the thread freed.
        vesk_thread_flags_set(vesk_thread_get_id(waiter), 1);
        vesk_thread_join(waiter);
        vesk_thread_free(waiter);
        vesk_thread_list_free(list);
    });
}

TEST(ThreadList, NewTaskShowsZeroOnItsFirstRefresh) {
    fw_test_run_clean([] {
        VeskThreadList* list = vesk_thread_list_alloc();
        // First refresh, made before Late exists; its size is later the index of the new item.
        vesk_thread_enumerate(list);
        EXPECT_EQ(find(list, "Late"), nullptr);
        size_t before = vesk_thread_list_size(list);

        // The 200 ms outlast both delays below, 100 and 50 ms, so Late is still spinning at the
        // last refresh.
        VeskThread* late = start("Late", spin, reinterpret_cast<void*>(uintptr_t(200)));
        vesk_delay_ms(100);  // Late has the CPU for this whole time
        vesk_thread_enumerate(list);
        ASSERT_EQ(vesk_thread_list_size(list), before + 1);
        VeskThreadListItem* item = vesk_thread_list_get_at(list, before);  // appended at the end
        EXPECT_STREQ(item->name, "Late");
        // The counter is already above zero while the share is 0: with no earlier counter to
        // subtract, all the time since the start would otherwise be charged to one interval.
        EXPECT_GT(item->counter_current, 0u);
        EXPECT_EQ(item->cpu, 0.0f);

        // From the second refresh on it shows its share.
        vesk_delay_ms(50);
        vesk_thread_enumerate(list);
        // Late spins through the whole interval, so its real share is far above this limit.
        EXPECT_GT(find(list, "Late")->cpu, 50.0f);

        vesk_thread_join(late);
        vesk_thread_free(late);
        vesk_thread_list_free(list);
    });
}

TEST(ThreadList, EndedTaskVanishesOthersKeepTheirOrder) {
    fw_test_run_clean([] {
        VeskThread* a = start("Alpha", wait_for_flag);
        VeskThread* b = start("Bravo", wait_for_flag);
        VeskThread* c = start("Charlie", wait_for_flag);
        VeskThread* d = start("Delta", wait_for_flag);
        vesk_delay_ms(2);
        VeskThreadList* list = vesk_thread_list_alloc();
        vesk_thread_enumerate(list);
        // Serves both as the filter and as the expected order, which is the order of creation.
        const std::vector<std::string> wanted = {"Alpha", "Bravo", "Charlie", "Delta"};
        EXPECT_EQ(order_of(list, wanted), wanted);
        std::vector<std::string> all_before = names(list);

        // Takes one task from between two that stay and one from behind them, so the list has to
        // close a gap as well as drop an item after it.
        for(VeskThread* ending : {b, d}) {
            vesk_thread_flags_set(vesk_thread_get_id(ending), 1);
            vesk_thread_join(ending);
            vesk_thread_free(ending);
        }
        vesk_thread_enumerate(list);
        EXPECT_EQ(order_of(list, wanted), (std::vector<std::string>{"Alpha", "Charlie"}));
        // Everything else is unchanged and in the same order.
        std::vector<std::string> expected;
        // The expected list is built from the names before the removal, so kernel tasks are
        // checked as well without being named here.
        for(const std::string& name : all_before) {
            if(name != "Bravo" && name != "Delta") expected.push_back(name);
        }
        EXPECT_EQ(names(list), expected);
        EXPECT_EQ(vesk_thread_list_size(list), hk_task_count());

        // The map still finds the remaining items.
        VeskThreadListItem* charlie = find(list, "Charlie");
        ASSERT_NE(charlie, nullptr);
        // Charlie stood behind Bravo and has moved up. A lookup by thread id must still give the
        // item that the walk by name finds, not a new or a neighbouring one.
        EXPECT_EQ(vesk_thread_list_get_or_insert(list, vesk_thread_get_id(c)), charlie);

        // A task started after the removal is appended at the end.
        VeskThread* e = start("Echo", wait_for_flag);
        vesk_delay_ms(2);
        vesk_thread_enumerate(list);
        EXPECT_EQ(names(list).back(), "Echo");

        for(VeskThread* ending : {a, c, e}) {
            vesk_thread_flags_set(vesk_thread_get_id(ending), 1);
            vesk_thread_join(ending);
            vesk_thread_free(ending);
        }
        vesk_thread_list_free(list);
    });
}

// A busy task takes almost all of the interval, an idle one nothing; all shares add up to the
// whole interval.
TEST(ThreadList, CpuSharesOfBusyAndIdleTasks) {
    fw_test_run_clean([] {
        // Spins for 1000 ms, well past the second refresh at about 305 ms, so it is busy during
        // the whole interval.
        VeskThread* busy = start("Busy", spin, reinterpret_cast<void*>(uintptr_t(1000)));
        VeskThread* idle = start("Sleeper", sleep_long);
        vesk_delay_ms(5);  // both have run once
        VeskThreadList* list = vesk_thread_list_alloc();
        vesk_thread_enumerate(list);
        vesk_delay_ms(300);
        vesk_thread_enumerate(list);

        VeskThreadListItem* busy_item = find(list, "Busy");
        VeskThreadListItem* idle_item = find(list, "Sleeper");
        ASSERT_NE(busy_item, nullptr);
        ASSERT_NE(idle_item, nullptr);
        // Sleeper was blocked for the whole interval, so its counter did not move and its share is
        // exactly 0.
        EXPECT_EQ(idle_item->counter_current, idle_item->counter_previous);
        EXPECT_EQ(idle_item->cpu, 0.0f);
        EXPECT_GT(busy_item->cpu, 95.0f);
        EXPECT_LE(busy_item->cpu, 100.0f);
        float total = 0;
        // No task starts between the two refreshes, so none shows the 0 of a first refresh and the
        // sum can reach 100.
        for(size_t i = 0; i < vesk_thread_list_size(list); i++) total += vesk_thread_list_get_at(list, i)->cpu;
        EXPECT_NEAR(total, 100.0f, 1.0f);

        // Waits for the rest of the 1000 ms spin.
        vesk_thread_join(busy);
        vesk_thread_free(busy);
        vesk_thread_list_free(list);
        (void)idle;
    });
}

TEST(ThreadList, ProcessComputesSharesFromTheCounters) {
    fw_test_run_clean([] {
        // The items are made by hand and the list is never enumerated here, so the counters are
        // exactly those of the table.
        VeskThreadList* list = vesk_thread_list_alloc();
        struct Case {
            uint32_t previous;
            uint32_t current;
            float cpu;
        };
        // Interval of 1,000,000 cycles, across the 2^32 wrap of the total.
        const Case cases[] = {
            {1000, 251000, 25.0f},          // a quarter
            {0, 500000, 0.0f},              // first seen: no previous counter
            {5000, 5000, 0.0f},             // did not run
            {0xFFFFFF00u, 0x0003D000u, 25.0112f},  // the task's counter wrapped
            {100, 3000100, 0.0f},           // above 200 %: discarded
        };
        std::vector<VeskThreadListItem*> items;
        for(size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
            // The ids only have to differ from each other and from null: 0x1000, 0x1010 and so on.
            // They name no real task.
            VeskThreadListItem* item =
                vesk_thread_list_get_or_insert(list, reinterpret_cast<VeskThreadId>(uintptr_t(0x1000 + 16 * i)));
            item->counter_previous = cases[i].previous;
            item->counter_current = cases[i].current;
            // Must equal the tick passed to the processing below, or the item would be dropped.
            item->tick = 77;
            items.push_back(item);
        }
        // The first call only sets the total from which the next interval is measured. The second
        // total wraps to 999,984, yet the unsigned difference is still 1,000,000.
        vesk_thread_list_process(list, 0xFFFFFFF0u, 77);
        vesk_thread_list_process(list, 0xFFFFFFF0u + 1000000u, 77);
        for(size_t i = 0; i < items.size(); i++) EXPECT_NEAR(items[i]->cpu, cases[i].cpu, 0.001f) << i;

        // Items not seen at the refresh's tick are dropped.
        items[1]->tick = 76;
        vesk_thread_list_process(list, 0xFFFFFFF0u + 2000000u, 77);
        EXPECT_EQ(vesk_thread_list_size(list), items.size() - 1);
        // The item behind the dropped one has moved up from index 2 to index 1.
        EXPECT_EQ(vesk_thread_list_get_at(list, 1), items[2]);
        vesk_thread_list_free(list);
    });
}

TEST(ThreadList, InterruptTimeShare) {
    fw_test_run_clean([] {
        // Static because the handler is a plain function without captures and gets a null context.
        // It is reset below since it would keep its value if the test were repeated in one
        // process.
        static std::atomic<int> runs{0};
        runs = 0;
        // Each run keeps the CPU for 1 ms (180,000 cycles).
        hk_irq_set_handler(
            40,
            [](void*) {
                // The difference is unsigned, so a wrap of the cycle counter does not end the loop
                // early.
                uint32_t begin = vesk_hal_cpu_get_cycle_count();
                while(vesk_hal_cpu_get_cycle_count() - begin < 180000u) {
                }
                runs++;
            },
            nullptr);
        hk_irq_set_priority(40, 6);
        hk_irq_enable(40);

        VeskThreadList* list = vesk_thread_list_alloc();
        vesk_thread_enumerate(list);
        uint32_t start = vesk_get_tick();
        // A delay of 10 ms takes 11 ticks, so the ten rounds last about 110 ticks, of which the
        // handler has 10.
        for(int i = 0; i < 10; i++) {
            hk_irq_set_pending(40);
            vesk_delay_ms(10);
        }
        vesk_thread_enumerate(list);
        uint32_t elapsed = vesk_get_tick() - start;
        // The expected share assumes 10 ms of handler time, so a lost run has to end the test
        // here.
        ASSERT_EQ(runs, 10);
        float share = vesk_thread_list_get_isr_time(list);
        float expected = 10.0f / static_cast<float>(elapsed);
        // The share is in percent or a fraction only as the limits show: for 110 ticks the
        // expected value is about 0.091, and a result from about 0.086 to 0.118 passes.
        EXPECT_GE(share, expected * 0.95f);
        EXPECT_LE(share, expected * 1.3f);
        EXPECT_LT(share, 1.0f);
        hk_irq_disable(40);
        vesk_thread_list_free(list);
    });
}

TEST(ThreadList, GetAtTheSizeStops) {
    fw_test_expect_stop([] {
        VeskThreadList* list = vesk_thread_list_alloc();
        vesk_thread_enumerate(list);
        // Valid indices end at size - 1, so the size itself is the first one that must be refused.
        vesk_thread_list_get_at(list, vesk_thread_list_size(list));
    }, "vesk_check failed");
}

TEST(ThreadList, EnumerateFromAnInterruptStops) {
    fw_test_expect_stop([] {
        // Static so that the handler, which has no captures, can reach it. It is filled before the
        // interrupt is enabled.
        static VeskThreadList* list;
        list = vesk_thread_list_alloc();
        hk_irq_set_handler(40, [](void*) { vesk_thread_enumerate(list); }, nullptr);
        hk_irq_set_priority(40, 6);
        hk_irq_enable(40);
        hk_irq_set_pending(40);
        // Keeps the body from returning before the interrupt is taken. The expected text names
        // exception 56: on Cortex-M, interrupt 40 comes after 16 system exceptions.
        vesk_delay_ms(10);
    }, "[ISR 56] vesk_check failed");
}

}  // namespace
