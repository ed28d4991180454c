// The firmware's side of the kernel's configuration: the hooks the kernel calls for the memory of
// its idle and timer-service tasks and for a broken kernel invariant.
#include "FreeRTOS.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_check.h"

#define VESK_KERNEL_SERVICE_TASK_STACK_SIZE 2048u

// The idle and timer-service tasks live as long as the system: their memory comes from the pool.
static void vesk_kernel_service_task_memory(StaticTask_t** record, StackType_t** stack, uint32_t* stack_words) {
    *record = (StaticTask_t*)memmgr_alloc_from_pool(sizeof(StaticTask_t));
    *stack = (StackType_t*)memmgr_alloc_from_pool(VESK_KERNEL_SERVICE_TASK_STACK_SIZE);
    *stack_words = VESK_KERNEL_SERVICE_TASK_STACK_SIZE / sizeof(StackType_t);
}

void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize) {
    vesk_kernel_service_task_memory(ppxIdleTaskTCBBuffer, ppxIdleTaskStackBuffer, pulIdleTaskStackSize);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize) {
    vesk_kernel_service_task_memory(ppxTimerTaskTCBBuffer, ppxTimerTaskStackBuffer, pulTimerTaskStackSize);
}

void vAssertCalled(const char* pcFile, unsigned long ulLine) {
    (void)pcFile;
    (void)ulLine;
    vesk_crash("FreeRTOS Assert");
}
