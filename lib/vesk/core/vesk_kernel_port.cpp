#include "vesk/core/vesk_kernel_port.h"

#include "sim/kernel/host_kernel.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_check.h"

#define VESK_KERNEL_SERVICE_TASK_STACK_SIZE 2048u
#define VESK_KERNEL_TIMER_QUEUE_LENGTH 10u
// The timer-service task runs above every thread (31, the kernel's top priority), so timer
// callbacks and commands deferred from interrupts are never held back by a busy thread.
#define VESK_KERNEL_TIMER_TASK_PRIORITY 31u

static void vesk_kernel_assert_hook(const char* expression) {
    (void)expression;
    vesk_crash("FreeRTOS Assert");
}

// The idle and timer-service tasks live as long as the system: their memory comes from the pool.
static void vesk_kernel_static_task_memory(bool timer_task, hk_task_record** record, uint32_t** stack,
                                           uint32_t* stack_words) {
    (void)timer_task;
    *record = (hk_task_record*)memmgr_alloc_from_pool(sizeof(hk_task_record));
    *stack = (uint32_t*)memmgr_alloc_from_pool(VESK_KERNEL_SERVICE_TASK_STACK_SIZE);
    *stack_words = VESK_KERNEL_SERVICE_TASK_STACK_SIZE / 4;
}

static const HkApplication vesk_kernel_application = {
    .assert_hook = vesk_kernel_assert_hook,
    .static_task_memory = vesk_kernel_static_task_memory,
    .timer_queue_length = VESK_KERNEL_TIMER_QUEUE_LENGTH,
    .timer_task_priority = VESK_KERNEL_TIMER_TASK_PRIORITY,
};

void vesk_kernel_port_install(void) {
    hk_set_application(&vesk_kernel_application);
}
