// Software timers and deferred function calls, run by the timer-service task.
#include <string.h>

#include "sim/kernel/hk_internal.h"

// Runs software timers and deferred calls on one service task. API calls don't touch the schedule
// themselves: they queue a command stamped with the current tick, and the service applies commands
// in order and fires due timers from a map sorted by 64-bit expiry. Callbacks and deferred
// functions run with the kernel lock released. A timer's host pointer is non-null while the timer
// exists, and is checked both when a command is posted and when it is applied.
struct hk_timer_host {
    // Valid only while queued is true; it lets unschedule() erase exactly this entry even when
    // several timers share an expiry.
    std::multimap<uint64_t, hk_timer_t>::iterator position;
    bool queued = false;
};

namespace hk {
namespace {

void unschedule(hk_timer_t t) {
    if(t->host && t->host->queued) {
        K.active_timers.erase(t->host->position);
        t->host->queued = false;
    }
    t->active = 0;
}

void schedule(hk_timer_t t, uint64_t expiry) {
    // Removes the old entry first, so a timer is never in the map twice.
    unschedule(t);
    t->expiry = hk_tick_t(expiry);
    t->host->position = K.active_timers.emplace(expiry, t);
    t->host->queued = true;
    t->active = 1;
}

void apply(const TimerCommand& c) {
    hk_timer_t t = c.timer;
    switch(c.kind) {
    case TimerCommandKind::Start:
        // Counted from the tick of the request, not of its handling: issued at 100 with period 50
        // it expires at 150, even if the service gets to it at 120. The host is checked because a
        // Delete may have been queued ahead.
        if(t->host) schedule(t, c.issued + t->period);
        break;
    case TimerCommandKind::ChangePeriod:
        if(t->host) {
            t->period = c.value;
            schedule(t, c.issued + c.value);
        }
        break;
    case TimerCommandKind::Stop:
        if(t->host) unschedule(t);
        break;
    case TimerCommandKind::Delete:
        if(t->host) {
            unschedule(t);
            delete_companion(t->host);
            t->host = nullptr;
        }
        break;
    case TimerCommandKind::PendFunction: {
        hk_pended_fn fn = c.fn;
        // Deferred functions such as deferred_set() take the lock themselves.
        unlock();
        fn(c.p1, c.p2);
        lock();
        break;
    }
    }
}

// Fires the first timer if it is due. Returns true when one fired.
bool fire_due() {
    if(K.active_timers.empty() || K.active_timers.begin()->first > K.tick64) return false;
    hk_timer_t t = K.active_timers.begin()->second;
    uint64_t expiry = K.active_timers.begin()->first;
    unschedule(t);
    // Based on the planned expiry, so lateness doesn't add up: due at 150 with period 50 but fired
    // at 157, it is next due at 200. Rescheduling before the callback lets the callback's own
    // commands act on the new state.
    if(t->auto_reload) schedule(t, expiry + t->period);
    hk_timer_fn callback = t->callback;
    unlock();
    callback(t);
    lock();
    return true;
}

void require_timer(hk_timer_t t) { HK_REQUIRE(t != nullptr && t->host != nullptr); }

}  // namespace

// Must be called with the lock held. The deadline is computed once, so losing a freed slot to
// another sender doesn't lengthen the wait.
bool timer_post(const TimerCommand& command, hk_tick_t timeout) {
    if(caller_in_isr()) HK_REQUIRE(timeout == 0);
    uint64_t deadline = deadline_from(timeout);
    for(;;) {
        if(K.timer_commands.size() < K.app.timer_queue_length) {
            K.timer_commands.push_back(command);
            if(wake_first(&K.timer_service_wait)) maybe_preempt();
            return true;
        }
        // Before the kernel starts nothing drains the queue, so a full one fails at once.
        if(timeout == 0 || !K.started) return false;
        if(deadline != kNever && K.tick64 >= deadline) return false;
        require_can_block();
        block_current(&K.timer_cmd_senders, deadline);
    }
}

void timer_service_main(void*) {
    lock();
    for(;;) {
        preempt_point();
        while(!K.timer_commands.empty()) {
            // Copied out before the pop, because maybe_preempt() and apply() may let others change
            // the queue.
            TimerCommand c = K.timer_commands.front();
            K.timer_commands.pop_front();
            if(wake_first(&K.timer_cmd_senders)) maybe_preempt();
            apply(c);
        }
        // After each timer fired, the commands are looked at again, so a stop posted by one
        // callback takes effect before the next due timer fires.
        if(fire_due()) continue;
        uint64_t deadline = K.active_timers.empty() ? kNever : K.active_timers.begin()->first;
        block_current(&K.timer_service_wait, deadline);
    }
}

}  // namespace hk

using namespace hk;

hk_timer_t hk_timer_create_static(hk_timer_record* record, const char* name, hk_tick_t period, bool auto_reload,
                                  void* id, hk_timer_fn callback) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(record != nullptr && callback != nullptr && !caller_in_isr());
    memset(record, 0, sizeof(*record));
    record->host = new_companion<hk_timer_host>();
    // Only the pointer is kept, so the string must outlive the timer.
    record->name = name;
    record->callback = callback;
    record->id = id;
    record->period = period;
    record->auto_reload = auto_reload ? 1 : 0;
    unlock();
    return record;
}

void* hk_timer_get_id(hk_timer_t timer) {
    lock();
    void* r = timer ? timer->id : nullptr;
    unlock();
    return r;
}

bool hk_timer_is_active(hk_timer_t timer) {
    lock();
    bool r = timer && timer->host && timer->active;
    unlock();
    return r;
}

// True means queued, not yet carried out. The tick is taken before any wait for queue space.
static bool post(TimerCommandKind kind, hk_timer_t timer, hk_tick_t value, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_timer(timer);
    TimerCommand c{kind, timer, value, K.tick64, nullptr, nullptr, 0};
    bool r = timer_post(c, timeout);
    unlock();
    return r;
}

bool hk_timer_start(hk_timer_t timer, hk_tick_t timeout) { return post(TimerCommandKind::Start, timer, 0, timeout); }

bool hk_timer_stop(hk_timer_t timer, hk_tick_t timeout) { return post(TimerCommandKind::Stop, timer, 0, timeout); }

// This also starts a stopped timer, since the command always schedules it.
bool hk_timer_change_period(hk_timer_t timer, hk_tick_t period, hk_tick_t timeout) {
    HK_REQUIRE(period > 0);
    return post(TimerCommandKind::ChangePeriod, timer, period, timeout);
}

// The record must stay in place until the service has processed the command.
bool hk_timer_delete(hk_timer_t timer, hk_tick_t timeout) { return post(TimerCommandKind::Delete, timer, 0, timeout); }

// Whatever p1 points to must remain valid until the service task has run fn.
bool hk_timer_pend_function_call(hk_pended_fn fn, void* p1, uint32_t p2, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(fn != nullptr);
    TimerCommand c{TimerCommandKind::PendFunction, nullptr, 0, K.tick64, fn, p1, p2};
    bool r = timer_post(c, timeout);
    unlock();
    return r;
}
