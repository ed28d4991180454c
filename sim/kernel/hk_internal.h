// Internals shared by the host kernel's modules. Not part of its interface.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <setjmp.h>

#include <atomic>
#include <deque>
#include <map>
#include <vector>

#include "sim/kernel/host_kernel.h"

namespace hk {

// A flow of control that can hold the simulated CPU: a task or main. Interrupt handlers run on
// the thread that holds the CPU, as on the processor (the CPU is taken away from the task).
enum class CtxKind { Task, Main };

struct Fiber;

struct Context {
    CtxKind kind = CtxKind::Task;
    Fiber* fiber = nullptr;  // with fiber carriers: the stack that carries this flow of control
    pthread_cond_t cv;  // main: the end of the simulation
    sem_t sem;          // posted when the context is given the CPU (or is ended)
    bool killed = false;
    bool has_exit_point = false;
    jmp_buf exit_point;
    hk_task_t task = nullptr;
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

struct WaitList {
    // Highest priority first, first come first served among equals.
    std::vector<hk_task_t> tasks;
};

}  // namespace hk

namespace hk {
struct Carrier;
}

struct hk_task_host {
    hk::Context ctx;
    // The host thread that carries the task. Threads outlive their tasks: a thread whose task has
    // ended serves the next task created (power cycles and test runs create the same tasks over
    // and over).
    hk::Carrier* carrier = nullptr;
    bool thread_created = false;
    // Set by the carrier once it no longer touches this record (its task has left the thread).
    std::atomic<bool> left{false};
    hk_task_fn entry = nullptr;
    void* argument = nullptr;
    // Blocking.
    hk::WaitList* waiting_on = nullptr;
    bool delayed = false;
    std::multimap<uint64_t, hk_task_t>::iterator delay_it;
    bool woken_by_event = false;
    uint32_t wait_bits = 0;    // event groups: the bits waited for
    bool wait_all = false;
    bool wait_clear = false;
    uint32_t wait_result = 0;  // event groups: the bits when the wait was satisfied
    // Stack measurement on the host stack: the task's stack pointer at its entry, and the lowest
    // stack pointer seen at a call into the kernel or the virtual chip. Only the firmware's own
    // frames count: the stand-ins' frames below that boundary are host code (on the chip the
    // kernel's own frames are a few words).
    uintptr_t entry_sp = 0;
    uintptr_t lowest_sp = 0;
};

namespace hk {

using TaskHost = ::hk_task_host;

struct Line {
    hk_isr_fn handler = nullptr;
    void* context = nullptr;
    uint8_t priority = 0;
    bool enabled = false;
    bool pending = false;
};

struct Alarm {
    uint32_t id;
    hk_alarm_fn fire;
    void* context;
};

struct PollSource {
    uint32_t id;
    int fd;
    short events;
    hk_poll_fn ready;
    void* context;
};

enum class TimerCommandKind { Start, Stop, ChangePeriod, Delete, PendFunction };

struct TimerCommand {
    TimerCommandKind kind;
    hk_timer_t timer;
    hk_tick_t value;    // period for ChangePeriod
    uint64_t issued;    // tick64 when the command was given
    hk_pended_fn fn;
    void* p1;
    uint32_t p2;
};

// What the firmware's kernel configuration supplies (FreeRTOS.h's hooks and configuration).
struct HkApplication {
    // Called when a kernel invariant breaks (misuse by the caller). Must not return.
    void (*assert_hook)(const char* expression, const char* file, unsigned long line);
    // Supplies the record and stack of the idle and timer-service tasks (from the firmware's
    // memory); leaves them null when the program has no such hook.
    void (*static_task_memory)(bool timer_task, hk_task_record** record, uint32_t** stack, uint32_t* stack_words);
    uint32_t timer_queue_length;  // software-timer command queue
    uint8_t timer_task_priority;  // priority of the timer-service task
};

// The configuration of the firmware linked into this program (hk_freertos.cpp).
HkApplication firmware_application();

constexpr int kLineCount = HK_IRQ_MAX - HK_IRQ_MIN + 1;
constexpr uint64_t kNever = ~uint64_t(0);

struct Kernel {
    bool initialised = false;
    bool started = false;
    bool stopping = false;
    bool halted = false;
    HkClock clock = HkClockVirtual;
    HkCarriers carriers = HkCarriersThreads;
    HkApplication app{};
    void (*halt_hook)(void) = nullptr;

    Context main_ctx;
    bool main_running = false;

    // The holder of the simulated CPU. Changed (under the lock) only by its holder, so the holder
    // may read the state that only the CPU changes without the lock; atomic for the others' looks.
    std::atomic<Context*> cpu{nullptr};
    hk_task_t current = nullptr;  // the running (or interrupted) task

    std::deque<hk_task_t> ready[HK_PRIORITY_COUNT];
    std::multimap<uint64_t, hk_task_t> delayed;
    std::vector<hk_task_t> tasks;  // live tasks in creation order
    std::vector<TaskHost*> zombies;
    uint32_t task_counter = 0;
    hk_task_t idle = nullptr;
    hk_task_t timer = nullptr;
    hk_task_record* own_records[2] = {nullptr, nullptr};
    uint32_t* own_stacks[2] = {nullptr, nullptr};

    uint32_t scheduler_suspended = 0;
    uint64_t switches = 0;  // task changes on the CPU
    bool yield_pending = false;
    bool slice_due = false;

    // Time.
    uint64_t cycles = 0;
    uint64_t tick_base = 0;    // cycles at scheduler start
    uint64_t tick64 = 0;
    uint64_t tick_raised = 0;  // the tick for which the tick interrupt was last raised
    uint64_t start_ns = 0;
    uint64_t slipped = 0;      // real time: cycles of host stalls left out of the simulated clock
    uint64_t last_switch = 0;  // cycles at the last change of CPU holder

    // Interrupts.
    Line lines[kLineCount];
    std::atomic<uint32_t> pending_count{0};
    bool primask = false;
    uint8_t basepri = 0;
    uint32_t critical_nesting = 0;
    std::vector<uint8_t> isr_priorities;  // priorities of the running handlers, innermost last
    std::vector<uint32_t> isr_exceptions;
    uint64_t isr_cycles = 0;
    hk_isr_fn fault_handlers[7] = {};
    void* fault_contexts[7] = {};

    // Stand-in event sources.
    std::multimap<uint64_t, Alarm> alarms;
    uint32_t alarm_ids = 0;
    std::vector<PollSource> polls;
    uint32_t poll_ids = 0;
    int wake_pipe[2] = {-1, -1};
    bool idle_waiting = false;  // the CPU waits in the poll for its sources, the lock released
    uint64_t idle_until = 0;    // ... until this cycle count (kNever: until it is woken)
    uint64_t idle_reach = 0;    // real time: an idle CPU's clock may run on to here (kNever: any time)
    bool kicked = false;        // a byte is in the wake pipe
    int external_holds = 0;

    // Host-side companions of the objects the firmware created, freed at shutdown (a power
    // cycle does not give the firmware a chance to delete them).
    std::map<void*, void (*)(void*)> companions;

    // Timer service.
    std::deque<TimerCommand> timer_commands;
    WaitList timer_cmd_senders;
    WaitList timer_service_wait;
    std::multimap<uint64_t, hk_timer_t> active_timers;
};

extern Kernel& K;
extern pthread_mutex_t kernel_mutex;
extern thread_local Context* tls_ctx;
// Interrupt handlers (and fault handlers) running on this thread, innermost last.
extern thread_local uint32_t tls_isr_depth;
// Set while a stand-in's alarm or poll callback runs: host code, not firmware, so its kernel
// calls are no preemption points even on the thread that serves the CPU.
extern thread_local bool tls_host_context;
// The flow of control this thread gave the CPU to, woken once the kernel lock is released.
extern thread_local Context* tls_pending_wake;

// Locking. Every interface function takes the kernel lock; firmware-facing ones also pass a
// preemption point.
void lock();
void unlock();

[[noreturn]] void fail(const char* expression, const char* file = nullptr, unsigned long line = 0);
#define HK_REQUIRE(condition)                                       \
    do {                                                            \
        if(!(condition)) ::hk::fail(#condition, __FILE__, __LINE__); \
    } while(0)

// With the lock held.
bool caller_holds_cpu();
// The same without the lock: the answer cannot change under the caller when it is true.
inline bool caller_holds_cpu_unlocked() {
    return tls_ctx != nullptr && !tls_host_context && K.cpu.load(std::memory_order_relaxed) == tls_ctx;
}
bool caller_in_isr();
void preempt_point();
void preempt_point_if_cpu();
[[noreturn]] void park_forever(Context* me);
void wait_for_cpu(Context* me);
void give_cpu(Context* next);
// Wakes a parked context at once (to end it, for example).
void wake_now(Context* context);
void account_switch();

uint64_t time_tick();
void advance(uint64_t cycles);
void service_time();
// Wakes the CPU if it waits for its sources (one byte in the wake pipe at most).
void kick_locked();
// A stand-in's alarm at `cycles` was added from outside the CPU: wakes a waiting CPU if the
// alarm comes before the end of its wait.
void kick_for_alarm_locked(uint64_t cycles);

bool task_can_be_switched();
hk_task_t pick_next();
// The highest priority with a ready task, or -1.
int highest_ready_priority();
void make_ready(hk_task_t task, bool front);
void resume_task(hk_task_t task);
void reschedule_blocking();
void maybe_preempt();
bool block_current(WaitList* list, uint64_t deadline);
// Takes a blocked task off its wait list and the delayed list.
void end_wait(hk_task_t task);
void wake_task(hk_task_t task, bool by_event);
hk_task_t wake_first(WaitList* list);
void wait_list_insert(WaitList* list, hk_task_t task);
void wait_list_remove(WaitList* list, hk_task_t task);
uint64_t deadline_from(hk_tick_t timeout);
void require_can_block();

int highest_deliverable(int level);
void enter_isr(Context* me);
void dispatch(int level);
void tick_locked();

void run_due_poll_sources(int64_t timeout_ns, uint64_t until);
void idle_wait();
void skip_idle_ticks();
uint64_t next_event_cycles();

void timer_service_main(void* argument);
bool timer_post(const TimerCommand& command, hk_tick_t timeout);

uint32_t stack_used_bytes(hk_task_t task);

template <typename T>
T* new_companion() {
    T* object = new T();
    K.companions.emplace(object, [](void* p) { delete static_cast<T*>(p); });
    return object;
}

template <typename T>
void delete_companion(T* object) {
    K.companions.erase(object);
    delete object;
}
void reap_zombies();
// Waits until the carrier of `host` has left it.
void wait_left(TaskHost* host);

// The host core that carries the simulated CPU: every task's thread, and main while it runs.
// Chosen once a process, among the cores the process was started with. Null when the process
// may not restrict its threads (then the threads run where the host puts them).
const cpu_set_t* cpu_core();
// The cores the process was started with (null as above).
const cpu_set_t* process_cores();

inline TaskHost* host_of(hk_task_t task) { return task->host; }

// --- Fibers (hk_fiber.cpp) -------------------------------------------------------------------
//
// With fiber carriers every flow of control of the simulation runs on the thread that called
// hk_run_main, each on a stack of its own; that thread's own stack is the host fiber, which
// waits in hk_run_main while the simulation runs. A context switch keeps the kernel lock
// released (as a thread's wait does), and moves the thread's kernel variables (tls_ctx and the
// others) with the flow of control.

inline bool fibers() { return K.carriers == HkCarriersFibers; }

// A fiber whose first switch-in calls entry(argument); entry never returns (it ends with
// fiber_exit). Null when no stack can be had.
Fiber* fiber_create(void (*entry)(void*), void* argument);
// Gives the fiber's stack back for later fibers; not for the running one.
void fiber_release(Fiber* fiber);
// The host thread's own stack (hk_run_main's caller); fiber_host_enter makes the calling thread
// the host fiber, before its first switch to a fiber.
void fiber_host_enter();
Fiber* host_fiber();
Fiber* current_fiber();
// Switches from the running fiber to `to`; returns when something switches back.
void fiber_switch(Fiber* to);
// Leaves the running fiber for good (its stack may then be released).
[[noreturn]] void fiber_exit(Fiber* to);
// The fiber to run when `me` waits (the holder of the CPU, or main when the simulation ends or
// the CPU has halted). With the lock held.
Fiber* fiber_target(Context* me);

// The port: switches stacks (saving the callee-saved registers on the old one), and prepares a
// new stack below `top` whose first switch-in calls entry(argument).
extern "C" void hk_port_switch(void** save_sp, void* load_sp);
void* port_fiber_stack(void* top, void (*entry)(void*), void* argument);

}  // namespace hk
