// Queues, and the semaphores and mutexes built on them.
#include <string.h>

#include "sim/kernel/hk_internal.h"

// Passes items, counts and ownership between flows of control through one kind of record. The
// interface functions take the kernel lock, check the record and the caller, and hand over to the
// helpers ending in _locked. These loop: they try the operation, block on one of the two wait
// lists here if it cannot be done, and try again when woken, because a wake-up hands over nothing
// by itself. Queues and semaphores are governed by count, mutexes by holder. The lists exist from
// hk_queue_create_static until hk_queue_delete.
struct hk_queue_host {
    hk::WaitList senders;    // waiting for room (queues) — unused for semaphores and mutexes
    hk::WaitList receivers;  // waiting for an item, a count or the mutex
};

namespace hk {
namespace {

// Before the scheduler starts, the main flow of control holds mutexes under this identity.
hk_task_record main_holder;

// Once the scheduler has started, a mutex still held under main's identity matches no task, so no
// task can give it.
hk_task_t holder_identity() { return K.started ? K.current : &main_holder; }

bool is_semaphore_like(hk_queue_t q) { return q->item_size == 0; }

void require_queue(hk_queue_t q) { HK_REQUIRE(q != nullptr && q->host != nullptr); }

void require_timeout_allowed(hk_tick_t timeout) {
    // A zero timeout never waits, so it is accepted even where blocking is not.
    if(timeout != 0) require_can_block();
}

void copy_in(hk_queue_t q, const void* item) {
    // The first free slot lies count places after the oldest item, wrapping at the end: length 4,
    // head 3 and count 2 give slot 1. The caller must have checked that there is room, or the
    // oldest item would be overwritten.
    uint32_t slot = (q->head + q->count) % q->length;
    if(q->item_size && item) memcpy(q->storage + size_t(slot) * q->item_size, item, q->item_size);
    q->count++;
}

void copy_out(hk_queue_t q, void* item) {
    // Semaphores have item_size 0 and pass a null item, so for them only the count changes.
    if(q->item_size && item) memcpy(item, q->storage + size_t(q->head) * q->item_size, q->item_size);
    q->head = (q->head + 1) % q->length;
    q->count--;
}

void after_wake(hk_task_t woken) {
    if(woken) maybe_preempt();
}

// Generic send: room → copy in and wake a receiver; otherwise wait for room.
bool send_locked(hk_queue_t q, const void* item, hk_tick_t timeout) {
    // Fixed once before the loop, so being woken in vain and waiting again does not lengthen the
    // timeout.
    uint64_t deadline = deadline_from(timeout);
    for(;;) {
        if(q->count < q->length) {
            copy_in(q, item);
            after_wake(wake_first(&q->host->receivers));
            return true;
        }
        if(timeout == 0) return false;
        if(deadline != kNever && K.tick64 >= deadline) return false;
        require_can_block();
        // A wait that ends without a wake-up fails only if the queue is still full; if room has
        // appeared meanwhile, the loop goes round and uses it.
        if(!block_current(&q->host->senders, deadline) && q->count >= q->length) return false;
    }
}

bool receive_locked(hk_queue_t q, void* item, hk_tick_t timeout) {
    uint64_t deadline = deadline_from(timeout);
    for(;;) {
        if(q->count > 0) {
            copy_out(q, item);
            // The slot just freed may let a blocked sender go on; it copies its own item in when
            // it runs.
            after_wake(wake_first(&q->host->senders));
            return true;
        }
        if(timeout == 0) return false;
        if(deadline != kNever && K.tick64 >= deadline) return false;
        require_can_block();
        if(!block_current(&q->host->receivers, deadline) && q->count == 0) return false;
    }
}

// Priority inheritance: a waiter lends its priority to the holder while it waits.
void inherit(hk_queue_t mutex) {
    hk_task_t holder = mutex->holder;
    hk_task_t waiter = K.current;
    // Nothing is lent before the scheduler starts, to a holder without a host record, or to one
    // that is already at least as important as the waiter.
    if(!K.started || !holder || !holder->host || holder->priority >= waiter->priority) return;
    bool queued = holder->state == HkTaskStateReady;
    // Ready lists are kept by priority, so a ready holder must leave its old list before the
    // number changes. With holder 2 and waiter 5 it is erased from ready[2] and queued last in
    // ready[5].
    if(queued) {
        auto& q = K.ready[holder->priority];
        for(auto it = q.begin(); it != q.end(); ++it) {
            if(*it == holder) {
                q.erase(it);
                break;
            }
        }
    }
    holder->priority = waiter->priority;
    if(queued) make_ready(holder, false);
}

void disinherit(hk_task_t holder) {
    // A lent priority is kept until the last mutex is given back: a task holding two still runs
    // raised after giving the first. No ready list is touched, because the caller is the running
    // task.
    if(holder->mutexes_held == 0 && holder->priority != holder->base_priority) holder->priority = holder->base_priority;
}

bool mutex_take_locked(hk_queue_t m, hk_tick_t timeout) {
    hk_task_t me = holder_identity();
    HK_REQUIRE(me != nullptr);
    uint64_t deadline = deadline_from(timeout);
    for(;;) {
        // holder decides whether the mutex is free; count follows it, 0 when taken and 1 when
        // free, for the functions that report counts.
        if(m->holder == nullptr) {
            m->holder = me;
            m->count = 0;
            me->mutexes_held++;
            return true;
        }
        if(timeout == 0) return false;
        if(deadline != kNever && K.tick64 >= deadline) return false;
        require_can_block();
        // Repeated on every round, since a different task may have become holder while this one
        // waited.
        inherit(m);
        if(!block_current(&m->host->receivers, deadline) && m->holder != nullptr) return false;
    }
}

bool mutex_give_locked(hk_queue_t m) {
    hk_task_t me = holder_identity();
    // Only the holder can give; anyone else gets false and the mutex is left as it was.
    if(m->holder == nullptr || m->holder != me) return false;
    m->holder = nullptr;
    m->count = 1;
    if(me->mutexes_held) me->mutexes_held--;
    disinherit(me);
    // The mutex is free at this point, not passed on: the woken waiter takes it in its own loop,
    // and waits again if another task was quicker.
    hk_task_t woken = wake_first(&m->host->receivers);
    // Lowering our own priority may also let a ready task run.
    (void)woken;
    maybe_preempt();
    return true;
}

}  // namespace
}  // namespace hk

using namespace hk;

hk_queue_t hk_queue_create_static(hk_queue_record* record, HkQueueKind kind, uint32_t length, uint32_t item_size,
                                  uint8_t* storage, uint32_t initial) {
    lock();
    preempt_point_if_cpu();
    HK_REQUIRE(record != nullptr && !caller_in_isr());
    // Zeroing leaves holder null, head 0 and item_size 0; the kinds that don't set item_size below
    // are recognised by that in is_semaphore_like.
    memset(record, 0, sizeof(*record));
    record->host = new_companion<hk_queue_host>();
    record->kind = uint8_t(kind);
    switch(kind) {
    case HkQueueKindQueue:
        HK_REQUIRE(length > 0 && item_size > 0 && storage != nullptr);
        record->length = length;
        record->item_size = item_size;
        record->storage = storage;
        break;
    case HkQueueKindMutex:
    case HkQueueKindRecursiveMutex:
        record->length = 1;
        // A mutex starts free, whatever initial says.
        record->count = 1;
        break;
    case HkQueueKindBinarySemaphore:
        record->length = 1;
        record->count = initial ? 1 : 0;
        break;
    case HkQueueKindCountingSemaphore:
        HK_REQUIRE(length > 0 && initial <= length);
        record->length = length;
        record->count = initial;
        break;
    }
    unlock();
    return record;
}

void hk_queue_delete(hk_queue_t queue) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    // Deleting with tasks still waiting is an error, as their wait lists go away with the host
    // part. The record and storage remain the caller's.
    HK_REQUIRE(queue->host->senders.tasks.empty() && queue->host->receivers.tasks.empty());
    delete_companion(queue->host);
    // Makes require_queue reject later use of the deleted queue.
    queue->host = nullptr;
    unlock();
}

bool hk_queue_send(hk_queue_t queue, const void* item, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    HK_REQUIRE(queue->kind == HkQueueKindQueue && item != nullptr);
    require_timeout_allowed(timeout);
    bool r = send_locked(queue, item, timeout);
    unlock();
    return r;
}

bool hk_queue_receive(hk_queue_t queue, void* item, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    HK_REQUIRE(queue->kind == HkQueueKindQueue);
    require_timeout_allowed(timeout);
    bool r = receive_locked(queue, item, timeout);
    unlock();
    return r;
}

uint32_t hk_queue_messages_waiting(hk_queue_t queue) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    uint32_t r = queue->count;
    unlock();
    return r;
}

uint32_t hk_queue_spaces_available(hk_queue_t queue) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    uint32_t r = queue->length - queue->count;
    unlock();
    return r;
}

bool hk_queue_reset(hk_queue_t queue) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    HK_REQUIRE(queue->kind == HkQueueKindQueue);
    // The items are dropped by forgetting them; the bytes in storage are not cleared.
    queue->count = 0;
    queue->head = 0;
    // Tasks waiting for room can go on; those waiting for an item keep waiting.
    hk_task_t woken = nullptr;
    while(!queue->host->senders.tasks.empty()) woken = wake_first(&queue->host->senders);
    if(woken) maybe_preempt();
    unlock();
    return true;
}

bool hk_semaphore_take(hk_queue_t queue, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    HK_REQUIRE(is_semaphore_like(queue));
    require_timeout_allowed(timeout);
    bool r;
    // A mutex needs its own path so that the holder is recorded and priority is lent.
    if(queue->kind == HkQueueKindMutex)
        r = mutex_take_locked(queue, timeout);
    else
        r = receive_locked(queue, nullptr, timeout);
    unlock();
    return r;
}

bool hk_semaphore_give(hk_queue_t queue) {
    lock();
    preempt_point_if_cpu();
    require_queue(queue);
    HK_REQUIRE(is_semaphore_like(queue));
    bool r;
    // For the other kinds a give at the full count returns false at once; otherwise there is room,
    // and send_locked with no item just adds one to the count.
    if(queue->kind == HkQueueKindMutex)
        r = mutex_give_locked(queue);
    else if(queue->count >= queue->length)
        r = false;
    else
        r = send_locked(queue, nullptr, 0);
    unlock();
    return r;
}

bool hk_mutex_take(hk_queue_t mutex, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_queue(mutex);
    HK_REQUIRE(mutex->kind == HkQueueKindMutex && !caller_in_isr());
    require_timeout_allowed(timeout);
    bool r = mutex_take_locked(mutex, timeout);
    unlock();
    return r;
}

bool hk_mutex_give(hk_queue_t mutex) {
    lock();
    preempt_point_if_cpu();
    require_queue(mutex);
    HK_REQUIRE(mutex->kind == HkQueueKindMutex && !caller_in_isr());
    bool r = mutex_give_locked(mutex);
    unlock();
    return r;
}

bool hk_mutex_take_recursive(hk_queue_t mutex, hk_tick_t timeout) {
    lock();
    preempt_point_if_cpu();
    require_queue(mutex);
    HK_REQUIRE(mutex->kind == HkQueueKindRecursiveMutex && !caller_in_isr());
    bool r;
    // The holder never waits for its own mutex, so the timeout is checked only on the other
    // branch.
    if(mutex->holder != nullptr && mutex->holder == holder_identity()) {
        mutex->recursion++;
        r = true;
    } else {
        require_timeout_allowed(timeout);
        r = mutex_take_locked(mutex, timeout);
        if(r) mutex->recursion = 1;
    }
    unlock();
    return r;
}

bool hk_mutex_give_recursive(hk_queue_t mutex) {
    lock();
    preempt_point_if_cpu();
    require_queue(mutex);
    HK_REQUIRE(mutex->kind == HkQueueKindRecursiveMutex && !caller_in_isr());
    bool r = false;
    if(mutex->holder != nullptr && mutex->holder == holder_identity()) {
        // After three takes recursion is 3; two gives bring it to 1 and return true, and the third
        // reaches 0 and really frees the mutex.
        mutex->recursion--;
        r = mutex->recursion > 0 ? true : mutex_give_locked(mutex);
    }
    unlock();
    return r;
}

hk_task_t hk_mutex_holder(hk_queue_t mutex) {
    lock();
    require_queue(mutex);
    // A snapshot that may be out of date once the lock is released; null means the mutex is free.
    hk_task_t r = mutex->holder;
    unlock();
    return r;
}
