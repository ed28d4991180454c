// Interrupts of the simulated CPU: lines, masking, dispatch in the interrupt context, the tick.
#include "sim/kernel/hk_internal.h"

namespace hk {

namespace {

// Keeps the state of the interrupt lines and decides when their handlers run. The interface
// functions change masks and lines in K under the kernel lock, and those that can make a handler
// deliverable then pass a preemption point or wake a waiting CPU. enter_isr loops through
// dispatch, highest_deliverable and run_handler until nothing more may run, then lets
// choose_after_isr decide whether another task gets the CPU. Handlers run with the lock released,
// so line state can change while they do. Processor faults bypass the lines and masks and call
// their handler at once.
Line& line_of(int irqn) {
    HK_REQUIRE(irqn >= HK_IRQ_MIN && irqn <= HK_IRQ_MAX);
    return K.lines[irqn - HK_IRQ_MIN];
}

void run_handler(int index) {
    Line& line = K.lines[index];
    // Cleared before the handler runs, so a request made while it runs marks the line again and
    // gives it another run.
    line.pending = false;
    K.pending_count.fetch_sub(1);
    K.isr_priorities.push_back(line.priority);
    K.isr_exceptions.push_back(uint32_t(index));  // exception number = irqn + 16 = index
    // Copied while the lock is held, because hk_irq_set_handler may replace both once it is
    // released. The release lets the handler call interface functions, which take the lock
    // themselves.
    hk_isr_fn handler = line.handler;
    void* context = line.context;
    if(handler) {
        unlock();
        handler(context);
        lock();
    }
    K.isr_priorities.pop_back();
    K.isr_exceptions.pop_back();
}

// After the interrupt handlers: the task that gets the CPU, or null when the interrupted flow
// of control goes on.
hk_task_t choose_after_isr(Context* interrupted) {
    if(interrupted->kind != CtxKind::Task || !K.started) return nullptr;
    hk_task_t current = interrupted->task;
    if(current != K.current || current->state != HkTaskStateRunning) return nullptr;
    bool slice = K.slice_due;
    K.slice_due = false;
    if(!task_can_be_switched()) {
        // slice_due is already cleared, so the end of the slice is remembered here until a switch
        // is allowed.
        if(slice) K.yield_pending = true;
        return nullptr;
    }
    // The running task is in no ready list and must be put back before pick_next. With current at
    // priority 3, a ready task at 5 sends it to the front of its list, keeping its turn; one at 3
    // with the slice over sends it to the back.
    int best = highest_ready_priority();
    if(best > int(current->priority)) {
        make_ready(current, true);
    } else if(slice && best == int(current->priority)) {
        make_ready(current, false);
    } else {
        return nullptr;
    }
    return pick_next();
}

}  // namespace

// Lower numbers are more urgent, and both limits are strict: with level 5 only priorities 0 to 4
// qualify, and with basepri 4 only 0 to 3. A basepri of 0 masks nothing. Among equal priorities
// the lowest index wins.
int highest_deliverable(int level) {
    if(K.primask || K.pending_count.load() == 0) return -1;
    int best = -1;
    int best_priority = level;
    for(int i = 0; i < kLineCount; i++) {
        const Line& line = K.lines[i];
        if(!line.pending || !line.enabled) continue;
        if(K.basepri != 0 && line.priority >= K.basepri) continue;
        if(int(line.priority) < best_priority) {
            best = i;
            best_priority = line.priority;
        }
    }
    return best;
}

void dispatch(int level) {
    for(;;) {
        // Looked up afresh each round, since the handler just run may have pended, enabled or
        // masked lines.
        int index = highest_deliverable(level);
        if(index < 0) return;
        run_handler(index);
    }
}

// Runs the deliverable interrupt handlers on the calling thread, which holds the CPU: the CPU
// is taken away from the task it was running, and given back (or to a more important task).
void enter_isr(Context* me) {
    advance(0);
    account_switch();  // the task's time up to now
    uint64_t entered = K.cycles;
    tls_isr_depth++;
    // One above the largest uint8_t priority, so no line is held back by its level, only by the
    // masks.
    dispatch(256);
    tls_isr_depth--;
    advance(0);
    K.isr_cycles += K.cycles - entered;
    K.last_switch = K.cycles;  // interrupt time belongs to no task
    hk_task_t next = choose_after_isr(me);
    if(next) {
        resume_task(next);
        // The interrupted flow of control stops here and goes on from this point once it is given
        // the CPU again.
        wait_for_cpu(me);
    }
}

void tick_locked() {
    if(!K.started) return;
    K.tick64++;
    // A handler that counts a tick nobody raised (called directly) moves the raised mark along.
    if(K.tick_raised < K.tick64) K.tick_raised = K.tick64;
    while(!K.delayed.empty() && K.delayed.begin()->first <= K.tick64) wake_task(K.delayed.begin()->second, false);
    // Only marks the slice as over when an equal is ready; choose_after_isr acts on it after the
    // handlers.
    if(K.current && !K.ready[K.current->priority].empty()) K.slice_due = true;
}

}  // namespace hk

using namespace hk;

void hk_irq_set_handler(int irqn, hk_isr_fn handler, void* context) {
    lock();
    Line& line = line_of(irqn);
    line.handler = handler;
    line.context = context;
    unlock();
}

void hk_irq_set_priority(int irqn, uint8_t priority) {
    lock();
    line_of(irqn).priority = priority;
    unlock();
}

uint8_t hk_irq_get_priority(int irqn) {
    lock();
    uint8_t r = line_of(irqn).priority;
    unlock();
    return r;
}

void hk_irq_enable(int irqn) {
    lock();
    line_of(irqn).enabled = true;
    // A line may have become pending while disabled, so a waiting CPU has to look again.
    kick_locked();
    preempt_point_if_cpu();
    unlock();
}

void hk_irq_disable(int irqn) {
    lock();
    line_of(irqn).enabled = false;
    unlock();
}

bool hk_irq_is_enabled(int irqn) {
    lock();
    bool r = line_of(irqn).enabled;
    unlock();
    return r;
}

void hk_irq_set_pending(int irqn) {
    lock();
    Line& line = line_of(irqn);
    // Requests on a line already pending merge into one, which keeps pending_count equal to the
    // number of pending lines.
    if(!line.pending) {
        line.pending = true;
        K.pending_count.fetch_add(1);
    }
    if(caller_holds_cpu())
        preempt_point();
    else
        kick_locked();
    unlock();
}

void hk_irq_clear_pending(int irqn) {
    lock();
    Line& line = line_of(irqn);
    if(line.pending) {
        line.pending = false;
        K.pending_count.fetch_sub(1);
    }
    unlock();
}

bool hk_irq_is_pending(int irqn) {
    lock();
    bool r = line_of(irqn).pending;
    unlock();
    return r;
}

// Thread-local: handlers run on the thread that holds the CPU.
bool hk_in_isr(void) { return caller_in_isr(); }

uint32_t hk_active_exception(void) {
    lock();
    uint32_t r = 0;
    // The depth belongs to the calling thread, so another thread gets 0 even while a handler runs
    // on the CPU's thread.
    if(tls_isr_depth > 0 && !K.isr_exceptions.empty()) r = K.isr_exceptions.back();
    unlock();
    return r;
}

uint64_t hk_isr_cycles(void) {
    lock();
    uint64_t r = K.isr_cycles;
    unlock();
    return r;
}

// Returns the former state for hk_irq_restore_all, so pairs can nest: the inner restore gets true
// and stays masked, the outer gets false and lets waiting interrupts in.
bool hk_irq_disable_all(void) {
    lock();
    bool previous = K.primask;
    K.primask = true;
    unlock();
    return previous;
}

void hk_irq_restore_all(bool previously_disabled) {
    lock();
    if(K.halted) {
        unlock();
        return;
    }
    K.primask = previously_disabled;
    if(!previously_disabled) preempt_point_if_cpu();
    unlock();
}

bool hk_irq_all_disabled(void) {
    if(caller_holds_cpu_unlocked()) return K.primask;
    lock();
    bool r = K.primask;
    unlock();
    return r;
}

uint8_t hk_irq_raise_mask(uint8_t threshold) {
    lock();
    uint8_t previous = K.basepri;
    // Only ever tightens the mask: from 80, a threshold of 40 takes effect, while 160 or 0 changes
    // nothing.
    if(threshold != 0 && (K.basepri == 0 || threshold < K.basepri)) K.basepri = threshold;
    unlock();
    return previous;
}

void hk_irq_restore_mask(uint8_t previous) {
    lock();
    // Set without comparison, so nested raises must be undone in reverse order.
    K.basepri = previous;
    preempt_point_if_cpu();
    unlock();
}

uint8_t hk_irq_mask(void) {
    if(caller_holds_cpu_unlocked()) return K.basepri;
    lock();
    uint8_t r = K.basepri;
    unlock();
    return r;
}

void hk_critical_enter(void) {
    lock();
    HK_REQUIRE(!caller_in_isr());
    if(K.critical_nesting == 0) K.basepri = HK_SYSCALL_MASK;
    K.critical_nesting++;
    unlock();
}

void hk_critical_exit(void) {
    lock();
    HK_REQUIRE(K.critical_nesting > 0);
    K.critical_nesting--;
    // Interrupts held off during the section get their chance at the outermost exit, not at inner
    // ones.
    if(K.critical_nesting == 0) {
        K.basepri = 0;
        preempt_point_if_cpu();
    }
    unlock();
}

uint32_t hk_critical_nesting(void) {
    if(caller_holds_cpu_unlocked()) return K.critical_nesting;
    lock();
    uint32_t r = K.critical_nesting;
    unlock();
    return r;
}

void hk_tick_handler(void) {
    lock();
    tick_locked();
    unlock();
}

void hk_set_fault_handler(uint32_t exception, hk_isr_fn handler, void* context) {
    lock();
    HK_REQUIRE(exception >= 2 && exception <= 6);
    K.fault_handlers[exception] = handler;
    K.fault_contexts[exception] = context;
    unlock();
}

void hk_raise_fault(uint32_t exception) {
    lock();
    HK_REQUIRE(exception >= 2 && exception <= 6);
    hk_isr_fn handler = K.fault_handlers[exception];
    void* context = K.fault_contexts[exception];
    if(!handler && exception != 3) {
        // Faults without a handler of their own escalate to a hard fault, as on the processor.
        exception = 3;
        handler = K.fault_handlers[3];
        context = K.fault_contexts[3];
    }
    // Pushed before the call so that hk_active_exception reports the fault, after escalation: a 6
    // without a handler shows as 3.
    K.isr_exceptions.push_back(exception);
    tls_isr_depth++;
    unlock();
    if(handler) handler(context);
    lock();
    tls_isr_depth--;
    K.isr_exceptions.pop_back();
    if(!handler) hk::fail("unhandled processor fault");
    unlock();
}
