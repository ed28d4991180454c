// Tasks: creation, deletion, states, priorities, delays, notifications, statistics.
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "sim/kernel/hk_fiber.h"
#include "sim/kernel/hk_internal.h"

namespace hk {

// A host thread that carries tasks, one after the other.
struct Carrier {
    pthread_t thread{};
    sem_t assigned;             // posted when a task is given to it
    TaskHost* host = nullptr;   // the task it carries
};

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Host stack of a carrier thread, independent of the stack_words a task declares. Sanitizers
// enlarge stack frames, hence 4 MiB instead of 1 MiB.
constexpr size_t kHostStackBytes = 4u << 20;
#else
constexpr size_t kHostStackBytes = 1u << 20;
#endif

// State of one notification slot. NotifyNotWaiting must stay 0, because hk_task_create_static()
// sets up the slots by zeroing the record.
enum : uint8_t { NotifyNotWaiting = 0, NotifyWaiting = 1, NotifyReceived = 2 };

// Kept out of line so that marker sits in a frame of its own just above the task's frames. Its
// address is the base from which stack_used_bytes() measures.
__attribute__((noinline)) void run_task(TaskHost* host) {
    volatile char marker = 0;
    host->entry_sp = reinterpret_cast<uintptr_t>(&marker);
    host->lowest_sp = host->entry_sp;
    host->entry(host->argument);
}

// Runs one task on the calling thread until the task is ended (deleted, or the kernel shut down).
void carry(TaskHost* host) {
    // A carrier thread is reused, so the thread-local state left by its previous task has to be
    // replaced first.
    tls_ctx = &host->ctx;
    tls_isr_depth = 0;
    tls_host_context = false;
    tls_pending_wake = nullptr;
    // Named after its task, so that a debugger lists the tasks by name.
    if(!fibers())
        pthread_setname_np(pthread_self(), host->ctx.task && host->ctx.task->name[0] ? host->ctx.task->name : "task");
    lock();
    // A jump to exit_point makes setjmp() return nonzero, which skips the task body and lets
    // carry() return. That is how a task is ended from deep inside its own calls; destructors of
    // the frames jumped over do not run.
    if(setjmp(host->ctx.exit_point) == 0) {
        host->ctx.has_exit_point = true;
        // The host thread may start long before the task is scheduled; it stops here until the
        // task is given the CPU.
        wait_for_cpu(&host->ctx);
        unlock();
        run_task(host);
        lock();
        fail("a task function returned");
    }
    tls_ctx = nullptr;
}

// A task's fiber: carries the task until it is ended, then leaves for the holder of the CPU.
void fiber_task(void* argument) {
    TaskHost* host = static_cast<TaskHost*>(argument);
    carry(host);
    lock();
    // Chosen while the host still exists, as fiber_target() needs its context. Nothing after the
    // store to left may touch host.
    Fiber* to = fiber_target(&host->ctx);
    unlock();
    host->left = true;  // from here on the record may be gone
    fiber_exit(to);
}

// Free carriers kept for later tasks; beyond this many a carrier whose task ended exits.
constexpr size_t kFreeCarriersKept = 64;

// Guards free_carriers, and makes setting left and notifying one step for wait_left().
std::mutex carriers_mutex;
std::condition_variable carriers_left;  // a carrier has left its task
std::vector<Carrier*> free_carriers;

void* carrier_main(void* argument) {
    Carrier* self = static_cast<Carrier*>(argument);
    for(;;) {
        // sem_wait() can fail when a signal interrupts it, so it is retried until a task was
        // really assigned.
        while(sem_wait(&self->assigned) != 0) {
        }
        TaskHost* host = self->host;
        carry(host);
        pthread_setname_np(pthread_self(), "hk free");
        std::lock_guard<std::mutex> guard(carriers_mutex);
        self->host = nullptr;
        host->left = true;  // from here on the record may be gone
        carriers_left.notify_all();
        // With 64 carriers already free this one leaves the loop, which releases the mutex, and
        // then destroys itself.
        if(free_carriers.size() >= kFreeCarriersKept) break;
        // From here start_carrier() may assign a new task before this thread is back at
        // sem_wait(); the semaphore keeps the post, so it isn't lost.
        free_carriers.push_back(self);
    }
    sem_destroy(&self->assigned);
    delete self;
    return nullptr;
}

// Gives the task a carrier: a free one, or a new thread on the CPU's host core.
bool start_carrier(TaskHost* host) {
    Carrier* carrier = nullptr;
    {
        std::lock_guard<std::mutex> guard(carriers_mutex);
        if(!free_carriers.empty()) {
            carrier = free_carriers.back();
            free_carriers.pop_back();
        }
    }
    if(!carrier) {
        carrier = new Carrier();
        sem_init(&carrier->assigned, 0, 0);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kHostStackBytes);
        // Nobody joins a carrier. Its departure from a task is tracked by host->left instead.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if(const cpu_set_t* core = cpu_core()) pthread_attr_setaffinity_np(&attr, sizeof(*core), core);
        sigset_t all, previous;
        sigfillset(&all);
        // A new thread inherits the creator's signal mask, so blocking everything around
        // pthread_create() makes the carrier start with signals blocked. The creator's own mask is
        // restored right after.
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        int r = pthread_create(&carrier->thread, &attr, carrier_main, carrier);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_attr_destroy(&attr);
        if(r != 0) {
            sem_destroy(&carrier->assigned);
            delete carrier;
            return false;
        }
    }
    // Must be set before the post, as carrier_main() reads it as soon as it wakes.
    carrier->host = host;
    host->carrier = carrier;
    sem_post(&carrier->assigned);
    return true;
}

// Finds the queue through the task's current priority, so it must run before that priority is
// changed. A task that isn't queued is left alone.
void remove_from_ready(hk_task_t task) {
    auto& q = K.ready[task->priority];
    auto it = std::find(q.begin(), q.end(), task);
    if(it != q.end()) q.erase(it);
}

// Takes a task out of every list it is in (ready, delayed, waiting).
void detach(hk_task_t task) {
    remove_from_ready(task);
    end_wait(task);
    host_of(task)->woken_by_event = false;
}

// Null stands for the current task. A deleted task fails the check, since deletion clears its
// host.
hk_task_t task_or_current(hk_task_t task) {
    hk_task_t t = task ? task : K.current;
    HK_REQUIRE(t != nullptr && t->host != nullptr);
    return t;
}

}  // namespace

// Sleeps until carrier_main() marks the host as left. The condition is checked under the mutex, so
// a carrier that left earlier isn't waited for.
void wait_left(TaskHost* host) {
    std::unique_lock<std::mutex> guard(carriers_mutex);
    carriers_left.wait(guard, [host] { return host->left.load(); });
}

// The stack grows downwards, so the depth is entry minus lowest address. A task that has not run
// yet has no entry_sp and counts as 0.
uint32_t stack_used_bytes(hk_task_t task) {
    TaskHost* host = host_of(task);
    if(!host || host->entry_sp == 0) return 0;
    return uint32_t(host->entry_sp - host->lowest_sp);
}

// A word is 4 bytes: 256 words with 300 bytes used leave (1024 - 300) / 4 = 181. Use beyond the
// declared size gives 0 instead of wrapping round.
uint32_t stack_free_words(hk_task_t task) {
    uint32_t size = task->stack_words * 4;
    uint32_t used = stack_used_bytes(task);
    return used >= size ? 0 : (size - used) / 4;
}

}  // namespace hk

using namespace hk;

// Missing pointers or a zero stack size return null, while a bad priority or a call from an
// interrupt fails the requirement. The record and stack buffer stay the caller's; only the
// TaskHost is allocated here.
hk_task_t hk_task_create_static(hk_task_fn entry, const char* name, uint32_t stack_words, void* argument,
                                uint8_t priority, uint32_t* stack_buffer, hk_task_record* record) {
    lock();
    preempt_point_if_cpu();
    if(!entry || !record || !stack_buffer || stack_words == 0) {
        unlock();
        return nullptr;
    }
    HK_REQUIRE(priority < HK_PRIORITY_COUNT);
    HK_REQUIRE(!caller_in_isr());
    if(!K.zombies.empty()) reap_zombies();
    memset(record, 0, sizeof(*record));
    TaskHost* host = new TaskHost();
    host->ctx.kind = CtxKind::Task;
    host->ctx.task = record;
    host->entry = entry;
    host->argument = argument;
    record->host = host;
    record->stack_base = stack_buffer;
    record->stack_words = stack_words;
    // A longer name is cut short; the zeroed record supplies the terminator.
    if(name) strncpy(record->name, name, HK_TASK_NAME_MAX - 1);
    record->priority = priority;
    record->base_priority = priority;
    record->task_number = ++K.task_counter;
    K.tasks.push_back(record);

    if(fibers()) {
        host->ctx.fiber = fiber_create(fiber_task, host);
        HK_REQUIRE(host->ctx.fiber != nullptr);
    } else {
        HK_REQUIRE(start_carrier(host));
    }
    host->thread_created = true;

    make_ready(record, false);
    // Once the kernel runs, a new task of higher priority may run before this function returns.
    if(K.started && !caller_in_isr()) maybe_preempt();
    unlock();
    return record;
}

void hk_task_delete(hk_task_t task) {
    lock();
    preempt_point_if_cpu();
    hk_task_t t = task_or_current(task);
    // True only when the task's own context makes the call, not merely when K.current happens to
    // be the task.
    bool self = (t == K.current) && caller_holds_cpu() && tls_ctx == &t->host->ctx;
    HK_REQUIRE(self || t->state != HkTaskStateRunning);
    TaskHost* host = host_of(t);
    detach(t);
    K.tasks.erase(std::find(K.tasks.begin(), K.tasks.end(), t));
    t->state = HkTaskStateDeleted;
    t->deleted = 1;
    // A null host is the mark of a deleted task that the other calls test for.
    t->host = nullptr;
    host->ctx.killed = true;
    // The host can't be freed yet: its context may still be in use by the thread or fiber that has
    // to leave it.
    K.zombies.push_back(host);
    if(self) {
        host->ctx.task = nullptr;
        reschedule_blocking();  // never comes back: the killed context leaves its thread
    }
    // A fiber that is not running never runs again; a thread is woken to leave.
    if(fibers())
        host->left = true;
    else
        wake_now(&host->ctx);
    unlock();
}

// Null in an interrupt and before the kernel starts. hk_task_interrupted() differs in returning
// the current task from an interrupt too.
hk_task_t hk_task_current(void) {
    lock();
    hk_task_t r = caller_in_isr() ? nullptr : K.current;
    if(!K.started) r = nullptr;
    unlock();
    return r;
}

hk_task_t hk_task_interrupted(void) {
    lock();
    hk_task_t r = K.started ? K.current : nullptr;
    unlock();
    return r;
}

hk_task_t hk_task_idle(void) { return K.idle; }
hk_task_t hk_task_timer_service(void) { return K.timer; }

void hk_task_suspend(hk_task_t task) {
    lock();
    preempt_point_if_cpu();
    hk_task_t t = task_or_current(task);
    bool self = (t == K.current) && K.started && caller_holds_cpu() && !caller_in_isr();
    // This also ends any wait the task was in; resuming makes it ready and does not restore that
    // wait.
    detach(t);
    t->state = HkTaskStateSuspended;
    if(self) {
        require_can_block();
        reschedule_blocking();
    }
    unlock();
}

void hk_task_resume(hk_task_t task) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(task && task->host);
    // Suspends don't nest: one resume undoes any number of them, and resuming a task in another
    // state does nothing.
    if(task->state == HkTaskStateSuspended) {
        make_ready(task, false);
        maybe_preempt();
    }
    unlock();
}

void hk_task_yield(void) {
    lock();
    preempt_point();
    if(K.started && caller_holds_cpu() && tls_ctx->kind == CtxKind::Task && !caller_in_isr()) {
        if(!task_can_be_switched()) {
            // While switching is held off the request is only remembered.
            K.yield_pending = true;
        } else {
            // Equal priority is enough, so tasks of the same priority take turns; with only lower
            // ones ready the caller carries on.
            if(highest_ready_priority() >= int(K.current->priority)) {
                Context* me = tls_ctx;
                // Queued before pick_next() so that the caller stays among the candidates for the
                // CPU.
                make_ready(K.current, false);
                resume_task(pick_next());
                wait_for_cpu(me);
            }
        }
    }
    unlock();
}

void hk_task_delay(hk_tick_t ticks) {
    if(ticks == 0) {
        hk_task_yield();
        return;
    }
    lock();
    preempt_point();
    require_can_block();
    // The 64-bit sum is used directly rather than deadline_from(), so no tick count means "wait
    // for ever" here.
    block_current(nullptr, K.tick64 + ticks);
    unlock();
}

HkTaskState hk_task_state(hk_task_t task) {
    lock();
    HkTaskState r = HkTaskStateInvalid;
    if(task) r = task->host ? HkTaskState(task->state) : HkTaskStateDeleted;
    unlock();
    return r;
}

uint8_t hk_task_priority(hk_task_t task) {
    lock();
    uint8_t r = task_or_current(task)->priority;
    unlock();
    return r;
}

// The base priority always changes, but a task holding mutexes keeps a higher effective one. With
// base 3 raised to 6, setting 4 changes only the base, whereas setting 8 changes both.
void hk_task_set_priority(hk_task_t task, uint8_t priority) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(priority < HK_PRIORITY_COUNT);
    hk_task_t t = task_or_current(task);
    t->base_priority = priority;
    if(t->mutexes_held == 0 || priority > t->priority) {
        bool queued = t->state == HkTaskStateReady;
        // Taken out under the old priority and queued again under the new one, since each priority
        // has its own queue.
        if(queued) remove_from_ready(t);
        t->priority = priority;
        if(queued) make_ready(t, false);
    }
    maybe_preempt();
    unlock();
}

const char* hk_task_name(hk_task_t task) {
    lock();
    hk_task_t t = task ? task : K.current;
    const char* r = t ? t->name : nullptr;
    unlock();
    return r;
}

uint32_t hk_task_stack_high_water(hk_task_t task) {
    lock();
    hk_task_t t = task ? task : K.current;
    uint32_t r = (t && t->host) ? stack_free_words(t) : 0;
    unlock();
    return r;
}

uint32_t hk_task_count(void) {
    lock();
    uint32_t r = uint32_t(K.tasks.size());
    unlock();
    return r;
}

void hk_task_set_tls(hk_task_t task, uint32_t slot, void* value) {
    lock();
    HK_REQUIRE(slot < HK_TLS_SLOTS);
    task_or_current(task)->tls[slot] = value;
    unlock();
}

void* hk_task_get_tls(hk_task_t task, uint32_t slot) {
    lock();
    HK_REQUIRE(slot < HK_TLS_SLOTS);
    hk_task_t t = task ? task : K.current;
    void* r = t ? t->tls[slot] : nullptr;
    unlock();
    return r;
}

uint32_t hk_task_get_system_state(HkTaskStatus* out, uint32_t capacity, uint32_t* total_run_time) {
    lock();
    preempt_point_if_cpu();
    if(caller_holds_cpu()) account_switch();
    uint32_t n = 0;
    for(hk_task_t t : K.tasks) {
        // Extra tasks are silently left out when the array is too small; the return value is the
        // number of entries filled.
        if(n >= capacity) break;
        HkTaskStatus& s = out[n++];
        s.handle = t;
        s.name = t->name;
        s.task_number = t->task_number;
        s.state = t->state;
        s.priority = t->priority;
        s.base_priority = t->base_priority;
        s.run_time = t->run_time;
        s.stack_base = t->stack_base;
        uint32_t words = stack_free_words(t);
        // The status field has 16 bits, so larger values are capped: 70000 is reported as 65535,
        // not as a wrapped 4464.
        s.stack_high_water = uint16_t(words > 0xFFFF ? 0xFFFF : words);
    }
    if(total_run_time) *total_run_time = uint32_t(K.cycles);
    unlock();
    return n;
}

void hk_scheduler_suspend(void) {
    lock();
    HK_REQUIRE(!caller_in_isr());
    preempt_point_if_cpu();
    // Suspends nest, so each one needs its own hk_scheduler_resume().
    if(K.started) K.scheduler_suspended++;
    unlock();
}

bool hk_scheduler_resume(void) {
    lock();
    bool switched = false;
    if(K.started) {
        HK_REQUIRE(K.scheduler_suspended > 0);
        K.scheduler_suspended--;
        if(K.scheduler_suspended == 0 && caller_holds_cpu()) {
            // Comparing the switch counter across maybe_preempt() tells whether this call let
            // another task run. The later preempt_point() isn't counted in the result.
            uint64_t before = K.switches;
            K.yield_pending = false;
            if(task_can_be_switched()) maybe_preempt();
            switched = before != K.switches;
            preempt_point();
        }
    }
    unlock();
    return switched;
}

HkSchedulerState hk_scheduler_state(void) {
    // A caller that holds the CPU reads the state without taking the lock; any other caller locks
    // first.
    bool holder = caller_holds_cpu_unlocked();
    if(!holder) lock();
    HkSchedulerState r = !K.started ? HkSchedulerNotStarted
                                    : (K.scheduler_suspended ? HkSchedulerSuspended : HkSchedulerRunning);
    if(!holder) unlock();
    return r;
}

// --- Notifications -----------------------------------------------------------------------------

bool hk_task_notify(hk_task_t task, uint32_t slot, uint32_t value, HkNotifyAction action, uint32_t* previous) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(task && task->host && slot < HK_NOTIFY_SLOTS);
    // Read before the action, so the caller gets the old value even if the update is refused.
    if(previous) *previous = task->notify_value[slot];
    uint8_t old_state = task->notify_state[slot];
    bool result = true;
    switch(action) {
    case HkNotifyNoAction:
        break;
    case HkNotifySetBits:
        task->notify_value[slot] |= value;
        break;
    case HkNotifyIncrement:
        task->notify_value[slot]++;
        break;
    case HkNotifySetValueWithOverwrite:
        task->notify_value[slot] = value;
        break;
    case HkNotifySetValueWithoutOverwrite:
        // An unread notification is kept: the value stays, the call returns false, and the slot
        // remains received.
        if(old_state == NotifyReceived)
            result = false;
        else
            task->notify_value[slot] = value;
        break;
    }
    task->notify_state[slot] = NotifyReceived;
    // Wakes the task only if it waits on this slot. hk_task_notify_wait() blocks on no list, so a
    // non-null waiting_on means the task is blocked on something else and must not be disturbed.
    if(old_state == NotifyWaiting && task->state == HkTaskStateBlocked && task->host->waiting_on == nullptr) {
        wake_task(task, true);
        maybe_preempt();
    }
    unlock();
    return result;
}

bool hk_task_notify_wait(uint32_t slot, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                         hk_tick_t timeout) {
    lock();
    preempt_point();
    HK_REQUIRE(slot < HK_NOTIFY_SLOTS && !caller_in_isr() && K.started);
    hk_task_t t = K.current;
    HK_REQUIRE(t && caller_holds_cpu() && tls_ctx == &t->host->ctx);
    // A notification already pending is taken at once, and clear_on_entry is then not applied.
    if(t->notify_state[slot] != NotifyReceived) {
        t->notify_value[slot] &= ~clear_on_entry;
        t->notify_state[slot] = NotifyWaiting;
        if(timeout != 0) block_current(nullptr, deadline_from(timeout));
    }
    if(value) *value = t->notify_value[slot];
    // Judged by the slot's state, not by why the wait ended, so a notification that arrives while
    // the task is being timed out still counts.
    bool received = t->notify_state[slot] == NotifyReceived;
    // Happens after the value is copied out: with value 0x5 and clear_on_exit 0x1 the caller gets
    // 0x5 and the slot keeps 0x4.
    if(received) t->notify_value[slot] &= ~clear_on_exit;
    t->notify_state[slot] = NotifyNotWaiting;
    unlock();
    return received;
}

bool hk_task_notify_state_clear(hk_task_t task, uint32_t slot) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(slot < HK_NOTIFY_SLOTS);
    hk_task_t t = task_or_current(task);
    bool was = t->notify_state[slot] == NotifyReceived;
    if(was) t->notify_state[slot] = NotifyNotWaiting;
    unlock();
    return was;
}

// Leaves the slot's state alone, so a pending notification stays pending. Passing bits 0 just
// reads the value.
uint32_t hk_task_notify_value_clear(hk_task_t task, uint32_t slot, uint32_t bits) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(slot < HK_NOTIFY_SLOTS);
    hk_task_t t = task_or_current(task);
    uint32_t before = t->notify_value[slot];
    t->notify_value[slot] &= ~bits;
    unlock();
    return before;
}
