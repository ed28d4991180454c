// The host kernel's core: the simulated CPU, its holders, context switches, time and idling.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

#include "sim/kernel/hk_fiber.h"
#include "sim/kernel/hk_internal.h"

namespace hk {

namespace {
Kernel kernel_instance;

// Simulated cycles that one kernel call or cycle-counter read costs in virtual time.
constexpr uint64_t kCallCycles = 64;

// Yields of a thread that gave the CPU away before it waits in its semaphore.
constexpr int kHandoffYields = 3;

// In real time an idle CPU spins instead of sleeping for the last 50 us before a deadline.
constexpr uint64_t kSpinCycles = HK_CPU_HZ / 20000;

// In real time, the longest gap the simulated clock takes from a stall of the host (2 ms).
constexpr uint64_t kStallCycles = HK_CPU_HZ / 500;

struct Placement {
    bool restricted = false;
    cpu_set_t process;
    cpu_set_t core;
};

// The cores the first caller of the kernel may run on (the process's affinity at start), and one
// of them for the CPU, picked from the process id so that test processes run side by side spread
// over the cores.
const Placement& placement() {
    static const Placement chosen = [] {
        Placement p;
        CPU_ZERO(&p.process);
        CPU_ZERO(&p.core);
        if(sched_getaffinity(0, sizeof(p.process), &p.process) != 0) return p;
        int count = CPU_COUNT(&p.process);
        if(count <= 0) return p;
        int pick = int(getpid() % count);
        for(int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if(!CPU_ISSET(cpu, &p.process)) continue;
            if(pick-- == 0) {
                CPU_SET(cpu, &p.core);
                break;
            }
        }
        p.restricted = true;
        return p;
    }();
    return chosen;
}


uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

Kernel& K = kernel_instance;
pthread_mutex_t kernel_mutex = PTHREAD_MUTEX_INITIALIZER;
thread_local Context* tls_ctx = nullptr;
thread_local uint32_t tls_isr_depth = 0;
thread_local bool tls_host_context = false;

Context::Context() {
    pthread_cond_init(&cv, nullptr);
    sem_init(&sem, 0, 0);
}
Context::~Context() {
    fiber_release(fiber);
    pthread_cond_destroy(&cv);
    sem_destroy(&sem);
}

void lock() {
    pthread_mutex_lock(&kernel_mutex);
    // Every call of the firmware into the kernel or the virtual chip passes here first.
    Context* me = tls_ctx;
    if(me && me->kind == CtxKind::Task && !tls_host_context && tls_isr_depth == 0 && me->task && me->task->host) {
        TaskHost* host = me->task->host;
        uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if(sp < host->lowest_sp) host->lowest_sp = sp;
    }
}
// The flow of control this thread gave the CPU to, woken once the kernel lock is released: woken
// before, it would at once wait again for the lock.
thread_local Context* tls_pending_wake = nullptr;

void unlock() {
    Context* wake = tls_pending_wake;
    tls_pending_wake = nullptr;
    pthread_mutex_unlock(&kernel_mutex);
    if(wake) sem_post(&wake->sem);
}

void wake_now(Context* context) { sem_post(&context->sem); }

void fail(const char* expression, const char* file, unsigned long line) {
    void (*hook)(const char*, const char*, unsigned long) = K.app.assert_hook;
    unlock();
    if(hook) hook(expression, file, line);
    fprintf(stderr, "host kernel: %s\n", expression);
    abort();
}

bool caller_holds_cpu() { return tls_ctx != nullptr && K.cpu == tls_ctx && !tls_host_context; }

bool caller_in_isr() { return tls_isr_depth > 0; }

void account_switch() {
    uint64_t delta = K.cycles - K.last_switch;
    K.last_switch = K.cycles;
    Context* holder = K.cpu;
    if(holder && holder->kind == CtxKind::Task && holder->task) holder->task->run_time += uint32_t(delta);
}

void give_cpu(Context* next) {
    account_switch();
    K.cpu = next;
    // A fiber runs when the one that gave the CPU away switches to it.
    if(fibers()) return;
    if(tls_pending_wake && tls_pending_wake != next) wake_now(tls_pending_wake);
    tls_pending_wake = next;
}

// Sleeps until the thread is woken; the kernel lock is released meanwhile and held again after.
// The flow of control that now holds the CPU runs on this same host core: yielding to it, and
// finding the CPU handed back when it returns soon, costs one system call where a wait in the
// semaphore would cost a wake-up and a wait. Past a few yields the thread waits in the semaphore.
static void sleep_unlocked(Context* me) {
    if(fibers()) {
        Fiber* to = fiber_target(me);
        unlock();
        fiber_switch(to);
        pthread_mutex_lock(&kernel_mutex);
        return;
    }
    unlock();
    bool woken = false;
    for(int i = 0; i < kHandoffYields && !woken; i++) {
        sched_yield();
        woken = sem_trywait(&me->sem) == 0;
    }
    while(!woken) woken = sem_wait(&me->sem) == 0;
    // Not lock(): the kernel's own frames do not count as the firmware's stack depth.
    pthread_mutex_lock(&kernel_mutex);
}

void wait_for_cpu(Context* me) {
    while(K.cpu != me || me->killed) {
        if(me->killed) {
            unlock();
            longjmp(me->exit_point, 1);
        }
        sleep_unlocked(me);
    }
}

void park_forever(Context* me) {
    // Main on a fiber is what the others park into: it waits for the end of the simulation.
    if(fibers() && me == &K.main_ctx) {
        while(!K.stopping && !me->killed) pthread_cond_wait(&me->cv, &kernel_mutex);
        unlock();
        longjmp(me->exit_point, 1);
    }
    for(;;) {
        if(me->killed && me->has_exit_point) {
            unlock();
            longjmp(me->exit_point, 1);
        }
        sleep_unlocked(me);
    }
}

uint64_t time_tick() {
    if(!K.started || K.cycles < K.tick_base) return K.tick64;
    return (K.cycles - K.tick_base) / HK_CYCLES_PER_TICK;
}

// Real time: the simulated clock follows the host's monotonic clock, except across a stall of
// the host (the process not scheduled on a loaded machine, stopped in a debugger). A running
// chip has no such gaps: a press of 100 ms would pass, edges and all, before the debouncing task
// looked once. So the clock moves at most kStallCycles past the point the CPU could have reached
// (where it was, or the deadline it waited for), and the rest is left out of it for good.
static void advance_to(uint64_t reachable) {
    uint64_t now = (monotonic_ns() - K.start_ns) * 9 / 50 - K.slipped;
    if(now <= K.cycles) return;
    uint64_t limit = reachable == kNever ? now : std::max(K.cycles, reachable) + kStallCycles;
    if(now > limit) {
        K.slipped += now - limit;
        now = limit;
    }
    K.cycles = now;
}

void advance(uint64_t cycles) {
    if(K.clock == HkClockVirtual) {
        K.cycles += cycles;
    } else {
        // An idle CPU could have waited until its deadline; a running one only runs on.
        advance_to(K.idle_reach);
    }
}

// Runs the stand-ins' alarms that are due and raises the tick interrupt once the simulated time
// has passed the next tick.
void service_time() {
    while(!K.alarms.empty() && K.alarms.begin()->first <= K.cycles) {
        Alarm alarm = K.alarms.begin()->second;
        K.alarms.erase(K.alarms.begin());
        unlock();
        tls_host_context = true;
        alarm.fire(alarm.context);
        tls_host_context = false;
        lock();
    }
    // One raise per tick: a tick that is raised and not yet counted (its handler may read the
    // cycle counter before it counts the tick) is not raised again.
    if(K.started && K.tick_raised == K.tick64 && K.cycles >= K.tick_base + (K.tick64 + 1) * HK_CYCLES_PER_TICK) {
        Line& systick = K.lines[HK_IRQ_SYSTICK - HK_IRQ_MIN];
        K.tick_raised = K.tick64 + 1;
        if(!systick.pending) {
            systick.pending = true;
            K.pending_count.fetch_add(1);
        }
        if(!K.polls.empty()) run_due_poll_sources(0, 0);
    }
}

void preempt_point() {
    Context* me = tls_ctx;
    if(!me || K.cpu != me || tls_host_context) return;
    if(K.stopping || K.halted) park_forever(me);
    advance(kCallCycles);
    service_time();
    if(caller_in_isr()) {
        if(!K.isr_priorities.empty()) dispatch(K.isr_priorities.back());
        return;
    }
    if(K.pending_count.load() && highest_deliverable(256) >= 0) enter_isr(me);
    if(K.yield_pending && K.started && me->kind == CtxKind::Task && task_can_be_switched()) {
        K.yield_pending = false;
        maybe_preempt();
    }
}

void preempt_point_if_cpu() {
    if(caller_holds_cpu()) preempt_point();
}

void kick_locked() {
    if(!K.idle_waiting || K.kicked || K.wake_pipe[1] < 0) return;
    char byte = 1;
    if(write(K.wake_pipe[1], &byte, 1) == 1) K.kicked = true;
}

void kick_for_alarm_locked(uint64_t cycles) {
    if(K.idle_waiting && cycles < K.idle_until) kick_locked();
}

const cpu_set_t* cpu_core() { return placement().restricted ? &placement().core : nullptr; }
const cpu_set_t* process_cores() { return placement().restricted ? &placement().process : nullptr; }

// --- Scheduling ------------------------------------------------------------------------------

bool task_can_be_switched() {
    return K.started && K.scheduler_suspended == 0 && K.critical_nesting == 0 && K.basepri == 0 && !K.primask;
}

hk_task_t pick_next() {
    for(int p = HK_PRIORITY_COUNT - 1; p >= 0; p--) {
        if(!K.ready[p].empty()) {
            hk_task_t t = K.ready[p].front();
            K.ready[p].pop_front();
            return t;
        }
    }
    return nullptr;
}

int highest_ready_priority() {
    for(int p = HK_PRIORITY_COUNT - 1; p >= 0; p--)
        if(!K.ready[p].empty()) return p;
    return -1;
}

void make_ready(hk_task_t task, bool front) {
    task->state = HkTaskStateReady;
    if(front)
        K.ready[task->priority].push_front(task);
    else
        K.ready[task->priority].push_back(task);
    // Made ready from outside the CPU (a host thread gave a semaphore): the waiting CPU runs it.
    kick_locked();
}

void resume_task(hk_task_t task) {
    if(task != K.current) K.switches++;
    task->state = HkTaskStateRunning;
    K.current = task;
    give_cpu(&task->host->ctx);
}

// The current task can no longer run (it blocked, suspended itself or was deleted).
void reschedule_blocking() {
    Context* me = tls_ctx;
    hk_task_t next = pick_next();
    HK_REQUIRE(next != nullptr);
    resume_task(next);
    wait_for_cpu(me);
}

void maybe_preempt() {
    if(!K.started || !K.current) return;
    int best = highest_ready_priority();
    if(best <= int(K.current->priority)) return;
    if(caller_in_isr()) return;  // the interrupt context switches when it returns
    if(!caller_holds_cpu() || tls_ctx->kind != CtxKind::Task || !task_can_be_switched()) {
        K.yield_pending = true;
        return;
    }
    Context* me = tls_ctx;
    make_ready(K.current, true);
    hk_task_t next = pick_next();
    resume_task(next);
    wait_for_cpu(me);
}

void wait_list_insert(WaitList* list, hk_task_t task) {
    auto it = list->tasks.begin();
    while(it != list->tasks.end() && (*it)->priority >= task->priority) ++it;
    list->tasks.insert(it, task);
}

void wait_list_remove(WaitList* list, hk_task_t task) {
    for(auto it = list->tasks.begin(); it != list->tasks.end(); ++it) {
        if(*it == task) {
            list->tasks.erase(it);
            return;
        }
    }
}

void require_can_block() {
    HK_REQUIRE(K.started);
    HK_REQUIRE(!caller_in_isr());
    HK_REQUIRE(caller_holds_cpu() && tls_ctx->kind == CtxKind::Task);
    HK_REQUIRE(K.scheduler_suspended == 0);
    HK_REQUIRE(K.critical_nesting == 0 && !K.primask);
}

uint64_t deadline_from(hk_tick_t timeout) {
    if(timeout == HK_WAIT_FOREVER) return kNever;
    return K.tick64 + timeout;
}

bool block_current(WaitList* list, uint64_t deadline) {
    require_can_block();
    hk_task_t task = K.current;
    TaskHost* host = host_of(task);
    host->woken_by_event = false;
    task->state = HkTaskStateBlocked;
    if(list) {
        wait_list_insert(list, task);
        host->waiting_on = list;
    }
    if(deadline != kNever) {
        host->delay_it = K.delayed.emplace(deadline, task);
        host->delayed = true;
        task->wake_tick = hk_tick_t(deadline);
    }
    reschedule_blocking();
    return host->woken_by_event;
}

void end_wait(hk_task_t task) {
    TaskHost* host = host_of(task);
    if(host->waiting_on) {
        wait_list_remove(host->waiting_on, task);
        host->waiting_on = nullptr;
    }
    if(host->delayed) {
        K.delayed.erase(host->delay_it);
        host->delayed = false;
    }
}

void wake_task(hk_task_t task, bool by_event) {
    end_wait(task);
    host_of(task)->woken_by_event = by_event;
    make_ready(task, false);
}

hk_task_t wake_first(WaitList* list) {
    if(list->tasks.empty()) return nullptr;
    hk_task_t task = list->tasks.front();
    wake_task(task, true);
    return task;
}

// --- Idle --------------------------------------------------------------------------------------

uint64_t next_event_cycles() {
    uint64_t next = kNever;
    if(!K.delayed.empty()) next = K.tick_base + K.delayed.begin()->first * HK_CYCLES_PER_TICK;
    if(!K.alarms.empty() && K.alarms.begin()->first < next) next = K.alarms.begin()->first;
    return next;
}

// Ticks in which nothing was due pass without running the tick handler for each of them.
void skip_idle_ticks() {
    if(!K.started) return;
    uint64_t limit = time_tick();
    if(!K.delayed.empty() && K.delayed.begin()->first < limit) limit = K.delayed.begin()->first;
    if(limit > K.tick64 + 1) {
        K.tick64 = limit - 1;
        if(K.tick_raised < K.tick64) K.tick_raised = K.tick64;
    }
}

// Waits for the sources (and a kick) at most `timeout_ns` (negative: without limit, 0: a look),
// `until` being the cycle count at which the wait ends (kNever: none).
void run_due_poll_sources(int64_t timeout_ns, uint64_t until) {
    std::vector<pollfd> fds;
    std::vector<PollSource> sources;
    fds.push_back({K.wake_pipe[0], POLLIN, 0});
    for(const PollSource& s : K.polls) {
        if(s.events == 0) continue;
        fds.push_back({s.fd, s.events, 0});
        sources.push_back(s);
    }
    if(timeout_ns != 0) {
        K.idle_waiting = true;
        K.idle_until = until;
        // A waiting CPU must wake on time: the host's default timer slack (50 us) would make
        // every deadline late by a twentieth of a tick.
        static thread_local bool slack_set = false;
        if(!slack_set) {
            prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
            slack_set = true;
        }
    }
    unlock();
    timespec limit{time_t(timeout_ns / 1000000000), long(timeout_ns % 1000000000)};
    int n = ppoll(fds.data(), fds.size(), timeout_ns < 0 ? nullptr : &limit, nullptr);
    // No more kicks from here on: the pipe is emptied under the lock that the kickers hold.
    pthread_mutex_lock(&kernel_mutex);
    K.idle_waiting = false;
    if(K.kicked) {
        char buffer[64];
        while(read(K.wake_pipe[0], buffer, sizeof(buffer)) > 0) {
        }
        K.kicked = false;
    }
    pthread_mutex_unlock(&kernel_mutex);
    bool any = false;
    for(size_t i = 1; i < fds.size(); i++) any = any || fds[i].revents != 0;
    if(n > 0 && any) {
        tls_host_context = true;
        for(size_t i = 1; i < fds.size(); i++) {
            if(fds[i].revents) sources[i - 1].ready(fds[i].fd, fds[i].revents, sources[i - 1].context);
        }
        tls_host_context = false;
    }
    lock();
}

bool something_to_do();

// Real time: waits with the lock released between looks until `until` or until something can
// run, an interrupt is pending or an earlier alarm was set (by the stand-ins' host threads).
void spin_until(uint64_t until) {
    for(;;) {
        pthread_mutex_unlock(&kernel_mutex);
        for(int i = 0; i < 16; i++) {
#if defined(__i386__) || defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        pthread_mutex_lock(&kernel_mutex);
        advance(0);
        if(K.cycles >= until || something_to_do() || next_event_cycles() < until) return;
    }
}

bool something_to_do() {
    if(K.stopping || K.halted) return true;
    if(K.pending_count.load() && highest_deliverable(256) >= 0) return true;
    for(uint32_t p = 0; p < HK_PRIORITY_COUNT; p++)
        if(!K.ready[p].empty()) return true;
    return false;
}

// The CPU has nothing to run: look at the outside world, then let time pass.
void idle_wait() {
    if(!K.polls.empty()) run_due_poll_sources(0, 0);
    if(something_to_do()) return;
    uint64_t next = next_event_cycles();
    if(K.clock == HkClockVirtual && K.external_holds == 0 && next != kNever) {
        if(next > K.cycles) K.cycles = next;
        skip_idle_ticks();
        return;
    }
    // In real time the wait ends at the next deadline to the microsecond: a peripheral's alarm
    // (a UART block that completes in 910 us, say) must not wait for the next millisecond, and
    // the host wakes a sleeping thread tens of microseconds late. So the CPU sleeps until shortly
    // before the deadline and spins the rest.
    int64_t timeout_ns = -1;
    if(K.clock == HkClockReal && next != kNever) {
        advance(0);
        uint64_t wait_cycles = next > K.cycles ? next - K.cycles : 0;
        if(wait_cycles <= kSpinCycles && K.polls.empty()) {
            K.idle_reach = next;
            spin_until(next);
            K.idle_reach = 0;
            skip_idle_ticks();
            return;
        }
        timeout_ns = int64_t((wait_cycles > kSpinCycles ? wait_cycles - kSpinCycles : 0) * 50 / 9);
        if(timeout_ns == 0) timeout_ns = 1;
    }
    // Until the clock has been moved on after the wait, the time up to its end was the CPU's own
    // (a host thread may read the clock between the wait's end and that move).
    K.idle_reach = next;
    if(timeout_ns != 0) run_due_poll_sources(timeout_ns, timeout_ns < 0 ? kNever : next);
    advance(0);
    K.idle_reach = 0;
    skip_idle_ticks();
}

void reap_zombies() {
    for(auto it = K.zombies.begin(); it != K.zombies.end();) {
        TaskHost* host = *it;
        if(host->thread_created && !host->left.load()) {
            ++it;
            continue;
        }
        delete host;
        it = K.zombies.erase(it);
    }
}

void idle_main(void*) {
    lock();
    for(;;) {
        preempt_point();
        if(!K.zombies.empty()) reap_zombies();
        if(highest_ready_priority() >= 0) {
            // Something else can run: a higher priority, or another task of priority 0.
            Context* me = tls_ctx;
            make_ready(K.current, false);
            resume_task(pick_next());
            wait_for_cpu(me);
            continue;
        }
        idle_wait();
    }
}

}  // namespace hk

using namespace hk;

// --- Life cycle --------------------------------------------------------------------------------

void hk_init(const HkConfig* config) {
    lock();
    HK_REQUIRE(!K.initialised);
    K.initialised = true;
    K.started = false;
    K.stopping = false;
    K.halted = false;
    K.clock = config ? config->clock : HkClockVirtual;
    K.carriers = config ? config->carriers : HkCarriersThreads;
    K.app = firmware_application();
    K.main_ctx.kind = CtxKind::Main;
    K.main_ctx.killed = false;
    K.main_ctx.has_exit_point = false;
    // A wake-up left over from the stop of an earlier run.
    while(sem_trywait(&K.main_ctx.sem) == 0) {
    }
    K.cpu = nullptr;
    K.current = nullptr;
    K.cycles = 0;
    K.tick_base = 0;
    K.tick64 = 0;
    K.tick_raised = 0;
    K.start_ns = monotonic_ns();
    K.slipped = 0;
    K.last_switch = 0;
    for(Line& line : K.lines) line = Line{};
    Line& systick = K.lines[HK_IRQ_SYSTICK - HK_IRQ_MIN];
    systick.handler = [](void*) { hk_tick_handler(); };
    systick.priority = 15;
    systick.enabled = true;
    K.pending_count = 0;
    K.primask = false;
    K.basepri = 0;
    K.critical_nesting = 0;
    K.isr_priorities.clear();
    K.isr_exceptions.clear();
    K.isr_cycles = 0;
    for(int i = 0; i < 7; i++) {
        K.fault_handlers[i] = nullptr;
        K.fault_contexts[i] = nullptr;
    }
    K.scheduler_suspended = 0;
    K.yield_pending = false;
    K.slice_due = false;
    K.task_counter = 0;
    K.idle = K.timer = nullptr;
    K.alarms.clear();
    K.polls.clear();
    K.external_holds = 0;
    K.timer_commands.clear();
    K.active_timers.clear();
    K.halt_hook = nullptr;
    if(K.wake_pipe[0] < 0) {
        int r = pipe2(K.wake_pipe, O_NONBLOCK | O_CLOEXEC);
        HK_REQUIRE(r == 0);
    }
    unlock();
}

bool hk_is_initialised(void) {
    lock();
    bool r = K.initialised;
    unlock();
    return r;
}

bool hk_scheduler_started(void) {
    if(caller_holds_cpu_unlocked()) return K.started;
    lock();
    bool r = K.started;
    unlock();
    return r;
}

namespace {

struct MainStart {
    void (*entry)(void*);
    void* context;
};

// Main's fiber: what hk_run_main does on the calling thread with threads carrying the tasks.
void main_fiber(void* argument) {
    MainStart* start = static_cast<MainStart*>(argument);
    lock();
    tls_ctx = &K.main_ctx;
    if(setjmp(K.main_ctx.exit_point) == 0) {
        K.main_ctx.has_exit_point = true;
        unlock();
        start->entry(start->context);
        lock();
    } else {
        lock();
    }
    if(K.cpu == &K.main_ctx) K.cpu = nullptr;
    K.main_ctx.has_exit_point = false;
    K.main_running = false;
    tls_ctx = nullptr;
    unlock();
    fiber_exit(host_fiber());
}

void run_main_on_fiber(void (*entry)(void* context), void* context) {
    MainStart start{entry, context};
    fiber_host_enter();
    K.main_running = true;
    K.cpu = &K.main_ctx;
    K.main_ctx.fiber = fiber_create(main_fiber, &start);
    HK_REQUIRE(K.main_ctx.fiber != nullptr);
    unlock();
    // The host fiber waits here while the simulation runs: main's fiber comes back when it ends.
    fiber_switch(K.main_ctx.fiber);
    lock();
    fiber_release(K.main_ctx.fiber);
    K.main_ctx.fiber = nullptr;
    unlock();
}

}  // namespace

void hk_run_main(void (*entry)(void* context), void* context) {
    lock();
    HK_REQUIRE(K.initialised && !K.main_running && K.cpu == nullptr);
    if(fibers()) {
        run_main_on_fiber(entry, context);
        return;
    }
    K.main_running = true;
    tls_ctx = &K.main_ctx;
    K.cpu = &K.main_ctx;
    // Main holds the CPU until the scheduler starts: on the CPU's core, like the tasks.
    cpu_set_t before;
    bool pinned = cpu_core() && pthread_getaffinity_np(pthread_self(), sizeof(before), &before) == 0 &&
                  pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), cpu_core()) == 0;
    if(setjmp(K.main_ctx.exit_point) == 0) {
        K.main_ctx.has_exit_point = true;
        unlock();
        entry(context);
        lock();
    } else {
        lock();
    }
    if(K.cpu == &K.main_ctx) K.cpu = nullptr;
    K.main_ctx.has_exit_point = false;
    K.main_running = false;
    tls_ctx = nullptr;
    unlock();
    if(pinned) pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
}

void hk_host_thread_release_core(void) {
    if(const cpu_set_t* cores = process_cores()) pthread_setaffinity_np(pthread_self(), sizeof(*cores), cores);
}

static void create_service_task(bool timer_task, hk_task_fn entry, const char* name, uint8_t priority) {
    hk_task_record* record = nullptr;
    uint32_t* stack = nullptr;
    uint32_t words = 512;
    if(K.app.static_task_memory) {
        void (*supply)(bool, hk_task_record**, uint32_t**, uint32_t*) = K.app.static_task_memory;
        unlock();
        supply(timer_task, &record, &stack, &words);
        lock();
    }
    if(!record || !stack) {
        record = new hk_task_record();
        stack = new uint32_t[words]();
        K.own_records[timer_task] = record;
        K.own_stacks[timer_task] = stack;
    }
    unlock();
    hk_task_t task = hk_task_create_static(entry, name, words, nullptr, priority, stack, record);
    lock();
    if(timer_task)
        K.timer = task;
    else
        K.idle = task;
}

void hk_start(void) {
    lock();
    HK_REQUIRE(K.initialised && !K.started && K.cpu == &K.main_ctx && tls_ctx == &K.main_ctx);
    preempt_point();
    create_service_task(false, idle_main, "IDLE", 0);
    create_service_task(true, timer_service_main, "Tmr Svc", K.app.timer_task_priority);
    K.started = true;
    K.tick_base = K.cycles;
    K.tick64 = 0;
    K.tick_raised = 0;
    resume_task(pick_next());
    if(fibers()) {
        // Main gets the thread back when the CPU has nothing for it to switch to: the end of
        // the simulation, or a halt (then it waits for the end).
        while(!K.stopping && !K.main_ctx.killed) {
            Context* holder = K.cpu;
            if(!K.halted && holder && holder != &K.main_ctx && holder->fiber) {
                unlock();
                fiber_switch(holder->fiber);
                pthread_mutex_lock(&kernel_mutex);
                continue;
            }
            pthread_cond_wait(&K.main_ctx.cv, &kernel_mutex);
        }
        unlock();
        longjmp(K.main_ctx.exit_point, 1);
    }
    if(tls_pending_wake) {
        wake_now(tls_pending_wake);
        tls_pending_wake = nullptr;
    }
    while(!K.stopping && !K.main_ctx.killed) pthread_cond_wait(&K.main_ctx.cv, &kernel_mutex);
    unlock();
    longjmp(K.main_ctx.exit_point, 1);
}

bool hk_stop_requested(void) {
    lock();
    bool r = K.stopping;
    unlock();
    return r;
}

void hk_stop(void) {
    lock();
    K.stopping = true;
    pthread_cond_signal(&K.main_ctx.cv);
    kick_locked();
    // Before the scheduler starts, the main flow of control runs the firmware's start-up (or is
    // about to: hk_run_main may not have begun yet), and nothing else would ever end it: it
    // leaves through its exit point at its next kernel call (at once, when it is parked there
    // already), so that hk_run_main returns.
    if(!K.started && tls_ctx != &K.main_ctx) {
        K.main_ctx.killed = true;
        wake_now(&K.main_ctx);
    }
    Context* me = tls_ctx;
    if(me && K.cpu == me) {
        if(me == &K.main_ctx) {
            unlock();
            longjmp(K.main_ctx.exit_point, 1);
        }
        park_forever(me);
    }
    unlock();
}

void hk_shutdown(void) {
    lock();
    HK_REQUIRE(K.initialised && !K.main_running);
    K.stopping = true;
    std::vector<TaskHost*> hosts;
    for(hk_task_t t : K.tasks) hosts.push_back(t->host);
    for(TaskHost* h : K.zombies) hosts.push_back(h);
    for(TaskHost* h : hosts) {
        h->ctx.killed = true;
        // A fiber that is not running has nothing to leave: its stack is simply given back.
        if(fibers())
            h->left = true;
        else
            wake_now(&h->ctx);
    }
    kick_locked();
    unlock();
    for(TaskHost* h : hosts)
        if(h->thread_created) wait_left(h);
    lock();
    for(hk_task_t t : K.tasks) {
        t->host = nullptr;
        t->state = HkTaskStateDeleted;
    }
    for(TaskHost* h : hosts) delete h;
    K.tasks.clear();
    K.zombies.clear();
    for(auto& q : K.ready) q.clear();
    K.delayed.clear();
    K.alarms.clear();
    K.polls.clear();
    K.timer_commands.clear();
    K.timer_cmd_senders.tasks.clear();
    K.timer_service_wait.tasks.clear();
    K.active_timers.clear();
    for(auto& [object, destroy] : K.companions) destroy(object);
    K.companions.clear();
    for(int i = 0; i < 2; i++) {
        delete K.own_records[i];
        delete[] K.own_stacks[i];
        K.own_records[i] = nullptr;
        K.own_stacks[i] = nullptr;
    }
    K.cpu = nullptr;
    K.current = nullptr;
    K.started = false;
    K.initialised = false;
    unlock();
}

void hk_halt(void) {
    lock();
    K.halted = true;
    K.primask = true;
    void (*hook)(void) = K.halt_hook;
    Context* me = tls_ctx;
    unlock();
    if(hook) hook();
    lock();
    if(me) park_forever(me);
    // A host thread that is not part of the simulation has nothing to park on.
    for(;;) pthread_cond_wait(&K.main_ctx.cv, &kernel_mutex);
}

bool hk_is_halted(void) {
    lock();
    bool r = K.halted;
    unlock();
    return r;
}

void hk_set_halt_hook(void (*hook)(void)) {
    lock();
    K.halt_hook = hook;
    unlock();
}

// --- Time --------------------------------------------------------------------------------------

uint64_t hk_cycles(void) {
    lock();
    if(caller_holds_cpu())
        preempt_point();
    else if(K.clock == HkClockReal)
        advance(0);
    uint64_t r = K.cycles;
    unlock();
    return r;
}

void hk_preempt(void) {
    lock();
    preempt_point_if_cpu();
    unlock();
}

hk_tick_t hk_tick_count(void) {
    lock();
    if(caller_holds_cpu() && !caller_in_isr()) preempt_point();
    hk_tick_t r = hk_tick_t(K.tick64);
    unlock();
    return r;
}

HkClock hk_clock(void) { return K.clock; }

uint32_t hk_alarm_at(uint64_t cycles, hk_alarm_fn fire, void* context) {
    lock();
    uint32_t id = ++K.alarm_ids;
    if(id == 0) id = ++K.alarm_ids;
    K.alarms.emplace(cycles, Alarm{id, fire, context});
    kick_for_alarm_locked(cycles);
    unlock();
    return id;
}

void hk_alarm_cancel(uint32_t alarm_id) {
    lock();
    for(auto it = K.alarms.begin(); it != K.alarms.end(); ++it) {
        if(it->second.id == alarm_id) {
            K.alarms.erase(it);
            break;
        }
    }
    unlock();
}

uint32_t hk_poll_add(int fd, short events, hk_poll_fn ready, void* context) {
    lock();
    uint32_t id = ++K.poll_ids;
    K.polls.push_back(PollSource{id, fd, events, ready, context});
    kick_locked();
    unlock();
    return id;
}

void hk_poll_set_events(uint32_t source_id, short events) {
    lock();
    for(PollSource& s : K.polls)
        if(s.id == source_id) s.events = events;
    kick_locked();
    unlock();
}

void hk_poll_remove(uint32_t source_id) {
    lock();
    for(auto it = K.polls.begin(); it != K.polls.end(); ++it) {
        if(it->id == source_id) {
            K.polls.erase(it);
            break;
        }
    }
    unlock();
}

void hk_external_hold(void) {
    lock();
    K.external_holds++;
    unlock();
}

void hk_external_release(void) {
    lock();
    if(K.external_holds > 0) K.external_holds--;
    kick_locked();
    unlock();
}

void hk_kick(void) {
    lock();
    kick_locked();
    unlock();
}
