// The host kernel: the stand-in for the RTOS kernel when the firmware runs as a Linux process.
//
// One simulated CPU. Every task is carried by a host thread of its own (named after the task),
// but only the holder of the CPU runs firmware code; all other task threads are parked. The
// CPU's threads share one host core. Interrupt handlers run on the
// thread that holds the CPU, in interrupt context: the CPU is taken away from the task it was
// running until the handlers are done (and then given to a more important task if one became
// ready). Host threads that are not tasks (a stand-in's socket I/O) only raise lines. Scheduling is
// strict priority (0 lowest .. 31 highest), preemptive, with round robin among equal priorities
// at each tick. Every kernel call and every read of the cycle counter is a preemption point.
//
// Two clocks: real time (the tick follows the wall clock) and virtual time (when nothing can run
// and no interrupt is pending, the clock jumps to the next deadline). Simulated time is kept as a
// 180 MHz cycle counter; the tick is 1 ms.
//
// Objects are created from memory the caller owns (the records below); the kernel's host-side
// bookkeeping lives in the host's own allocator, so firmware memory figures stay the firmware's.
//
// This is the simulation's side of the kernel: its controls (life cycle, clocks, alarms, polls,
// external holds, interrupt lines, faults, halt) and its own calls, for the other stand-ins and
// the tests. The firmware never includes it: it reaches the kernel through the RTOS's interface
// (include/FreeRTOS.h), the processor core through include/cmsis_compiler.h and the processor
// port through include/cpu_port.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t hk_tick_t;

#define HK_WAIT_FOREVER 0xFFFFFFFFu
#define HK_PRIORITY_COUNT 32u
#define HK_NOTIFY_SLOTS 3u
#define HK_TLS_SLOTS 4u
#define HK_TASK_NAME_MAX 16u
#define HK_CPU_HZ 180000000u
#define HK_TICK_HZ 1000u
#define HK_CYCLES_PER_TICK (HK_CPU_HZ / HK_TICK_HZ)

// ---------------------------------------------------------------------------------------------
// Kernel life cycle

typedef enum {
    HkClockVirtual = 0,  // time jumps to the next deadline when nothing can run (tests)
    HkClockReal = 1,     // the tick follows the wall clock
} HkClock;

typedef struct hk_task_record hk_task_record;
typedef hk_task_record* hk_task_t;

// What carries the tasks. Threads (the default, and what zorbel-coproc uses): each task is a
// host thread named after it, so a debugger lists the tasks. Fibers: every task, and main, is a
// stack of its own on the one host thread that called hk_run_main, and a task switch is a
// switch of stacks on that thread, with no system call; a debugger then sees that one thread.
// For harnesses that run the firmware many times over (the fuzz targets). Scheduling, time and
// interrupts are the same with both.
typedef enum {
    HkCarriersThreads = 0,
    HkCarriersFibers = 1,
} HkCarriers;

typedef struct {
    HkClock clock;
    HkCarriers carriers;
} HkConfig;

// Prepares an empty kernel. The calling host thread becomes the simulated CPU's only flow of
// control ("main") until hk_start. Must be called again after hk_shutdown before reuse. The
// firmware's hooks (FreeRTOS.h: the memory of the idle and timer-service tasks, the assertion
// hook) are used when the program has them.
void hk_init(const HkConfig* config);

// Runs `entry` as the simulated CPU's main flow of control (the code after reset) on the calling
// host thread. Returns when `entry` returns, or when the simulation ends (hk_stop, hk_halt) —
// whichever context the firmware is in at that moment.
void hk_run_main(void (*entry)(void* context), void* context);

// Starts the scheduler (creates the idle and timer-service tasks and gives the CPU to the most
// important ready task). Called from the main flow of control inside hk_run_main; like the
// chip's kernel it does not return: when the simulation ends, hk_run_main returns instead.
[[noreturn]] void hk_start(void);

// Requests the end of the simulation: hk_run_main returns in its host thread; the CPU stops at
// its next preemption point (every task is parked from then on). Callable from a task, from the
// interrupt context or from any host thread. Then hk_shutdown.
void hk_stop(void);
bool hk_stop_requested(void);

// After hk_run_main has returned: ends every task's host thread and forgets every object. The
// memory of the records belongs to the callers and is not touched.
void hk_shutdown(void);

bool hk_is_initialised(void);
bool hk_scheduler_started(void);

// Stops the simulated CPU for good (the firmware's halt): no task or interrupt runs any more.
// The calling host thread parks until hk_shutdown. Used by the crash routine after its report.
[[noreturn]] void hk_halt(void);
bool hk_is_halted(void);
// Called (on some host thread) once the CPU has halted; may be null.
void hk_set_halt_hook(void (*hook)(void));

// ---------------------------------------------------------------------------------------------
// Time

// The simulated cycle counter (180 MHz), full width. A preemption point.
uint64_t hk_cycles(void);
// A preemption point without a result: the virtual chip calls it on every register access, so
// that polled peripherals and spin loops give way and simulated time advances.
void hk_preempt(void);
// Current tick. Usable from any context; from a task it is a preemption point (so that a loop
// that waits for the tick to change lets time advance).
hk_tick_t hk_tick_count(void);
HkClock hk_clock(void);

// Simulated-time alarms for the stand-ins: `fire` runs at the given cycle count, in host
// context (not as firmware), on whichever host thread serves the CPU at that moment; it may
// raise interrupts, push data into peripheral models and add or cancel alarms. Alarms keep
// virtual time from jumping past them. Returns an alarm id (never 0).
typedef void (*hk_alarm_fn)(void* context);
uint32_t hk_alarm_at(uint64_t cycles, hk_alarm_fn fire, void* context);
void hk_alarm_cancel(uint32_t alarm_id);

// Host-side event sources: a file descriptor that the kernel polls whenever the CPU would go
// idle (both clocks) and at each tick. `ready` runs in host context with the poll revents.
typedef void (*hk_poll_fn)(int fd, short revents, void* context);
uint32_t hk_poll_add(int fd, short events, hk_poll_fn ready, void* context);
void hk_poll_set_events(uint32_t source_id, short events);
void hk_poll_remove(uint32_t source_id);

// A host thread that owes the simulation an event (bytes read but not yet delivered, say) holds
// virtual time still: while any hold is taken, time does not jump.
void hk_external_hold(void);
void hk_external_release(void);

// Wakes the CPU from its idle wait so that it looks at its sources again (any host thread).
void hk_kick(void);

// The simulated CPU's threads (every task's, and main's while it runs) share one host core,
// chosen per process among the cores the process was started with, so that a task switch is a
// handoff on one core. A host thread takes the cores of the thread that starts it: a thread that
// is not part of the CPU (a stand-in's socket I/O, a test's host side) and may be started from
// a task calls this first, to run on any of the process's cores.
void hk_host_thread_release_core(void);

// ---------------------------------------------------------------------------------------------
// Interrupts
//
// Lines follow the processor's exception numbering: `irqn` -16 .. 127, exception = irqn + 16.
// Priority: 0 is the highest, larger numbers are lower (six bits on this chip, 0 .. 63).
// A line is delivered when it is enabled and pending, interrupts are not disabled, the mask
// threshold (if any) is above the line's priority number, and (when nested) the line's priority
// is higher than that of the handler running now.

#define HK_IRQ_MIN (-16)
#define HK_IRQ_MAX 127
#define HK_IRQ_SYSTICK (-1)

typedef void (*hk_isr_fn)(void* context);

void hk_irq_set_handler(int irqn, hk_isr_fn handler, void* context);
void hk_irq_set_priority(int irqn, uint8_t priority);
uint8_t hk_irq_get_priority(int irqn);
void hk_irq_enable(int irqn);
void hk_irq_disable(int irqn);
bool hk_irq_is_enabled(int irqn);
// Raise a line: from any host thread, a stand-in or the firmware. Wakes an idle CPU.
void hk_irq_set_pending(int irqn);
void hk_irq_clear_pending(int irqn);
bool hk_irq_is_pending(int irqn);

// True while the interrupt context runs (a handler is executing).
bool hk_in_isr(void);
// Exception number of the innermost running handler, 0 in thread context.
uint32_t hk_active_exception(void);
// Cycles spent in interrupt handlers since hk_init.
uint64_t hk_isr_cycles(void);

// Global interrupt disable (the processor's PRIMASK). Returns the previous state.
bool hk_irq_disable_all(void);
void hk_irq_restore_all(bool previously_disabled);
bool hk_irq_all_disabled(void);

// Mask threshold (the processor's BASEPRI): lines whose priority number is at or above
// `threshold` are held off. 0 means no threshold. Returns the previous threshold.
uint8_t hk_irq_raise_mask(uint8_t threshold);
void hk_irq_restore_mask(uint8_t previous);
uint8_t hk_irq_mask(void);
// The threshold used by the kernel's own critical sections (priority level 5 on this chip).
#define HK_SYSCALL_MASK 5u

// The kernel's nestable critical section for tasks (raises the mask to HK_SYSCALL_MASK).
// A context switch that becomes due inside it happens when the outermost section is left.
void hk_critical_enter(void);
void hk_critical_exit(void);
uint32_t hk_critical_nesting(void);

// The kernel's tick handler: advances the tick, wakes tasks whose delay ended and applies the
// round robin. The default handler of HK_IRQ_SYSTICK; a board that installs its own tick
// handler calls it from there.
void hk_tick_handler(void);

// Faults: raise a processor fault in the current context (runs its handler synchronously, as
// the processor would). `exception` is 2 .. 6 (NMI, HardFault, MemManage, BusFault, UsageFault).
void hk_raise_fault(uint32_t exception);
void hk_set_fault_handler(uint32_t exception, hk_isr_fn handler, void* context);

// ---------------------------------------------------------------------------------------------
// Tasks

typedef enum {
    HkTaskStateRunning = 0,
    HkTaskStateReady = 1,
    HkTaskStateBlocked = 2,
    HkTaskStateSuspended = 3,
    HkTaskStateDeleted = 4,
    HkTaskStateInvalid = 5,
} HkTaskState;

typedef void (*hk_task_fn)(void* argument);

struct hk_task_host;

// The task record the caller owns (embedded first in the runtime's thread object). Its layout
// belongs to the kernel; callers only provide the memory.
struct hk_task_record {
    struct hk_task_host* host;
    uint32_t* stack_base;
    uint32_t stack_words;
    char name[HK_TASK_NAME_MAX];
    uint8_t priority;
    uint8_t base_priority;
    uint8_t state;
    uint8_t deleted;
    void* tls[HK_TLS_SLOTS];
    uint32_t notify_value[HK_NOTIFY_SLOTS];
    uint8_t notify_state[HK_NOTIFY_SLOTS];
    uint8_t reserved;
    uint32_t run_time;
    uint32_t task_number;
    uint32_t mutexes_held;
    hk_tick_t wake_tick;
};

// Creates a task from the caller's record and stack buffer; returns the record as its handle,
// or null when an argument is missing. Callable before and after the scheduler started.
hk_task_t hk_task_create_static(hk_task_fn entry, const char* name, uint32_t stack_words, void* argument,
                                uint8_t priority, uint32_t* stack_buffer, hk_task_record* record);
// Deletes a task (null: the calling task). A task deleting another task that is not running.
void hk_task_delete(hk_task_t task);
hk_task_t hk_task_current(void);  // null before the scheduler started and in interrupt context
hk_task_t hk_task_interrupted(void);  // the task the CPU was taken from (interrupt context)
hk_task_t hk_task_idle(void);
hk_task_t hk_task_timer_service(void);
void hk_task_suspend(hk_task_t task);  // null: the calling task
void hk_task_resume(hk_task_t task);
void hk_task_yield(void);
void hk_task_delay(hk_tick_t ticks);
HkTaskState hk_task_state(hk_task_t task);
uint8_t hk_task_priority(hk_task_t task);
void hk_task_set_priority(hk_task_t task, uint8_t priority);
const char* hk_task_name(hk_task_t task);
// Smallest free stack so far, in 4-byte words, measured on the task's host stack against the
// firmware-visible stack size.
uint32_t hk_task_stack_high_water(hk_task_t task);
uint32_t hk_task_count(void);

void hk_task_set_tls(hk_task_t task, uint32_t slot, void* value);
void* hk_task_get_tls(hk_task_t task, uint32_t slot);

// Task status, 36 bytes on the 32-bit build as the chip's kernel reports it.
typedef struct {
    hk_task_t handle;
    const char* name;
    uint32_t task_number;
    uint32_t state;  // HkTaskState
    uint32_t priority;
    uint32_t base_priority;
    uint32_t run_time;  // cycles
    uint32_t* stack_base;
    uint16_t stack_high_water;  // words
} HkTaskStatus;

// Fills up to `capacity` entries (in creation order) and the total run time (the cycle counter,
// low 32 bits). Returns the number of entries written.
uint32_t hk_task_get_system_state(HkTaskStatus* out, uint32_t capacity, uint32_t* total_run_time);

// Scheduler lock (nestable). While suspended no task switch happens; interrupts still run.
void hk_scheduler_suspend(void);
// Returns true when resuming caused a task switch.
bool hk_scheduler_resume(void);
// 0 not started, 1 running, 2 suspended.
typedef enum { HkSchedulerNotStarted = 0, HkSchedulerRunning = 1, HkSchedulerSuspended = 2 } HkSchedulerState;
HkSchedulerState hk_scheduler_state(void);

// ---------------------------------------------------------------------------------------------
// Task notifications (indexed slots; the value is a 32-bit word)

typedef enum {
    HkNotifyNoAction = 0,
    HkNotifySetBits = 1,
    HkNotifyIncrement = 2,
    HkNotifySetValueWithOverwrite = 3,
    HkNotifySetValueWithoutOverwrite = 4,
} HkNotifyAction;

// Also from interrupt context. `previous` (may be null) receives the value before the action.
// Returns false only for SetValueWithoutOverwrite on a slot that already holds a notification.
bool hk_task_notify(hk_task_t task, uint32_t slot, uint32_t value, HkNotifyAction action, uint32_t* previous);
// Waits on the calling task's slot. Returns true when a notification arrived (value in `value`).
bool hk_task_notify_wait(uint32_t slot, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                         hk_tick_t timeout);
// Clears a pending notification state; returns true if one was pending.
bool hk_task_notify_state_clear(hk_task_t task, uint32_t slot);
// Clears bits of the value; returns the value before.
uint32_t hk_task_notify_value_clear(hk_task_t task, uint32_t slot, uint32_t bits);

// ---------------------------------------------------------------------------------------------
// Queues, semaphores and mutexes (one object kind, as the chip's kernel has it)

typedef enum {
    HkQueueKindQueue = 0,
    HkQueueKindMutex = 1,
    HkQueueKindRecursiveMutex = 2,
    HkQueueKindBinarySemaphore = 3,
    HkQueueKindCountingSemaphore = 4,
} HkQueueKind;

struct hk_queue_host;
typedef struct {
    struct hk_queue_host* host;
    uint8_t* storage;
    uint32_t length;
    uint32_t item_size;
    uint32_t count;
    uint32_t head;
    hk_task_t holder;         // mutexes
    uint32_t recursion;       // recursive mutexes
    uint8_t kind;
    uint8_t reserved[3];
    uint32_t padding[10];     // the chip's static queue record is 80 bytes
} hk_queue_record;
typedef hk_queue_record* hk_queue_t;

// Storage: length * item_size bytes (null for semaphores and mutexes, whose item size is 0).
// Semaphores: `length` is the maximum count, `initial` the initial count.
hk_queue_t hk_queue_create_static(hk_queue_record* record, HkQueueKind kind, uint32_t length, uint32_t item_size,
                                  uint8_t* storage, uint32_t initial);
void hk_queue_delete(hk_queue_t queue);
// Queues: copy in at the back / out of the front. From interrupt context the timeout must be 0.
bool hk_queue_send(hk_queue_t queue, const void* item, hk_tick_t timeout);
bool hk_queue_receive(hk_queue_t queue, void* item, hk_tick_t timeout);
uint32_t hk_queue_messages_waiting(hk_queue_t queue);
uint32_t hk_queue_spaces_available(hk_queue_t queue);
bool hk_queue_reset(hk_queue_t queue);
// Semaphores (binary and counting) and normal mutexes: take and give.
bool hk_semaphore_take(hk_queue_t queue, hk_tick_t timeout);
bool hk_semaphore_give(hk_queue_t queue);
// Mutexes with priority inheritance; recursive variants count nested takes by the holder.
bool hk_mutex_take(hk_queue_t mutex, hk_tick_t timeout);
bool hk_mutex_give(hk_queue_t mutex);
bool hk_mutex_take_recursive(hk_queue_t mutex, hk_tick_t timeout);
bool hk_mutex_give_recursive(hk_queue_t mutex);
hk_task_t hk_mutex_holder(hk_queue_t mutex);

// ---------------------------------------------------------------------------------------------
// Event groups (24 usable bits)

struct hk_event_group_host;
typedef struct {
    struct hk_event_group_host* host;
    uint32_t bits;
    uint32_t padding[6];  // the chip's static event group record is 32 bytes
} hk_event_group_record;
typedef hk_event_group_record* hk_event_group_t;

#define HK_EVENT_BITS_MASK 0x00FFFFFFu

hk_event_group_t hk_event_group_create_static(hk_event_group_record* record);
void hk_event_group_delete(hk_event_group_t group);
// From a task: returns the bits after setting (before any waiter cleared them).
uint32_t hk_event_group_set_bits(hk_event_group_t group, uint32_t bits);
// From interrupt context: the set is deferred to the timer-service task. False when the
// timer-service command queue is full.
bool hk_event_group_set_bits_from_isr(hk_event_group_t group, uint32_t bits);
// Returns the bits before clearing.
uint32_t hk_event_group_clear_bits(hk_event_group_t group, uint32_t bits);
bool hk_event_group_clear_bits_from_isr(hk_event_group_t group, uint32_t bits);
uint32_t hk_event_group_get_bits(hk_event_group_t group);
// Waits for any or all of `bits`. Returns the group's bits when the wait ended (before clearing);
// the caller tests them against the condition to learn whether it was met.
uint32_t hk_event_group_wait_bits(hk_event_group_t group, uint32_t bits, bool clear_on_exit, bool wait_all,
                                  hk_tick_t timeout);

// ---------------------------------------------------------------------------------------------
// Stream buffers (one writer and one reader at a time)

struct hk_stream_host;
typedef struct {
    struct hk_stream_host* host;
    uint8_t* storage;      // size + 1 bytes
    uint32_t size;         // capacity in bytes
    uint32_t trigger;
    uint32_t head;
    uint32_t tail;
    uint32_t padding[3];   // the chip's static stream buffer record is 36 bytes
} hk_stream_record;
typedef hk_stream_record* hk_stream_t;

hk_stream_t hk_stream_create_static(hk_stream_record* record, uint32_t size, uint32_t trigger, uint8_t* storage);
void hk_stream_delete(hk_stream_t stream);
// Writes as much as fits (waiting up to `timeout` for room); from interrupt context no waiting.
// A blocked receiver wakes once at least the trigger level is present.
size_t hk_stream_send(hk_stream_t stream, const void* data, size_t length, hk_tick_t timeout);
// Reads up to `length` bytes; waits up to `timeout` for the trigger level (or any byte once
// the timeout ends).
size_t hk_stream_receive(hk_stream_t stream, void* data, size_t length, hk_tick_t timeout);
size_t hk_stream_bytes_available(hk_stream_t stream);
size_t hk_stream_spaces_available(hk_stream_t stream);
// Empties the buffer; false when a task is blocked on it.
bool hk_stream_reset(hk_stream_t stream);

// ---------------------------------------------------------------------------------------------
// Software timers (callbacks run in the timer-service task)

struct hk_timer_host;
typedef struct hk_timer_record hk_timer_record;
typedef hk_timer_record* hk_timer_t;
typedef void (*hk_timer_fn)(hk_timer_t timer);
struct hk_timer_record {
    struct hk_timer_host* host;
    const char* name;
    hk_timer_fn callback;
    void* id;
    void (*client_callback)(void);  // the callback as the firmware's interface gave it
    hk_tick_t period;
    hk_tick_t expiry;
    uint8_t auto_reload;
    uint8_t active;
    uint8_t reserved[2];
    uint32_t padding[3];  // the chip's static timer record is 44 bytes
};

hk_timer_t hk_timer_create_static(hk_timer_record* record, const char* name, hk_tick_t period, bool auto_reload,
                                  void* id, hk_timer_fn callback);
void* hk_timer_get_id(hk_timer_t timer);
bool hk_timer_is_active(hk_timer_t timer);
// Commands go through the timer-service queue, waiting up to `timeout` for room.
// change_period also starts the timer, with the new period counted from now.
bool hk_timer_start(hk_timer_t timer, hk_tick_t timeout);
bool hk_timer_stop(hk_timer_t timer, hk_tick_t timeout);
bool hk_timer_change_period(hk_timer_t timer, hk_tick_t period, hk_tick_t timeout);
bool hk_timer_delete(hk_timer_t timer, hk_tick_t timeout);
// Runs `fn(p1, p2)` in the timer-service task. From interrupt context the timeout must be 0.
typedef void (*hk_pended_fn)(void* p1, uint32_t p2);
bool hk_timer_pend_function_call(hk_pended_fn fn, void* p1, uint32_t p2, hk_tick_t timeout);
