// The kernel as the firmware sees it: the RTOS interface (FreeRTOS.h) and the core intrinsics
// (cmsis_compiler.h) over the host kernel.
#include <gtest/gtest.h>

#include <vector>

#include "FreeRTOS.h"
#include "cmsis_compiler.h"
#include "tests/kernel/kernel_harness.h"

namespace {

// Interrupt numbers in the order their handlers ran. The test keeps this outside the kernel and
// hands its address to the handlers as their context, because the captureless lambdas used as
// handlers can't reach the test's locals.
struct Lines {
    std::vector<int> taken;
};

void note_line(void* context, int irqn) { static_cast<Lines*>(context)->taken.push_back(irqn); }

// BASEPRI holds the priority in its top six bits: 0x14 is priority 5, so a line of priority 6
// waits and one of priority 4 is taken.
TEST(CoreIntrinsics, BasepriHoldsOffLinesAsItsRegisterValueEncodesThem) {
    Lines lines;
    kt::run([&] {
        hk_irq_set_handler(40, [](void* c) { note_line(c, 40); }, &lines);
        hk_irq_set_priority(40, 6);
        hk_irq_enable(40);
        hk_irq_set_handler(41, [](void* c) { note_line(c, 41); }, &lines);
        hk_irq_set_priority(41, 4);
        hk_irq_enable(41);
        kt::spawn("t", 16, [&] {
            EXPECT_EQ(__get_BASEPRI(), 0u);
            // The register value is the priority shifted left by two: 0x14 >> 2 is 5.
            __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
            EXPECT_EQ(__get_BASEPRI(), 0x14u);
            hk_irq_set_pending(40);
            hk_irq_set_pending(41);
            EXPECT_EQ(lines.taken, std::vector<int>{41});
            __set_BASEPRI_MAX(0x20);  // a higher priority number is no raise
            EXPECT_EQ(__get_BASEPRI(), 0x14u);
            __set_BASEPRI_MAX(0x0B);  // the bits below the priority bits read as zero
            EXPECT_EQ(__get_BASEPRI(), 0x08u);
            EXPECT_EQ(lines.taken, std::vector<int>{41});
            __set_BASEPRI(0);
            EXPECT_EQ(lines.taken, (std::vector<int>{41, 40}));
            kt::finish();
        });
    });
}

// What the handler saw. The start value of `ipsr` is one that no exception number takes, so an
// unchanged field means that the handler has not run, while 0 would read as task context.
struct InHandler {
    uint32_t ipsr = 0xFFFFFFFFu;
    BaseType_t inside = pdFALSE;
};

TEST(CoreIntrinsics, PrimaskHoldsOffEveryLineAndIpsrNamesTheException) {
    InHandler seen;
    kt::run([&] {
        hk_irq_set_handler(
            38,
            [](void* c) {
                InHandler* s = static_cast<InHandler*>(c);
                s->ipsr = __get_IPSR();
                s->inside = xPortIsInsideInterrupt();
            },
            &seen);
        // Priority 0 is the most urgent, and BASEPRI can't mask it, since a BASEPRI of zero means
        // no masking. PRIMASK is therefore what holds the line off here.
        hk_irq_set_priority(38, 0);
        hk_irq_enable(38);
        kt::spawn("t", 16, [&] {
            EXPECT_EQ(__get_IPSR(), 0u);
            EXPECT_EQ(xPortIsInsideInterrupt(), pdFALSE);
            EXPECT_EQ(__get_PRIMASK(), 0u);
            __disable_irq();
            EXPECT_EQ(__get_PRIMASK(), 1u);
            hk_irq_set_pending(38);
            EXPECT_EQ(seen.ipsr, 0xFFFFFFFFu);
            // Unmasking takes the pending line at once, so the handler has filled `seen` by the
            // time this call returns.
            __set_PRIMASK(0);
            EXPECT_EQ(seen.ipsr, 38u + 16u);
            EXPECT_EQ(seen.inside, pdTRUE);
            kt::finish();
        });
    });
}

// Shared by the interrupt handler and the tasks of one case. `woken` has to start as pdFALSE: the
// FromISR call sets it when a switch is due and otherwise leaves it as it was.
struct Give {
    SemaphoreHandle_t semaphore = nullptr;
    BaseType_t woken = pdFALSE;
    bool taken = false;
};

// A FromISR call reports a woken task only when it outranks the task the interrupt came in on.
TEST(KernelInterface, FromIsrCallsReportAWokenTaskThatOutranksTheInterruptedOne) {
    struct Case {
        UBaseType_t waiter_priority;
        BaseType_t woken;
    };
    // The interrupt comes in on the runner, which has priority 16: a waiter of 20 outranks it and
    // gives pdTRUE, a waiter of 10 does not and gives pdFALSE.
    const Case cases[] = {{20, pdTRUE}, {10, pdFALSE}};
    for(const Case& c : cases) {
        // The buffer and the results are new for each case, as is the kernel, which `kt::run` sets
        // up and tears down each time.
        StaticSemaphore_t buffer;
        Give give;
        kt::run([&] {
            // A statically created semaphore lives in the caller's buffer and its handle is that
            // buffer's address, so the buffer must outlive the run.
            give.semaphore = xSemaphoreCreateBinaryStatic(&buffer);
            EXPECT_EQ(give.semaphore, reinterpret_cast<SemaphoreHandle_t>(&buffer));
            hk_irq_set_handler(
                40,
                [](void* p) {
                    Give* g = static_cast<Give*>(p);
                    EXPECT_EQ(xSemaphoreGiveFromISR(g->semaphore, &g->woken), pdTRUE);
                },
                &give);
            hk_irq_set_priority(40, 6);
            hk_irq_enable(40);
            kt::spawn("waiter", uint8_t(c.waiter_priority), [&] {
                EXPECT_EQ(xSemaphoreTake(give.semaphore, portMAX_DELAY), pdTRUE);
                give.taken = true;
            });
            kt::spawn("runner", 16, [&] {
                vTaskDelay(1);  // the waiter blocks first, whatever its priority
                hk_irq_set_pending(40);
                EXPECT_EQ(give.woken, c.woken) << "waiter priority " << c.waiter_priority;
                // A waiter of priority 10 is ready after the give but can't run while the runner
                // holds the CPU. This delay lets it finish its take before `taken` is checked.
                vTaskDelay(1);
                EXPECT_TRUE(give.taken);
                kt::finish();
            });
        });
    }
}

// The queries the kernel adds for the firmware answer with what the objects were created with.
TEST(KernelInterface, StackEndAndTriggerLevelAreThoseOfTheCreation) {
    StaticStreamBuffer_t records[2];
    // One byte more than the capacity of 8, because a stream buffer keeps one byte of its storage
    // free to tell full from empty.
    uint8_t storage[2][9];
    std::vector<StackType_t> stack(256);
    StaticTask_t task_record;
    kt::run([&] {
        // A trigger level of 0 is accepted and stored as 1, as a receiver can't be woken by zero
        // bytes; the first check in the task below expects that 1.
        StreamBufferHandle_t untriggered = xStreamBufferCreateStatic(8, 0, storage[0], &records[0]);
        StreamBufferHandle_t triggered = xStreamBufferCreateStatic(8, 3, storage[1], &records[1]);
        // The task suspends itself instead of returning, so it still exists when the queries look
        // at it. Its stack and record belong to the test and are declared outside the run for that
        // reason.
        TaskHandle_t task = xTaskCreateStatic([](void*) { vTaskSuspend(nullptr); }, "stack", uint32_t(stack.size()),
                                              nullptr, 10, stack.data(), &task_record);
        EXPECT_EQ(task, reinterpret_cast<TaskHandle_t>(&task_record));
        kt::spawn("t", 16, [&, untriggered, triggered, task] {
            EXPECT_EQ(xStreamBufferGetTriggerLevel(untriggered), 1u);
            EXPECT_EQ(xStreamBufferGetTriggerLevel(triggered), 3u);
            // The end is the address of the last word, not one past it: index 255 of the 256
            // words.
            EXPECT_EQ(pxTaskGetStackEnd(task), stack.data() + stack.size() - 1);
            // The array must have room for each task in the system, the kernel's own included;
            // with too few entries uxTaskGetSystemState fills in nothing and returns 0.
            TaskStatus_t statuses[8];
            uint32_t run_time = 0;
            UBaseType_t count = uxTaskGetSystemState(statuses, 8, &run_time);
            bool found = false;
            for(UBaseType_t i = 0; i < count; i++) {
                // The snapshot also holds the other tasks, in no promised order, so the entry is
                // found by its handle.
                if(statuses[i].xHandle != task) continue;
                found = true;
                EXPECT_STREQ(statuses[i].pcTaskName, "stack");
                EXPECT_EQ(statuses[i].pxStackBase, stack.data());
                EXPECT_EQ(statuses[i].uxCurrentPriority, 10u);
            }
            EXPECT_TRUE(found);
            kt::finish();
        });
    });
}

}  // namespace
