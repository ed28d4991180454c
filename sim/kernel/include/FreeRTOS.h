// The RTOS kernel as the firmware sees it: the kernel's own names, types and calls, for what this
// firmware uses of them. The host kernel (sim/kernel) implements them.
//
// The firmware includes this header, cmsis_compiler.h (the processor core) and cpu_port.h (the
// processor port) by their names; it never sees the simulation's controls (host_kernel.h).
//
// Where this kernel's behaviour is narrower than the RTOS's, the declaration says so:
// - xTaskGetCurrentTaskHandle() is null before the scheduler starts and in interrupt context.
// - The queries (tick count, message and space counts, mutex holder, bits of an event group) may
//   be called from any context; the FromISR forms exist for the code that names them.
// - A context switch that an interrupt handler makes due happens when the interrupt context
//   returns, so portYIELD_FROM_ISR() has nothing left to do.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Configuration of this kernel build

#define configMAX_PRIORITIES 32
#define configTICK_RATE_HZ 1000u
#define configCPU_CLOCK_HZ 180000000u
#define configMAX_TASK_NAME_LEN 16
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 4
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
// The timer-service task runs above every thread, so timer callbacks and the commands deferred
// from interrupts are never held back by a busy thread.
#define configTIMER_TASK_PRIORITY (configMAX_PRIORITIES - 1)
#define configTIMER_QUEUE_LENGTH 10
// Interrupt priority bits of the chip (64 levels; 0 is the highest) and the mask level of the
// kernel's critical sections: priority 5, as the BASEPRI register holds it (0x14).
#define configPRIO_BITS 6
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (5u << (8 - configPRIO_BITS))

// ---------------------------------------------------------------------------------------------
// Types and constants

typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS pdTRUE
#define pdFAIL pdFALSE

typedef struct tskTaskControlBlock* TaskHandle_t;
typedef struct QueueDefinition* QueueHandle_t;
typedef QueueHandle_t SemaphoreHandle_t;
typedef struct EventGroupDef_t* EventGroupHandle_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;
typedef struct tmrTimerControl* TimerHandle_t;

// The memory of the statically created objects. The caller provides it; only the kernel reads
// or writes it. Sizes on the 32-bit build (as on the chip): task 80 bytes, queue (and semaphore,
// mutex) 76, event group 32, stream buffer 36, timer 44.
typedef struct xSTATIC_TCB {
    void* pvReserved1[2];
    uint32_t ulReserved2;
    char cReserved3[configMAX_TASK_NAME_LEN];
    uint8_t ucReserved4[4];
    void* pvReserved5[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t ulReserved6[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucReserved7[4];
    uint32_t ulReserved8[4];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvReserved1[2];
    uint32_t ulReserved2[4];
    void* pvReserved3;
    uint32_t ulReserved4;
    uint8_t ucReserved5[4];
    uint32_t ulReserved6[10];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvReserved1;
    uint32_t ulReserved2[7];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvReserved1[2];
    uint32_t ulReserved2[7];
} StaticStreamBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvReserved1[5];
    uint32_t ulReserved2[2];
    uint8_t ucReserved3[4];
    uint32_t ulReserved4[3];
} StaticTimer_t;

#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(StaticTask_t) == 80, "the chip's task record");
static_assert(sizeof(StaticQueue_t) == 76, "the chip's queue record");
static_assert(sizeof(StaticEventGroup_t) == 32, "the chip's event group record");
static_assert(sizeof(StaticStreamBuffer_t) == 36, "the chip's stream buffer record");
static_assert(sizeof(StaticTimer_t) == 44, "the chip's timer record");
#endif

// ---------------------------------------------------------------------------------------------
// Tasks

typedef void (*TaskFunction_t)(void* pvParameters);

typedef enum {
    eRunning = 0,
    eReady = 1,
    eBlocked = 2,
    eSuspended = 3,
    eDeleted = 4,
    eInvalid = 5,
} eTaskState;

// One task's status, 36 bytes on the 32-bit build. Run time and stack in cycles and words.
typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    uint32_t ulRunTimeCounter;
    StackType_t* pxStackBase;
    uint16_t usStackHighWaterMark;
} TaskStatus_t;

#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(TaskStatus_t) == 36, "the chip's task status");
#endif

// Creates a task in the caller's record and stack (ulStackDepth words); returns the record as the
// task's handle, or null when the code, the stack or the record is missing. Before and after the
// scheduler started.
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer);
// Null: the calling task.
void vTaskDelete(TaskHandle_t xTaskToDelete);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskDelay(TickType_t xTicksToDelay);
// Gives the processor to another ready task of the same or a higher priority.
#define taskYIELD() vPortYield()

TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
// The smallest free stack the task has had so far, in words (measured, not painted). Null: the
// calling task.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
UBaseType_t uxTaskGetNumberOfTasks(void);
// Fills up to uxArraySize entries, in creation order, and the total run time (the cycle counter).
// Returns the number of entries written.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 uint32_t* pulTotalRunTime);

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

// ---------------------------------------------------------------------------------------------
// Task notifications (indexed; configTASK_NOTIFICATION_ARRAY_ENTRIES slots of 32 bits)

typedef enum {
    eNoAction = 0,
    eSetBits = 1,
    eIncrement = 2,
    eSetValueWithOverwrite = 3,
    eSetValueWithoutOverwrite = 4,
} eNotifyAction;

// pdFAIL only for eSetValueWithoutOverwrite on a slot that holds a notification already.
BaseType_t xTaskNotifyIndexed(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction);
// The same; the slot's value before the action goes to pulPreviousNotificationValue.
BaseType_t xTaskNotifyAndQueryIndexed(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                      eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskNotifyIndexedFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xTaskNotifyAndQueryIndexedFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                             uint32_t ulValue, eNotifyAction eAction,
                                             uint32_t* pulPreviousNotificationValue,
                                             BaseType_t* pxHigherPriorityTaskWoken);
// Waits on the calling task's slot; pdTRUE when a notification arrived (its value in
// pulNotificationValue, read before the exit bits are cleared).
BaseType_t xTaskNotifyWaitIndexed(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
// pdTRUE when a notification was pending (it no longer is).
BaseType_t xTaskNotifyStateClearIndexed(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
// Returns the value before the bits were cleared.
uint32_t ulTaskNotifyValueClearIndexed(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear);

// ---------------------------------------------------------------------------------------------
// Scheduler and tick

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

// Creates the idle and timer-service tasks (memory from the hooks below) and gives the processor
// to the most important ready task. Does not come back.
void vTaskStartScheduler(void);
BaseType_t xTaskGetSchedulerState(void);
// Nestable. While suspended no task switch happens; interrupts still run.
void vTaskSuspendAll(void);
// pdTRUE when resuming switched to another task.
BaseType_t xTaskResumeAll(void);
TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);

// The kernel's nestable critical section for tasks: masks the interrupts at and below
// configMAX_SYSCALL_INTERRUPT_PRIORITY. A switch that becomes due inside it happens when the
// outermost section is left. Not from interrupt context.
#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()

// ---------------------------------------------------------------------------------------------
// Queues, semaphores and mutexes

QueueHandle_t xQueueCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize, uint8_t* pucQueueStorage,
                                 StaticQueue_t* pxQueueBuffer);
void vQueueDelete(QueueHandle_t xQueue);
// Copies an item in at the back; waits up to xTicksToWait for room.
BaseType_t xQueueSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait);
BaseType_t xQueueSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue, BaseType_t* pxHigherPriorityTaskWoken);
// Copies the front item out; waits up to xTicksToWait for one.
BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken);
// Items held (for a semaphore its count); free places (for a semaphore its maximum minus its count).
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue);
// Empties the queue; tasks waiting for room go on.
BaseType_t xQueueReset(QueueHandle_t xQueue);

// A binary semaphore starts empty; a counting one with uxInitialCount of uxMaxCount.
SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* pxSemaphoreBuffer);
SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                 StaticSemaphore_t* pxSemaphoreBuffer);
// Mutexes pass their holder the priority of the most important waiter.
SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* pxMutexBuffer);
SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* pxMutexBuffer);
void vSemaphoreDelete(SemaphoreHandle_t xSemaphore);
// Semaphores and (normal) mutexes.
BaseType_t xSemaphoreTake(SemaphoreHandle_t xSemaphore, TickType_t xBlockTime);
BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t xSemaphore, BaseType_t* pxHigherPriorityTaskWoken);
// pdFAIL when the count is at its maximum, or the caller does not hold the mutex.
BaseType_t xSemaphoreGive(SemaphoreHandle_t xSemaphore);
BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t xSemaphore, BaseType_t* pxHigherPriorityTaskWoken);
// Recursive mutexes: the holder takes again without waiting; the last give releases.
BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t xMutex, TickType_t xBlockTime);
BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t xMutex);
TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t xMutex);
TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t xMutex);

// ---------------------------------------------------------------------------------------------
// Event groups (24 usable bits)

typedef uint32_t EventBits_t;

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer);
void vEventGroupDelete(EventGroupHandle_t xEventGroup);
// Returns the bits after setting, before a waiter that was satisfied cleared them.
EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet);
// From interrupts the change is deferred to the timer-service task; pdFAIL when its command
// queue is full.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken);
// Returns the bits before clearing.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear);
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear);
EventBits_t xEventGroupGetBits(EventGroupHandle_t xEventGroup);
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup);
// Waits for any or all of the bits; returns the group's bits when the wait ended (before they
// were cleared), so the caller tests them to learn whether the wait was satisfied.
EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToWaitFor,
                                BaseType_t xClearOnExit, BaseType_t xWaitForAllBits, TickType_t xTicksToWait);

// ---------------------------------------------------------------------------------------------
// Stream buffers (one writer and one reader at a time)

// The storage holds xBufferSizeBytes + 1 bytes. A blocked reader wakes once xTriggerLevelBytes
// are present (0 counts as 1).
StreamBufferHandle_t xStreamBufferCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                               uint8_t* pucStreamBufferStorageArea,
                                               StaticStreamBuffer_t* pxStaticStreamBuffer);
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);
// Writes as much as fits, waiting up to xTicksToWait for room; returns the bytes written.
size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* pxHigherPriorityTaskWoken);
// Reads up to xBufferLengthBytes; waits up to xTicksToWait for the trigger level (or any byte
// once the time is up).
size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* pxHigherPriorityTaskWoken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
// pdFAIL while a task is blocked on the buffer.
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);

// ---------------------------------------------------------------------------------------------
// Software timers (callbacks and pended functions run in the timer-service task)

typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
typedef void (*PendedFunction_t)(void* pvParameter1, uint32_t ulParameter2);

TimerHandle_t xTimerCreateStatic(const char* pcTimerName, TickType_t xTimerPeriodInTicks, BaseType_t xAutoReload,
                                 void* pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer);
void* pvTimerGetTimerID(TimerHandle_t xTimer);
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
// Commands go through the timer-service queue, waiting up to xTicksToWait for room.
BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait);
// Also starts the timer, the new period counted from now.
BaseType_t xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod, TickType_t xTicksToWait);
BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait);
BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

// ---------------------------------------------------------------------------------------------
// Additions built into this kernel for the firmware (queries the kernel's interface lacks)

// The highest word of the task's stack (its stack start is TaskStatus_t's pxStackBase).
StackType_t* pxTaskGetStackEnd(TaskHandle_t xTask);
// The trigger level the stream buffer was created with (0 reads as 1).
size_t xStreamBufferGetTriggerLevel(StreamBufferHandle_t xStreamBuffer);

// ---------------------------------------------------------------------------------------------
// The port

// True while an interrupt handler (or a fault handler) runs.
BaseType_t xPortIsInsideInterrupt(void);
// The kernel's tick: counts it, wakes the tasks whose delay ended, shares the processor among
// equal priorities. The board's tick interrupt calls it once the scheduler has started.
void xPortSysTickHandler(void);
// Cycles of the run-time statistics clock (the processor's cycle counter) spent in interrupt
// handlers: the port counts every handler it enters. Wraps at 2^32.
uint32_t ulPortGetInterruptRunTimeCounter(void);
void vPortYield(void);
void vPortEnterCritical(void);
void vPortExitCritical(void);
#define portYIELD_FROM_ISR(xSwitchRequired) ((void)(xSwitchRequired))

// ---------------------------------------------------------------------------------------------
// Hooks the firmware supplies

// Memory of the idle and timer-service tasks (record, stack, stack size in words). Without them
// the kernel uses memory of its own.
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);
// A kernel invariant broke (the caller misused the kernel). Must not return.
void vAssertCalled(const char* pcFile, unsigned long ulLine);

#ifdef __cplusplus
}
#endif
