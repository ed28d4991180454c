/*
 * Runs threads as FreeRTOS tasks in caller-provided memory and takes them through their life. A
 * stopped thread is configured, then started; its task records the thread in a thread-local slot,
 * runs the callback, flushes its output and queues itself for vesk_thread_scrub. That loop, run by
 * another task, deletes the task and marks the thread Stopped, which join waits for and free
 * requires. Finding the current thread, and with it standard input and output, depends on the
 * slot. Thread flags work apart from this, on a task notification value.
 */
#include "vesk/core/vesk_thread.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "targets/vesk_hal/vesk_hal_memory.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_string.h"

#define TAG "VeskThread"

// `buffer` collects output until a newline or a flush. Without a write callback the output goes to
// the log.
typedef struct {
    VeskThreadStdoutWriteCallback write_callback;
    VeskString* buffer;
    void* context;
} VeskThreadStdout;

// Bytes in `unread_buffer` are handed out ahead of those from the callback.
typedef struct {
    VeskThreadStdinReadCallback read_callback;
    VeskString* unread_buffer;
    void* context;
} VeskThreadStdin;

struct VeskThread {
    StaticTask_t container;  // first: the thread pointer is the task handle
    // Heap memory for ordinary threads, pool memory for services; its size is `stack_size`, in
    // bytes.
    uint32_t* stack_buffer;
    VeskThreadState state;  // shared by creator, thread and reclaimer: atomic access only
    // Written when the callback returns; until then it holds 0 or the result of the previous run.
    int32_t ret;
    VeskThreadCallback callback;
    void* context;
    VeskThreadStateCallback state_callback;
    void* state_context;
    VeskThreadSignalCallback signal_callback;
    void* signal_context;
    // Name and appid are private copies and may be null.
    char* name;
    char* appid;
    VeskThreadPriority priority;
    uint32_t stack_size;
    // Bytes still allocated by the thread at the end of its last traced run.
    size_t heap_size;
    VeskThreadStdout output;
    VeskThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

// Carries thread pointers from finished threads to vesk_thread_scrub. It has to be created before
// either side uses it.
VeskMessageQueue* vesk_thread_scrub_message_queue = NULL;

// Paired with the store in vesk_thread_set_state: whoever reads a state also sees what was written
// before that state was set.
static VeskThreadState vesk_thread_load_state(VeskThread* thread) {
    return __atomic_load_n(&thread->state, __ATOMIC_SEQ_CST);
}

// The callback runs in the task that makes the change: Starting in the caller of start, Running
// and Stopping in the thread itself, Stopped in the reclaimer.
static void vesk_thread_set_state(VeskThread* thread, VeskThreadState state) {
    __atomic_store_n(&thread->state, state, __ATOMIC_SEQ_CST);
    if(thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

// Guards the setters and free: outside Stopped, a task may be using the stack and the fields.
static void vesk_thread_check_stopped(VeskThread* thread) {
    vesk_check(thread);
    vesk_check(vesk_thread_load_state(thread) == VeskThreadStateStopped);
}

static char* vesk_thread_copy_text(const char* text) {
    return text ? strdup(text) : NULL;
}

// In Tree mode tracing passes from parent to child, the parent being the thread that allocates the
// new one, not the one that starts it.
static bool vesk_thread_inherits_trace(VeskThread* parent) {
    switch(vesk_hal_memory_get_heap_track_mode()) {
    case VeskHalMemoryHeapTrackModeAll:
        return true;
    case VeskHalMemoryHeapTrackModeTree:
        return parent != NULL && parent->heap_trace_enabled;
    default:
        return false;
    }
}

static void vesk_thread_init(VeskThread* thread) {
    // Zeroing also has to yield the Stopped state, since the setters called next insist on it.
    memset(thread, 0, sizeof(VeskThread));
    thread->output.buffer = vesk_string_alloc();
    thread->input.unread_buffer = vesk_string_alloc();
    VeskThread* parent = vesk_thread_get_current();
    // Threads made before the scheduler runs belong to "driver"; later ones take the appid of
    // their creator, or "unknown" if it has none.
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = strdup("driver");
    } else if(parent != NULL && parent->appid != NULL) {
        thread->appid = strdup(parent->appid);
    } else {
        thread->appid = strdup("unknown");
    }
    thread->priority = VeskThreadPriorityNormal;
    thread->heap_trace_enabled = vesk_thread_inherits_trace(parent);
}

// The stack is handled as 32-bit words, hence the multiple of 4: 2048 passes, 2050 leaves 2 and
// stops the system.
static void vesk_thread_check_stack_size(uint32_t stack_size) {
    vesk_check(stack_size != 0);
    vesk_check(stack_size <= VESK_THREAD_STACK_SIZE_MAX);
    vesk_check(stack_size % 4 == 0);
}

VeskThread* vesk_thread_alloc(void) {
    VeskThread* thread = (VeskThread*)malloc(sizeof(VeskThread));
    vesk_thread_init(thread);
    return thread;
}

VeskThread* vesk_thread_alloc_ex(const char* name, uint32_t stack_size, VeskThreadCallback callback, void* context) {
    VeskThread* thread = vesk_thread_alloc();
    vesk_thread_set_name(thread, name);
    vesk_thread_set_stack_size(thread, stack_size);
    vesk_thread_set_callback(thread, callback);
    vesk_thread_set_context(thread, context);
    return thread;
}

// Record and stack come from the pool and must not reach free(), which is why vesk_thread_free and
// vesk_thread_set_stack_size refuse services. The stack is therefore set here directly, and its
// size is checked before any pool memory is taken.
VeskThread* vesk_thread_alloc_service(const char* name, uint32_t stack_size, VeskThreadCallback callback,
                                      void* context) {
    vesk_thread_check_stack_size(stack_size);
    VeskThread* thread = (VeskThread*)memmgr_alloc_from_pool(sizeof(VeskThread));
    vesk_thread_init(thread);
    vesk_thread_set_name(thread, name);
    thread->is_service = true;
    thread->stack_buffer = (uint32_t*)memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    thread->callback = callback;
    thread->context = context;
    return thread;
}

// Stopped means that the reclaimer has deleted the task, so nothing runs on the stack or uses the
// task record inside the thread. A thread that was never started may be freed as well.
void vesk_thread_free(VeskThread* thread) {
    vesk_thread_check_stopped(thread);
    vesk_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    vesk_string_free(thread->output.buffer);
    vesk_string_free(thread->input.unread_buffer);
    free(thread);
}

void vesk_thread_set_name(VeskThread* thread, const char* name) {
    vesk_thread_check_stopped(thread);
    free(thread->name);
    // The copy lets the caller reuse or free its text; null clears the name.
    thread->name = vesk_thread_copy_text(name);
}

void vesk_thread_set_appid(VeskThread* thread, const char* appid) {
    vesk_thread_check_stopped(thread);
    free(thread->appid);
    thread->appid = vesk_thread_copy_text(appid);
}

void vesk_thread_set_stack_size(VeskThread* thread, uint32_t stack_size) {
    vesk_thread_check_stopped(thread);
    vesk_check(!thread->is_service);
    vesk_thread_check_stack_size(stack_size);
    // Stack contents are not carried over; a stopped thread has none worth keeping.
    free(thread->stack_buffer);
    thread->stack_buffer = (uint32_t*)malloc(stack_size);
    thread->stack_size = stack_size;
}

void vesk_thread_set_callback(VeskThread* thread, VeskThreadCallback callback) {
    vesk_thread_check_stopped(thread);
    thread->callback = callback;
}

void vesk_thread_set_context(VeskThread* thread, void* context) {
    vesk_thread_check_stopped(thread);
    thread->context = context;
}

void vesk_thread_set_state_callback(VeskThread* thread, VeskThreadStateCallback callback, void* context) {
    vesk_thread_check_stopped(thread);
    thread->state_callback = callback;
    thread->state_context = context;
}

void vesk_thread_set_priority(VeskThread* thread, uint32_t priority) {
    vesk_thread_check_stopped(thread);
    vesk_check(priority < configMAX_PRIORITIES);
    thread->priority = (VeskThreadPriority)priority;
}

// Unlike the other setters, this one may also be used by the running thread on itself.
void vesk_thread_set_signal_callback(VeskThread* thread, VeskThreadSignalCallback callback, void* context) {
    vesk_check(thread);
    vesk_check(vesk_thread_load_state(thread) == VeskThreadStateStopped || thread == vesk_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VeskThreadSignalCallback vesk_thread_get_signal_callback(VeskThread* thread) {
    vesk_check(thread);
    return thread->signal_callback;
}

// The callback runs in the caller's task, not in the thread that is signalled. False can mean that
// no callback is set or that the callback returned it.
bool vesk_thread_signal(VeskThread* thread, uint32_t signal, void* argument) {
    vesk_check(thread);
    if(thread->signal_callback == NULL) {
        return false;
    }
    return thread->signal_callback(signal, argument, thread->signal_context);
}

static void vesk_thread_output(VeskThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vesk_log_tx((const uint8_t*)data, size);
    }
}

static void vesk_thread_flush(VeskThread* thread) {
    size_t size = vesk_string_size(thread->output.buffer);
    if(size > 0) {
        vesk_thread_output(thread, vesk_string_get_cstr(thread->output.buffer), size);
        // Reset rather than cut to zero length, so that a long line does not keep its heap buffer.
        vesk_string_reset(thread->output.buffer);
    }
}

static void vesk_thread_log_heap_balance(VeskThread* thread) {
    // Give blocks released on the way out (by callbacks, other threads) time to come back.
    vesk_delay_ms(33);
    // Has to be read before tracing is disabled below. A result other than 0 is logged as an
    // error.
    thread->heap_size = memmgr_heap_get_thread_memory(thread);
    const char* name = thread->name ? thread->name : "Thread";
    if(thread->heap_size != 0) {
        VESK_LOG_E(TAG, "%s allocation balance: %zu", name, thread->heap_size);
    } else {
        VESK_LOG_I(TAG, "%s allocation balance: %zu", name, thread->heap_size);
    }
    memmgr_heap_disable_thread_trace(thread);
}

static void vesk_thread_body(void* argument) {
    VeskThread* thread = (VeskThread*)argument;
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    // The slot must be empty on entry. It is filled before the first state change, so that a state
    // callback can already ask for the current thread.
    vesk_check(pvTaskGetThreadLocalStoragePointer(task, VESK_THREAD_TLS_SLOT) == NULL);
    vTaskSetThreadLocalStoragePointer(task, VESK_THREAD_TLS_SLOT, thread);

    vesk_check(vesk_thread_load_state(thread) == VeskThreadStateStarting);
    vesk_thread_set_state(thread, VeskThreadStateRunning);
    if(thread->heap_trace_enabled) {
        // Tracing starts after the Running callback, so what that callback allocates is not part
        // of the thread's balance.
        memmgr_heap_enable_thread_trace(thread);
    }

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) {
        vesk_crash("Service threads MUST NOT return");
    }
    if(thread->heap_trace_enabled) {
        vesk_thread_log_heap_balance(thread);
    }
    vesk_check(vesk_thread_load_state(thread) == VeskThreadStateRunning);
    // Output without a final newline is still in the buffer and would otherwise not appear. It has
    // to go out here, while the task can still run the write callback.
    vesk_thread_flush(thread);
    vesk_thread_set_state(thread, VeskThreadStateStopping);

    // The reclaimer deletes this task: no task frees the stack it runs on.
    VeskThread* self = thread;
    // The message is the pointer itself, hence the address of `self`. Once it is queued, the
    // reclaimer may delete this task at any moment, even before the suspend below.
    vesk_check(vesk_message_queue_put(vesk_thread_scrub_message_queue, &self, VeskWaitForever) == VeskStatusOk);
    // Waits here to be deleted; the crash below is reached only if something resumes the task.
    vTaskSuspend(NULL);
    vesk_crash("You are doing it wrong");
}

void vesk_thread_start(VeskThread* thread) {
    vesk_thread_check_stopped(thread);
    vesk_check(thread->callback);
    vesk_check(thread->stack_size != 0);
    // Set before the task exists: it may run at once, and its body insists on Starting.
    vesk_thread_set_state(thread, VeskThreadStateStarting);
    // The stack depth is given in StackType_t units, so the byte count is divided. A null name is
    // passed as empty text.
    TaskHandle_t task = xTaskCreateStatic(vesk_thread_body, thread->name ? thread->name : "",
                                          thread->stack_size / sizeof(StackType_t), thread, thread->priority,
                                          thread->stack_buffer, &thread->container);
    // Holds because `container` is the first member; the reclaimer and vesk_thread_get_id cast
    // between the two pointers.
    vesk_check(task == (TaskHandle_t)thread);
}

// Polls every 2 ticks without a time limit. A thread joining itself would never see Stopped, nor
// would a service's joiner, so both are refused. A thread that was never started returns at once.
bool vesk_thread_join(VeskThread* thread) {
    vesk_check(thread);
    vesk_check(!thread->is_service);
    vesk_check(thread != vesk_thread_get_current());
    while(vesk_thread_load_state(thread) != VeskThreadStateStopped) {
        vesk_delay_tick(2);
    }
    return true;
}

VeskThreadState vesk_thread_get_state(VeskThread* thread) {
    vesk_check(thread);
    return vesk_thread_load_state(thread);
}

const char* vesk_thread_get_name(VeskThread* thread) {
    vesk_check(thread);
    return thread->name;
}

int32_t vesk_thread_get_return_code(VeskThread* thread) {
    vesk_check(thread);
    return thread->ret;
}

size_t vesk_thread_get_heap_size(VeskThread* thread) {
    vesk_check(thread);
    return thread->heap_size;
}

// The same value as the task handle, so inside the thread it equals vesk_thread_get_current_id.
VeskThreadId vesk_thread_get_id(VeskThread* thread) {
    vesk_check(thread);
    return (VeskThreadId)thread;
}

// Null when there is no current task, or when the task was not started through vesk_thread_start
// and its slot is empty.
VeskThread* vesk_thread_get_current(void) {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if(task == NULL) {
        return NULL;
    }
    return (VeskThread*)pvTaskGetThreadLocalStoragePointer(task, VESK_THREAD_TLS_SLOT);
}

VeskThreadId vesk_thread_get_current_id(void) {
    return (VeskThreadId)xTaskGetCurrentTaskHandle();
}

// FreeRTOS takes a null handle as the calling task.
void vesk_thread_suspend(VeskThreadId thread_id) {
    vTaskSuspend((TaskHandle_t)thread_id);
}

// "system" covers interrupts, a null id and tasks without a thread record. Otherwise the text
// belongs to the thread and goes away with it or with a change of its appid.
const char* vesk_thread_get_appid(VeskThreadId thread_id) {
    if(xPortIsInsideInterrupt() || thread_id == NULL) {
        return "system";
    }
    VeskThread* thread = (VeskThread*)pvTaskGetThreadLocalStoragePointer((TaskHandle_t)thread_id, VESK_THREAD_TLS_SLOT);
    if(thread == NULL) {
        return "system";
    }
    return thread->appid ? thread->appid : "unknown";
}

// The smallest free space the stack has had so far, not the current one; FreeRTOS counts in
// StackType_t units, converted here to bytes.
uint32_t vesk_thread_get_stack_space(VeskThreadId thread_id) {
    if(xPortIsInsideInterrupt() || thread_id == NULL) {
        return 0;
    }
    return (uint32_t)uxTaskGetStackHighWaterMark((TaskHandle_t)thread_id) * sizeof(StackType_t);
}

// Expects a FreeRTOS eTaskState value, not a VeskThreadState.
const char* vesk_thread_state_name(uint32_t kernel_state) {
    switch(kernel_state) {
    case eRunning:
        return "Running";
    case eReady:
        return "Ready";
    case eBlocked:
        return "Blocked";
    case eSuspended:
        return "Suspended";
    case eDeleted:
        return "Deleted";
    case eInvalid:
        return "Invalid";
    default:
        return "?";
    }
}

// Never returns, so it needs a task of its own. While it is not running, finished threads stay in
// Stopping and join keeps waiting.
void vesk_thread_scrub(void) {
    for(;;) {
        VeskThread* thread = NULL;
        vesk_check(vesk_message_queue_get(vesk_thread_scrub_message_queue, &thread, VeskWaitForever) ==
                   VeskStatusOk);
        TaskHandle_t task = (TaskHandle_t)thread;
        // Slot 2 is checked and cleared while the task record is still the kernel's to read.
        vesk_check(pvTaskGetThreadLocalStoragePointer(task, VESK_THREAD_TLS_SLOT) == thread);
        vTaskSetThreadLocalStoragePointer(task, VESK_THREAD_TLS_SLOT, NULL);
        vTaskDelete(task);
        // Comes after the deletion, because Stopped allows the owner to free the stack and the
        // task record or to start the thread again.
        vesk_thread_set_state(thread, VeskThreadStateStopped);
    }
}

uint32_t vesk_thread_flags_set(VeskThreadId thread_id, uint32_t flags) {
    // Bits of VeskFlagError are refused, since a returned flag value containing them would look
    // like an error code.
    if(thread_id == NULL || (flags & VeskFlagError) != 0) {
        return VeskFlagErrorParameter;
    }
    TaskHandle_t task = (TaskHandle_t)thread_id;
    uint32_t value = 0;
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, VESK_THREAD_FLAGS_NOTIFY_SLOT, flags, eSetBits, &woken);
        // Changes no bits and only reads the value after the set above. A woken thread may have
        // cleared its flags by then, so they can be missing from the result.
        xTaskNotifyAndQueryIndexedFromISR(task, VESK_THREAD_FLAGS_NOTIFY_SLOT, 0, eNoAction, &value, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, VESK_THREAD_FLAGS_NOTIFY_SLOT, flags, eSetBits);
        xTaskNotifyAndQueryIndexed(task, VESK_THREAD_FLAGS_NOTIFY_SLOT, 0, eNoAction, &value);
    }
    return value;
}

// With flags 0x3 and result 0x1, waiting for any is satisfied and waiting for all is not.
static bool vesk_thread_flags_satisfied(uint32_t result, uint32_t flags, uint32_t options) {
    if(options & VeskFlagWaitAll) {
        return (result & flags) == flags;
    }
    return (result & flags) != 0;
}

uint32_t vesk_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(xPortIsInsideInterrupt()) {
        return VeskFlagErrorISR;
    }
    if((flags & VeskFlagError) != 0) {
        return VeskFlagErrorParameter;
    }
    uint32_t clear = (options & VeskFlagNoClear) ? 0 : flags;
    uint32_t result = 0;
    uint32_t remaining = timeout;
    uint32_t start = xTaskGetTickCount();
    for(;;) {
        uint32_t notified = 0;
        // Nothing is cleared on entry, so flags set before the call count. On a wake-up the wanted
        // bits are cleared, unless VeskFlagNoClear is given.
        if(xTaskNotifyWaitIndexed(VESK_THREAD_FLAGS_NOTIFY_SLOT, 0, clear, &notified, remaining) != pdTRUE) {
            return timeout != 0 ? VeskFlagErrorTimeout : VeskFlagErrorResource;
        }
        // Wanted bits from earlier wake-ups were already cleared in the task and survive only
        // here. Waiting for all of 0x3, a first wake-up with 0x1 and a second with 0x2 add up to
        // 0x3. Other bits of the last wake-up are returned too.
        result = (result & flags) | notified;
        if(vesk_thread_flags_satisfied(result, flags, options)) {
            return result;
        }
        if(timeout == 0) {
            return VeskFlagErrorResource;
        }
        // The remaining time counts from the call, not from the last wake-up.
        if(timeout != VeskWaitForever) {
            // Unsigned subtraction gives the right span even when the tick counter wraps. With a
            // timeout of 100 and 30 ticks gone, 70 remain.
            uint32_t elapsed = xTaskGetTickCount() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
}

// Stops the system for tasks without a thread record; the stream functions below have no buffers
// to work on there.
static VeskThread* vesk_thread_current_checked(void) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread);
    return thread;
}

void vesk_thread_set_stdout_callback(VeskThreadStdoutWriteCallback callback, void* context) {
    VeskThread* thread = vesk_thread_current_checked();
    // Text buffered so far still goes to the previous receiver.
    vesk_thread_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void vesk_thread_set_stdin_callback(VeskThreadStdinReadCallback callback, void* context) {
    VeskThread* thread = vesk_thread_current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// Size 0 or null data means flush. A block ending in a newline goes out directly, after older
// buffered text to keep the order. Other blocks are buffered: "a\nb" sends "a\n" and keeps "b" for
// later.
size_t vesk_thread_stdout_write(const char* data, size_t size) {
    VeskThread* thread = vesk_thread_current_checked();
    if(size == 0 || data == NULL) {
        vesk_thread_flush(thread);
        return 0;
    }
    if(data[size - 1] == '\n') {
        vesk_thread_flush(thread);
        vesk_thread_output(thread, data, size);
        return size;
    }
    for(size_t i = 0; i < size; i++) {
        vesk_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') {
            vesk_thread_flush(thread);
        }
    }
    return size;
}

int32_t vesk_thread_stdout_flush(void) {
    vesk_thread_flush(vesk_thread_current_checked());
    return 0;
}

// Unread bytes come first and the callback fills the space behind them. With 3 unread bytes and a
// size of 10, it may write up to 7 at buffer + 3, and the result is 3 plus what it delivered. It
// is not called when the unread bytes fill the request.
size_t vesk_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    VeskThread* thread = vesk_thread_current_checked();
    vesk_check(buffer != NULL || size == 0);
    size_t unread = vesk_string_size(thread->input.unread_buffer);
    size_t taken = unread < size ? unread : size;
    size_t received = 0;
    if(size > taken && thread->input.read_callback) {
        received = thread->input.read_callback(buffer + taken, size - taken, timeout, thread->input.context);
    }
    if(taken > 0) {
        memcpy(buffer, vesk_string_get_cstr(thread->input.unread_buffer), taken);
        // Drops what was handed out; the rest stays first in line for the next read.
        vesk_string_right(thread->input.unread_buffer, taken);
    }
    return taken + received;
}
