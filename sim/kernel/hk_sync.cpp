// Event groups and stream buffers.
#include <string.h>

#include "sim/kernel/hk_internal.h"

// Implements event groups and byte streams over caller-supplied records, with each record's wait
// lists held in a companion object behind its host pointer. A non-null host marks a live object,
// so creation sets it and deletion clears it. State changes under the kernel lock: a task that
// can't proceed parks itself on a list through block_current(), and the call that changes the bits
// or bytes picks whom to wake. Interrupt code changes event bits indirectly, by handing deferred
// functions to the timer service.
struct hk_event_group_host {
    hk::WaitList waiters;
};

struct hk_stream_host {
    hk::WaitList senders;
    hk::WaitList receivers;
};

namespace hk {
namespace {

// With wanted == 0 the two modes differ: "all" is true at once, "any" is never true.
bool satisfied(uint32_t bits, uint32_t wanted, bool all) { return all ? (bits & wanted) == wanted : (bits & wanted) != 0; }

void require_group(hk_event_group_t g) { HK_REQUIRE(g != nullptr && g->host != nullptr); }

// Every waiter is tested against the same bits, and the bits to clear are gathered and dropped
// only after the loop, so one waiter's clear can't hide a bit from another. With bits 0x1 and 0x2
// being set, a task waiting for all of 0x3 with clear and one waiting for 0x2 both wake; the group
// ends at 0, while 0x3 is returned.
uint32_t set_bits_locked(hk_event_group_t g, uint32_t bits) {
    g->bits |= bits & HK_EVENT_BITS_MASK;
    uint32_t after = g->bits;
    uint32_t clear = 0;
    bool woke = false;
    // No heap-owning local may live across the task switch below: a task that is switched out
    // may be ended for good (power cycle) without returning.
    {
        // Iterates over a copy, because wake_task() takes the task off the group's own list.
        std::vector<hk_task_t> waiters = g->host->waiters.tasks;
        for(hk_task_t t : waiters) {
            TaskHost* h = host_of(t);
            if(!satisfied(g->bits, h->wait_bits, h->wait_all)) continue;
            // Saved per task, since the bits may be cleared below before the woken task gets to
            // run.
            h->wait_result = g->bits;
            if(h->wait_clear) clear |= h->wait_bits;
            wake_task(t, true);
            woke = true;
        }
    }
    g->bits &= ~clear;
    if(woke) maybe_preempt();
    return after;
}

void deferred_set(void* group, uint32_t bits) {
    lock();
    // The group may have been deleted between the interrupt's request and this call, so a missing
    // host is skipped quietly. The record itself must still be readable.
    if(static_cast<hk_event_group_t>(group)->host) set_bits_locked(static_cast<hk_event_group_t>(group), bits);
    unlock();
}

void deferred_clear(void* group, uint32_t bits) {
    lock();
    hk_event_group_t g = static_cast<hk_event_group_t>(group);
    if(g->host) g->bits &= ~bits;
    unlock();
}

void require_stream(hk_stream_t s) { HK_REQUIRE(s != nullptr && s->host != nullptr); }

// head is the next slot to write and tail the next to read; one of the size + 1 slots stays empty,
// so head == tail can only mean empty. With size 8, head 2 and tail 7 this gives (2 + 9 - 7) % 9 =
// 4 bytes.
size_t used(hk_stream_t s) {
    uint32_t capacity = s->size + 1;
    return (s->head + capacity - s->tail) % capacity;
}

size_t space(hk_stream_t s) { return s->size - used(s); }

// Does no bounds check: the caller must have limited n to space(), or unread bytes are
// overwritten.
void put(hk_stream_t s, const uint8_t* data, size_t n) {
    uint32_t capacity = s->size + 1;
    for(size_t i = 0; i < n; i++) {
        s->storage[s->head] = data[i];
        s->head = (s->head + 1) % capacity;
    }
}

void take(hk_stream_t s, uint8_t* data, size_t n) {
    uint32_t capacity = s->size + 1;
    for(size_t i = 0; i < n; i++) {
        data[i] = s->storage[s->tail];
        s->tail = (s->tail + 1) % capacity;
    }
}

}  // namespace
}  // namespace hk

using namespace hk;

// --- Event groups ------------------------------------------------------------------------------

hk_event_group_t hk_event_group_create_static(hk_event_group_record* record) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(record != nullptr && !caller_in_isr());
    memset(record, 0, sizeof(*record));
    record->host = new_companion<hk_event_group_host>();
    unlock();
    return record;
}

void hk_event_group_delete(hk_event_group_t group) {
    lock();
    preempt_point_if_cpu();
    require_group(group);
    // Waiters are released with the bits as they are (the wait then reports failure).
    while(!group->host->waiters.tasks.empty()) {
        hk_task_t t = group->host->waiters.tasks.front();
        host_of(t)->wait_result = group->bits;
        wake_task(t, false);
    }
    delete_companion(group->host);
    // Cleared before maybe_preempt(), so a released waiter that runs at once sees that the group
    // is gone and doesn't read its bits.
    group->host = nullptr;
    maybe_preempt();
    unlock();
}

uint32_t hk_event_group_set_bits(hk_event_group_t group, uint32_t bits) {
    lock();
    preempt_point_if_cpu();
    require_group(group);
    HK_REQUIRE(!caller_in_isr());
    uint32_t r = set_bits_locked(group, bits);
    unlock();
    return r;
}

// The result only tells whether the timer queue took the request. The bits change later, when the
// timer service runs deferred_set(); a full queue gives false.
bool hk_event_group_set_bits_from_isr(hk_event_group_t group, uint32_t bits) {
    return hk_timer_pend_function_call(deferred_set, group, bits, 0);
}

uint32_t hk_event_group_clear_bits(hk_event_group_t group, uint32_t bits) {
    lock();
    preempt_point_if_cpu();
    require_group(group);
    uint32_t before = group->bits;
    group->bits &= ~bits;
    unlock();
    return before;
}

bool hk_event_group_clear_bits_from_isr(hk_event_group_t group, uint32_t bits) {
    return hk_timer_pend_function_call(deferred_clear, group, bits, 0);
}

uint32_t hk_event_group_get_bits(hk_event_group_t group) {
    lock();
    require_group(group);
    uint32_t r = group->bits;
    unlock();
    return r;
}

// Returns the bits as they were before any clear. On a timeout the result is just the current
// bits, so the caller must test them against what it asked for.
uint32_t hk_event_group_wait_bits(hk_event_group_t group, uint32_t bits, bool clear_on_exit, bool wait_all,
                                  hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_group(group);
    HK_REQUIRE(!caller_in_isr());
    if(satisfied(group->bits, bits, wait_all)) {
        uint32_t r = group->bits;
        if(clear_on_exit) group->bits &= ~bits;
        unlock();
        return r;
    }
    if(timeout == 0) {
        uint32_t r = group->bits;
        unlock();
        return r;
    }
    require_can_block();
    hk_task_t me = K.current;
    TaskHost* h = host_of(me);
    // These fields must be filled in before blocking, as set_bits_locked() reads them to decide
    // whether to wake this task.
    h->wait_bits = bits;
    h->wait_all = wait_all;
    h->wait_clear = clear_on_exit;
    bool by_event = block_current(&group->host->waiters, deadline_from(timeout));
    // After an event the saved snapshot counts, as the live bits may already be cleared. After a
    // timeout the live bits are read, unless the group was deleted meanwhile; then the value saved
    // by hk_event_group_delete() is used.
    uint32_t r = by_event ? h->wait_result : (group->host ? group->bits : h->wait_result);
    unlock();
    return r;
}

// --- Stream buffers ----------------------------------------------------------------------------

hk_stream_t hk_stream_create_static(hk_stream_record* record, uint32_t size, uint32_t trigger, uint8_t* storage) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(record != nullptr && storage != nullptr && size > 0 && !caller_in_isr());
    memset(record, 0, sizeof(*record));
    record->host = new_companion<hk_stream_host>();
    record->storage = storage;
    record->size = size;
    // Kept within 1..size: with size 16, 0 becomes 1 and 40 becomes 16. A larger trigger could
    // never be reached, so a blocked receiver would never be woken by a send.
    record->trigger = trigger == 0 ? 1 : (trigger > size ? size : trigger);
    unlock();
    return record;
}

void hk_stream_delete(hk_stream_t stream) {
    lock();
    preempt_point_if_cpu();
    require_stream(stream);
    // Unlike event groups, a stream can't be deleted while tasks wait on it.
    HK_REQUIRE(stream->host->senders.tasks.empty() && stream->host->receivers.tasks.empty());
    delete_companion(stream->host);
    stream->host = nullptr;
    unlock();
}

size_t hk_stream_send(hk_stream_t stream, const void* data, size_t length, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_stream(stream);
    HK_REQUIRE(data != nullptr || length == 0);
    if(caller_in_isr()) timeout = 0;
    // A message longer than the whole buffer waits only until the buffer is empty, since more room
    // can never appear.
    size_t wanted = length < stream->size ? length : stream->size;
    uint64_t deadline = deadline_from(timeout);
    // The deadline is fixed once, so waking up and finding too little room doesn't extend the
    // timeout.
    while(space(stream) < wanted && timeout != 0 && (deadline == kNever || K.tick64 < deadline)) {
        require_can_block();
        block_current(&stream->host->senders, deadline);
    }
    // Writes what fits, even after a timeout: with size 8 and 5 bytes held, sending 6 waits for
    // room and, failing that, stores 3 and returns 3.
    size_t n = space(stream);
    if(n > length) n = length;
    put(stream, static_cast<const uint8_t*>(data), n);
    // Below the trigger a blocked receiver sleeps on. With trigger 4 and 3 bytes stored, it gets
    // them only at its deadline or after a further send.
    if(n > 0 && used(stream) >= stream->trigger) {
        if(wake_first(&stream->host->receivers)) maybe_preempt();
    }
    unlock();
    return n;
}

size_t hk_stream_receive(hk_stream_t stream, void* data, size_t length, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_stream(stream);
    if(caller_in_isr()) timeout = 0;
    uint64_t deadline = deadline_from(timeout);
    // Only an empty stream makes the caller wait; the trigger plays no part for a receiver that
    // finds bytes already there. The test is repeated after a wake because another task may have
    // taken them first.
    while(used(stream) == 0 && timeout != 0 && (deadline == kNever || K.tick64 < deadline)) {
        require_can_block();
        block_current(&stream->host->receivers, deadline);
    }
    size_t n = used(stream);
    if(n > length) n = length;
    take(stream, static_cast<uint8_t*>(data), n);
    if(n > 0) {
        if(wake_first(&stream->host->senders)) maybe_preempt();
    }
    unlock();
    return n;
}

size_t hk_stream_bytes_available(hk_stream_t stream) {
    lock();
    preempt_point_if_cpu();
    require_stream(stream);
    size_t r = used(stream);
    unlock();
    return r;
}

size_t hk_stream_spaces_available(hk_stream_t stream) {
    lock();
    preempt_point_if_cpu();
    require_stream(stream);
    size_t r = space(stream);
    unlock();
    return r;
}

bool hk_stream_reset(hk_stream_t stream) {
    lock();
    preempt_point_if_cpu();
    require_stream(stream);
    bool r = stream->host->senders.tasks.empty() && stream->host->receivers.tasks.empty();
    // Drops unread bytes. This is refused while any task waits, as the reset itself wakes nobody.
    if(r) stream->head = stream->tail = 0;
    unlock();
    return r;
}
