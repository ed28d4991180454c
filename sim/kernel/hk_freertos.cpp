// The kernel interface the firmware calls (FreeRTOS.h), over the host kernel's own calls.
//
// The firmware's static records are the host kernel's records: the two layouts are checked to
// agree below, and a handle is the record's address under the interface's type.
#include "FreeRTOS.h"

#include <vector>

#include "sim/kernel/hk_internal.h"

// Carries FreeRTOS calls over to the host kernel: arguments are converted, the matching hk_ call
// does the work, and its result is turned back into the interface's types. Handles and static
// buffers are reinterpreted in place, so no table maps one to the other, and the checks here must
// hold before a cast can be relied on. Many FromISR functions reuse the task-side call with a wait
// of zero and then report through note_woken whether a more important task is ready. Control also
// runs the other way: firmware_application gives the kernel the firmware's hooks, and expired
// timers come back through timer_expired.
static_assert(sizeof(StaticTask_t) == sizeof(hk_task_record) && alignof(StaticTask_t) == alignof(hk_task_record));
// Queues, semaphores and mutexes share this record, because create_semaphore casts a
// StaticSemaphore_t buffer to hk_queue_record as well.
static_assert(sizeof(StaticQueue_t) == sizeof(hk_queue_record) && alignof(StaticQueue_t) == alignof(hk_queue_record));
static_assert(sizeof(StaticEventGroup_t) == sizeof(hk_event_group_record) &&
              alignof(StaticEventGroup_t) == alignof(hk_event_group_record));
static_assert(sizeof(StaticStreamBuffer_t) == sizeof(hk_stream_record) &&
              alignof(StaticStreamBuffer_t) == alignof(hk_stream_record));
static_assert(sizeof(StaticTimer_t) == sizeof(hk_timer_record) && alignof(StaticTimer_t) == alignof(hk_timer_record));
// Tick counts and priorities pass through without scaling, so both sides must agree on the tick
// rate and the number of priority levels.
static_assert(configMAX_PRIORITIES == HK_PRIORITY_COUNT && configTICK_RATE_HZ == HK_TICK_HZ &&
              configCPU_CLOCK_HZ == HK_CPU_HZ);
static_assert(configNUM_THREAD_LOCAL_STORAGE_POINTERS == HK_TLS_SLOTS &&
              configTASK_NOTIFICATION_ARRAY_ENTRIES == HK_NOTIFY_SLOTS && configMAX_TASK_NAME_LEN == HK_TASK_NAME_MAX);
// The interface's setting holds the priority in the upper bits of a byte, and the kernel's
// constant is the plain number. With 4 priority bits, for instance, 0x50 >> (8 - 4) gives 5.
static_assert(configMAX_SYSCALL_INTERRUPT_PRIORITY >> (8 - configPRIO_BITS) == HK_SYSCALL_MASK);
// Wait times are handed over untranslated, so the value for waiting without a limit must be the
// same on both sides.
static_assert(portMAX_DELAY == HK_WAIT_FOREVER);
// uxTaskGetSystemState turns one enumeration into the other by a plain cast. This compares two of
// the values, so the states between them must be kept in the same order by hand.
static_assert(eRunning == int(HkTaskStateRunning) && eInvalid == int(HkTaskStateInvalid));
// The notify functions cast eNotifyAction straight to HkNotifyAction, which works only while the
// numbering of the two agrees.
static_assert(eNoAction == int(HkNotifyNoAction) && eSetValueWithoutOverwrite == int(HkNotifySetValueWithoutOverwrite));

// The hooks are the firmware's; a program without firmware (the kernel's own tests) has none.
extern "C" {
// A weak function that nobody defines has a null address. The program still links, and the callers
// below compare the name with null before they use it.
__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t**, StackType_t**, uint32_t*);
__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t**, StackType_t**, uint32_t*);
__attribute__((weak)) void vAssertCalled(const char*, unsigned long);
}

namespace {

// These conversions change the type and not the address: a null handle stays null, and no check is
// made that the record is of the expected kind. Validation is left to the code that receives the
// result.
hk_task_t task_of(TaskHandle_t handle) { return reinterpret_cast<hk_task_t>(handle); }
TaskHandle_t handle_of(hk_task_t task) { return reinterpret_cast<TaskHandle_t>(task); }
hk_queue_t queue_of(QueueHandle_t handle) { return reinterpret_cast<hk_queue_t>(handle); }
hk_event_group_t group_of(EventGroupHandle_t handle) { return reinterpret_cast<hk_event_group_t>(handle); }
hk_stream_t stream_of(StreamBufferHandle_t handle) { return reinterpret_cast<hk_stream_t>(handle); }
hk_timer_t timer_of(TimerHandle_t handle) { return reinterpret_cast<hk_timer_t>(handle); }

// Also used for yes/no answers, since pdPASS and pdTRUE are both 1 and pdFAIL and pdFALSE are both
// 0 in FreeRTOS.
BaseType_t pass(bool ok) { return ok ? pdPASS : pdFAIL; }

// An interrupt (or a masked task) that readied a task more important than the one the processor
// was taken from. The switch itself happens when the interrupt context returns.
void note_woken(BaseType_t* woken) {
    // Callers may pass null when they don't want to know about a switch.
    if(!woken) return;
    hk::lock();
    // The comparison is strict: with the current task at priority 2, a ready task at 3 sets the
    // flag and another at 2 does not. It is made in signed int, so that a negative result would
    // not turn into a huge unsigned number. The started and current checks come first because
    // there is no current priority to read without them. The lock keeps these fields consistent
    // with each other while they are read.
    bool higher = hk::K.started && hk::K.current && hk::highest_ready_priority() > int(hk::K.current->priority);
    hk::unlock();
    // The flag is raised here and not cleared, so one variable can collect the outcome of several
    // calls in the same handler. The caller must set it to pdFALSE before the first of them.
    if(higher) *woken = pdTRUE;
}

// A semaphore is a queue record with an item size of 0 and no storage, so what matters is its
// count: length is the maximum and initial the starting value. The kind tells the kernel, and
// xSemaphoreTake and xSemaphoreGive, which rules apply.
SemaphoreHandle_t create_semaphore(StaticSemaphore_t* buffer, HkQueueKind kind, uint32_t length, uint32_t initial) {
    hk_queue_record* record = reinterpret_cast<hk_queue_record*>(buffer);
    return reinterpret_cast<SemaphoreHandle_t>(hk_queue_create_static(record, kind, length, 0, nullptr, initial));
}

// Fetches the memory of the idle or timer task from the firmware's hook. Without that hook it
// returns with the three outputs untouched, so the caller has to give them starting values that
// mean nothing was supplied.
void service_task_memory(bool timer_task, hk_task_record** record, uint32_t** stack, uint32_t* stack_words) {
    auto supply = timer_task ? vApplicationGetTimerTaskMemory : vApplicationGetIdleTaskMemory;
    if(!supply) return;
    StaticTask_t* buffer = nullptr;
    // The hook writes a StaticTask_t pointer, so it gets a local of that type, which is converted
    // afterwards. Stack and size need no conversion and go directly to the caller's variables.
    supply(&buffer, stack, stack_words);
    *record = reinterpret_cast<hk_task_record*>(buffer);
}

// The firmware's hook takes a file and a line but no expression, so the text of the failed
// condition is dropped here. A null file is replaced by a fixed name, and without a hook the
// function simply returns.
void assert_hook(const char* expression, const char* file, unsigned long line) {
    (void)expression;
    if(vAssertCalled) vAssertCalled(file ? file : "host kernel", line);
}

// The timer record keeps the interface's callback; the kernel calls this one with the record.
void timer_expired(hk_timer_t timer) {
    // client_callback is stored under a generic function type. It must be cast back to exactly the
    // type it had in xTimerCreateStatic before the call, because calling through another function
    // type is undefined.
    reinterpret_cast<TimerCallbackFunction_t>(timer->client_callback)(reinterpret_cast<TimerHandle_t>(timer));
}

}  // namespace

namespace hk {

// The braces zero the fields that are not assigned here. The hook functions are filled in even
// when the firmware defines no hooks, because the weak checks are made inside them at the time of
// the call.
HkApplication firmware_application() {
    HkApplication app{};
    app.assert_hook = assert_hook;
    app.static_task_memory = service_task_memory;
    app.timer_queue_length = configTIMER_QUEUE_LENGTH;
    app.timer_task_priority = configTIMER_TASK_PRIORITY;
    return app;
}

}  // namespace hk

extern "C" {

// --- Tasks -------------------------------------------------------------------------------------

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer) {
    // A priority out of range stays out of range, so that the kernel's check sees it.
    uint8_t priority = uxPriority < 0xFF ? uint8_t(uxPriority) : uint8_t(0xFF);
    // Without the limit above, a priority of 256 would be cut to 0 and pass as a valid one; now it
    // arrives as 255. The stack depth and the two buffers go on unchanged, and the caller keeps
    // owning that memory, which has to last as long as the task.
    return handle_of(hk_task_create_static(pxTaskCode, pcName, ulStackDepth, pvParameters, priority, puxStackBuffer,
                                           reinterpret_cast<hk_task_record*>(pxTaskBuffer)));
}

void vTaskDelete(TaskHandle_t xTaskToDelete) { hk_task_delete(task_of(xTaskToDelete)); }
void vTaskSuspend(TaskHandle_t xTaskToSuspend) { hk_task_suspend(task_of(xTaskToSuspend)); }
void vTaskDelay(TickType_t xTicksToDelay) { hk_task_delay(xTicksToDelay); }
void vPortYield(void) { hk_task_yield(); }

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return handle_of(hk_task_current()); }
TaskHandle_t xTaskGetIdleTaskHandle(void) { return handle_of(hk_task_idle()); }
// The interface returns a plain char pointer where the kernel's is const. The cast doesn't make
// the name writable, so callers should only read it.
char* pcTaskGetName(TaskHandle_t xTaskToQuery) { return const_cast<char*>(hk_task_name(task_of(xTaskToQuery))); }
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) { return hk_task_stack_high_water(task_of(xTask)); }
UBaseType_t uxTaskGetNumberOfTasks(void) { return hk_task_count(); }

// The kernel reports in its own status type, so the result is gathered in a temporary array and
// copied field by field. The array comes from the heap and has room for as many entries as the
// caller's own.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 uint32_t* pulTotalRunTime) {
    std::vector<HkTaskStatus> statuses(uxArraySize);
    // The number of entries filled in bounds the loop and is the return value, so entries of the
    // caller's array from count onwards keep their old contents.
    uint32_t count = hk_task_get_system_state(statuses.data(), uint32_t(uxArraySize), pulTotalRunTime);
    for(uint32_t i = 0; i < count; i++) {
        const HkTaskStatus& from = statuses[i];
        TaskStatus_t& to = pxTaskStatusArray[i];
        to.xHandle = handle_of(from.handle);
        to.pcTaskName = from.name;
        to.xTaskNumber = from.task_number;
        // Depends on the check of the state values at the top of the file.
        to.eCurrentState = eTaskState(from.state);
        to.uxCurrentPriority = from.priority;
        to.uxBasePriority = from.base_priority;
        to.ulRunTimeCounter = from.run_time;
        to.pxStackBase = from.stack_base;
        to.usStackHighWaterMark = from.stack_high_water;
    }
    return count;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    // The index is signed in the interface and unsigned in the kernel: -1 becomes 4294967295, far
    // beyond the last slot, and not a small valid number.
    hk_task_set_tls(task_of(xTaskToSet), uint32_t(xIndex), pvValue);
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    return hk_task_get_tls(task_of(xTaskToQuery), uint32_t(xIndex));
}

// Reads the record directly instead of going through an hk_ call, so it takes the kernel lock
// itself. A null handle is refused here and does not stand for the calling task.
StackType_t* pxTaskGetStackEnd(TaskHandle_t xTask) {
    hk::lock();
    hk_task_t task = task_of(xTask);
    HK_REQUIRE(task != nullptr);
    // Address of the last word inside the stack, not one past it: with 256 words it is stack_base
    // + 255.
    StackType_t* end = task->stack_base + task->stack_words - 1;
    hk::unlock();
    return end;
}

// --- Notifications -----------------------------------------------------------------------------

BaseType_t xTaskNotifyIndexed(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction) {
    // The null pointer says that the previous notification value is not wanted;
    // xTaskNotifyAndQueryIndexed makes the same call with a place to store it.
    return pass(hk_task_notify(task_of(xTaskToNotify), uint32_t(uxIndexToNotify), ulValue, HkNotifyAction(eAction),
                               nullptr));
}

BaseType_t xTaskNotifyAndQueryIndexed(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                      eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    return pass(hk_task_notify(task_of(xTaskToNotify), uint32_t(uxIndexToNotify), ulValue, HkNotifyAction(eAction),
                               pulPreviousNotificationValue));
}

BaseType_t xTaskNotifyIndexedFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, BaseType_t* pxHigherPriorityTaskWoken) {
    // The notification must come before note_woken, which looks at the ready tasks as they are at
    // that moment. In the opposite order the task readied here would be missed.
    BaseType_t r = xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction);
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

BaseType_t xTaskNotifyAndQueryIndexedFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                             uint32_t ulValue, eNotifyAction eAction,
                                             uint32_t* pulPreviousNotificationValue,
                                             BaseType_t* pxHigherPriorityTaskWoken) {
    BaseType_t r =
        xTaskNotifyAndQueryIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue);
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

// The two masks are passed in the order entry, exit. Both are plain uint32_t, so the compiler
// would not notice if they were swapped.
BaseType_t xTaskNotifyWaitIndexed(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    return pass(hk_task_notify_wait(uint32_t(uxIndexToWaitOn), ulBitsToClearOnEntry, ulBitsToClearOnExit,
                                    pulNotificationValue, xTicksToWait));
}

BaseType_t xTaskNotifyStateClearIndexed(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    return pass(hk_task_notify_state_clear(task_of(xTask), uint32_t(uxIndexToClear)));
}

uint32_t ulTaskNotifyValueClearIndexed(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    return hk_task_notify_value_clear(task_of(xTask), uint32_t(uxIndexToClear), ulBitsToClear);
}

// --- Scheduler, tick, critical sections --------------------------------------------------------

void vTaskStartScheduler(void) { hk_start(); }

// The states are mapped by name because the numbering of the two sides is not checked to agree.
// Any state other than running or suspended is reported as not started.
BaseType_t xTaskGetSchedulerState(void) {
    switch(hk_scheduler_state()) {
    case HkSchedulerRunning:
        return taskSCHEDULER_RUNNING;
    case HkSchedulerSuspended:
        return taskSCHEDULER_SUSPENDED;
    default:
        return taskSCHEDULER_NOT_STARTED;
    }
}

void vTaskSuspendAll(void) { hk_scheduler_suspend(); }
BaseType_t xTaskResumeAll(void) { return pass(hk_scheduler_resume()); }
TickType_t xTaskGetTickCount(void) { return hk_tick_count(); }
TickType_t xTaskGetTickCountFromISR(void) { return hk_tick_count(); }
void vPortEnterCritical(void) { hk_critical_enter(); }
void vPortExitCritical(void) { hk_critical_exit(); }

BaseType_t xPortIsInsideInterrupt(void) { return pass(hk_in_isr()); }
void xPortSysTickHandler(void) { hk_tick_handler(); }
// Keeps the low 32 bits, so a larger count starts again from 0 after 4294967295. Measure intervals
// by unsigned subtraction, which stays right across one wrap.
uint32_t ulPortGetInterruptRunTimeCounter(void) { return uint32_t(hk_isr_cycles()); }

// --- Queues, semaphores, mutexes ---------------------------------------------------------------

QueueHandle_t xQueueCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize, uint8_t* pucQueueStorage,
                                 StaticQueue_t* pxQueueBuffer) {
    hk_queue_record* record = reinterpret_cast<hk_queue_record*>(pxQueueBuffer);
    // The last argument is the initial count: a new queue starts with 0 items. The caller provides
    // both the record and the item storage, and they must outlive the queue.
    return reinterpret_cast<QueueHandle_t>(hk_queue_create_static(
        record, HkQueueKindQueue, uint32_t(uxQueueLength), uint32_t(uxItemSize), pucQueueStorage, 0));
}

void vQueueDelete(QueueHandle_t xQueue) { hk_queue_delete(queue_of(xQueue)); }

BaseType_t xQueueSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait) {
    return pass(hk_queue_send(queue_of(xQueue), pvItemToQueue, xTicksToWait));
}

BaseType_t xQueueSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue, BaseType_t* pxHigherPriorityTaskWoken) {
    // An interrupt must not block, so the wait is 0 and a full queue gives pdFAIL at once.
    // note_woken runs after a failure too, since it judges the ready tasks and not this result.
    BaseType_t r = xQueueSend(xQueue, pvItemToQueue, 0);
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
    return pass(hk_queue_receive(queue_of(xQueue), pvBuffer, xTicksToWait));
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken) {
    BaseType_t r = xQueueReceive(xQueue, pvBuffer, 0);
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) { return hk_queue_messages_waiting(queue_of(xQueue)); }
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) { return hk_queue_spaces_available(queue_of(xQueue)); }
BaseType_t xQueueReset(QueueHandle_t xQueue) { return pass(hk_queue_reset(queue_of(xQueue))); }

SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* pxSemaphoreBuffer) {
    // Maximum 1, initial 0: the semaphore starts empty, so a take before the first give finds
    // nothing.
    return create_semaphore(pxSemaphoreBuffer, HkQueueKindBinarySemaphore, 1, 0);
}

SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                 StaticSemaphore_t* pxSemaphoreBuffer) {
    return create_semaphore(pxSemaphoreBuffer, HkQueueKindCountingSemaphore, uint32_t(uxMaxCount),
                            uint32_t(uxInitialCount));
}

SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* pxMutexBuffer) {
    // Gets the same counts as a binary semaphore. The kind alone sets it apart, and it is what
    // later sends takes and gives to the mutex calls.
    return create_semaphore(pxMutexBuffer, HkQueueKindMutex, 1, 0);
}

SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* pxMutexBuffer) {
    return create_semaphore(pxMutexBuffer, HkQueueKindRecursiveMutex, 1, 0);
}

void vSemaphoreDelete(SemaphoreHandle_t xSemaphore) { hk_queue_delete(queue_of(xSemaphore)); }

BaseType_t xSemaphoreTake(SemaphoreHandle_t xSemaphore, TickType_t xBlockTime) {
    hk_queue_t queue = queue_of(xSemaphore);
    // One interface function serves semaphores and mutexes, so the record's kind picks the kernel
    // call. A null handle skips the read of kind and goes on to hk_semaphore_take. Recursive
    // mutexes are not diverted here; they have their own pair of functions below.
    if(queue && queue->kind == HkQueueKindMutex) return pass(hk_mutex_take(queue, xBlockTime));
    return pass(hk_semaphore_take(queue, xBlockTime));
}

BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t xSemaphore, BaseType_t* pxHigherPriorityTaskWoken) {
    // Goes directly to the semaphore call without looking at the kind, so it does not take the
    // mutex path. A mutex belongs to a task, and FreeRTOS does not allow mutexes in interrupts.
    BaseType_t r = pass(hk_semaphore_take(queue_of(xSemaphore), 0));
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

BaseType_t xSemaphoreGive(SemaphoreHandle_t xSemaphore) {
    hk_queue_t queue = queue_of(xSemaphore);
    // Must choose by the same test as xSemaphoreTake, so that what was taken as a mutex is also
    // given back as one.
    if(queue && queue->kind == HkQueueKindMutex) return pass(hk_mutex_give(queue));
    return pass(hk_semaphore_give(queue));
}

BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t xSemaphore, BaseType_t* pxHigherPriorityTaskWoken) {
    BaseType_t r = pass(hk_semaphore_give(queue_of(xSemaphore)));
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t xMutex, TickType_t xBlockTime) {
    return pass(hk_mutex_take_recursive(queue_of(xMutex), xBlockTime));
}

BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t xMutex) {
    return pass(hk_mutex_give_recursive(queue_of(xMutex)));
}
// The answer describes the moment of the call. Unless the caller holds the mutex itself, the
// holder may have changed by the time the handle is used.
TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t xMutex) { return handle_of(hk_mutex_holder(queue_of(xMutex))); }
TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t xMutex) { return xSemaphoreGetMutexHolder(xMutex); }

// --- Event groups ------------------------------------------------------------------------------

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    hk_event_group_record* record = reinterpret_cast<hk_event_group_record*>(pxEventGroupBuffer);
    return reinterpret_cast<EventGroupHandle_t>(hk_event_group_create_static(record));
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) { hk_event_group_delete(group_of(xEventGroup)); }

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet) {
    return hk_event_group_set_bits(group_of(xEventGroup), uxBitsToSet);
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    // Unlike the queue functions, this uses a separate kernel call for interrupts. It returns
    // whether the request succeeded and not the group's bits, so the result must not be read as a
    // bit mask.
    BaseType_t r = pass(hk_event_group_set_bits_from_isr(group_of(xEventGroup), uxBitsToSet));
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear) {
    return hk_event_group_clear_bits(group_of(xEventGroup), uxBitsToClear);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToClear) {
    // Returns pass or fail, where the task version returns event bits.
    return pass(hk_event_group_clear_bits_from_isr(group_of(xEventGroup), uxBitsToClear));
}

EventBits_t xEventGroupGetBits(EventGroupHandle_t xEventGroup) {
    return hk_event_group_get_bits(group_of(xEventGroup));
}
EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) { return xEventGroupGetBits(xEventGroup); }

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, EventBits_t uxBitsToWaitFor,
                                BaseType_t xClearOnExit, BaseType_t xWaitForAllBits, TickType_t xTicksToWait) {
    // Comparing with pdFALSE makes every nonzero flag count as true. The first flag is
    // clear-on-exit and the second wait-for-all; both are bool for the kernel, so swapping them
    // would still compile.
    return hk_event_group_wait_bits(group_of(xEventGroup), uxBitsToWaitFor, xClearOnExit != pdFALSE,
                                    xWaitForAllBits != pdFALSE, xTicksToWait);
}

// --- Stream buffers ----------------------------------------------------------------------------

StreamBufferHandle_t xStreamBufferCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
                                               uint8_t* pucStreamBufferStorageArea,
                                               StaticStreamBuffer_t* pxStaticStreamBuffer) {
    hk_stream_record* record = reinterpret_cast<hk_stream_record*>(pxStaticStreamBuffer);
    // A trigger level of 0 is raised to 1, as FreeRTOS does, since a reader waiting for 0 bytes
    // would be satisfied by an empty buffer.
    uint32_t trigger = xTriggerLevelBytes == 0 ? 1 : uint32_t(xTriggerLevelBytes);
    return reinterpret_cast<StreamBufferHandle_t>(
        hk_stream_create_static(record, uint32_t(xBufferSizeBytes), trigger, pucStreamBufferStorageArea));
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) { hk_stream_delete(stream_of(xStreamBuffer)); }

size_t xStreamBufferSend(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                         TickType_t xTicksToWait) {
    return hk_stream_send(stream_of(xStreamBuffer), pvTxData, xDataLengthBytes, xTicksToWait);
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
                                BaseType_t* pxHigherPriorityTaskWoken) {
    // The result is a byte count and not pdPASS or pdFAIL. With no waiting it can be less than the
    // length asked for, so the caller has to compare the two.
    size_t r = xStreamBufferSend(xStreamBuffer, pvTxData, xDataLengthBytes, 0);
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

size_t xStreamBufferReceive(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                            TickType_t xTicksToWait) {
    return hk_stream_receive(stream_of(xStreamBuffer), pvRxData, xBufferLengthBytes, xTicksToWait);
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
    size_t r = xStreamBufferReceive(xStreamBuffer, pvRxData, xBufferLengthBytes, 0);
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    return hk_stream_bytes_available(stream_of(xStreamBuffer));
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    return hk_stream_spaces_available(stream_of(xStreamBuffer));
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    return pass(hk_stream_reset(stream_of(xStreamBuffer)));
}

// Reads the record itself under the kernel lock. Both the handle and the record's host pointer
// must be set, and this is checked before the level is read.
size_t xStreamBufferGetTriggerLevel(StreamBufferHandle_t xStreamBuffer) {
    hk::lock();
    hk_stream_t stream = stream_of(xStreamBuffer);
    HK_REQUIRE(stream != nullptr && stream->host != nullptr);
    size_t trigger = stream->trigger;
    hk::unlock();
    return trigger;
}

// --- Software timers ---------------------------------------------------------------------------

TimerHandle_t xTimerCreateStatic(const char* pcTimerName, TickType_t xTimerPeriodInTicks, BaseType_t xAutoReload,
                                 void* pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
                                 StaticTimer_t* pxTimerBuffer) {
    hk_timer_record* record = reinterpret_cast<hk_timer_record*>(pxTimerBuffer);
    // Refused before the record is touched, because timer_expired calls the stored pointer without
    // testing it.
    if(!pxCallbackFunction) return nullptr;
    // The kernel is given timer_expired and not the firmware's function, whose parameter is a
    // TimerHandle_t and not the kernel's own handle type.
    hk_timer_t timer = hk_timer_create_static(record, pcTimerName, xTimerPeriodInTicks, xAutoReload != pdFALSE,
                                              pvTimerID, timer_expired);
    // Stored after creation but before the handle is returned, so the caller cannot start the
    // timer while the callback is still missing.
    timer->client_callback = reinterpret_cast<void (*)(void)>(pxCallbackFunction);
    return reinterpret_cast<TimerHandle_t>(timer);
}

void* pvTimerGetTimerID(TimerHandle_t xTimer) { return hk_timer_get_id(timer_of(xTimer)); }
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) { return pass(hk_timer_is_active(timer_of(xTimer))); }
BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return pass(hk_timer_start(timer_of(xTimer), xTicksToWait));
}
BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return pass(hk_timer_stop(timer_of(xTimer), xTicksToWait));
}
BaseType_t xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod, TickType_t xTicksToWait) {
    return pass(hk_timer_change_period(timer_of(xTimer), xNewPeriod, xTicksToWait));
}
BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return pass(hk_timer_delete(timer_of(xTimer), xTicksToWait));
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait) {
    // The function pointer is passed without a cast, so the compiler checks that the interface's
    // and the kernel's types for it match. What pvParameter1 points to must stay valid until the
    // function has run.
    return pass(hk_timer_pend_function_call(xFunctionToPend, pvParameter1, ulParameter2, xTicksToWait));
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken) {
    // A wait of 0 keeps the interrupt from blocking, so the request can fail and the result should
    // be looked at.
    BaseType_t r = xTimerPendFunctionCall(xFunctionToPend, pvParameter1, ulParameter2, 0);
    note_woken(pxHigherPriorityTaskWoken);
    return r;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return handle_of(hk_task_timer_service()); }

}  // extern "C"
