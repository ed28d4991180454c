/*
 * Builds a two-way byte channel from two crossed stream buffers: the buffer one end sends into is
 * the one the other end receives from. Both ends point to one shared block, whose semaphores hold
 * a count of 1 until either end is freed. Blocking transfers wait on a buffer in short slices and
 * look at that count when a slice moved nothing. For event loops, the same buffers and semaphores
 * are subscribed to, and small trampolines pass the events on to the end's typed callbacks. An
 * attached end has to be detached before it is freed.
 */
#include "containers/pipe.h"

#include <stdlib.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_stream_buffer.h"
#include "vesk/core/vesk_thread.h"

typedef struct {
    // Taken when an end is freed: while its count is 1 the pipe is open. Alice's end watches
    // instance_count, Bob's end bobs_instance_count, so that each end's loop has a semaphore of
    // its own to subscribe to.
    VeskSemaphore* instance_count;
    VeskSemaphore* bobs_instance_count;
    VeskMutex* state_transition;  // serialises the freeing of the two ends
    int sides_alive;
} PipeShared;

// One end's view of the pipe. The buffers and the shared block are used by both ends, so only the
// end freed last releases them.
struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    VeskStreamBuffer* sending;    // the other end's receive buffer
    VeskStreamBuffer* receiving;  // this end's receive buffer
    // Set by attach and cleared by detach; the callback setters require it, and pipe_free refuses
    // an end that still has it.
    VeskEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    // The longest single wait inside pipe_send and pipe_receive, and so roughly how late a blocked
    // call notices a break.
    uint32_t state_check_period;
};

static PipeSide* pipe_side_alloc(PipeRole role, PipeShared* shared, VeskStreamBuffer* sending,
                                 VeskStreamBuffer* receiving) {
    PipeSide* pipe = (PipeSide*)malloc(sizeof(PipeSide));
    pipe->role = role;
    pipe->shared = shared;
    pipe->sending = sending;
    pipe->receiving = receiving;
    pipe->state_check_period = PIPE_STATE_CHECK_PERIOD_MS;
    return pipe;
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings, PipeSideReceiveSettings bob_settings) {
    PipeShared* shared = (PipeShared*)malloc(sizeof(PipeShared));
    // Maximum and initial count are both 1, so the pipe starts open and a single acquire is enough
    // to mark it broken.
    shared->instance_count = vesk_semaphore_alloc(1, 1);
    shared->bobs_instance_count = vesk_semaphore_alloc(1, 1);
    shared->state_transition = vesk_mutex_alloc(VeskMutexTypeNormal);
    shared->sides_alive = 2;

    VeskStreamBuffer* alices_buffer = vesk_stream_buffer_alloc(alice_settings.capacity, alice_settings.trigger_level);
    VeskStreamBuffer* bobs_buffer = vesk_stream_buffer_alloc(bob_settings.capacity, bob_settings.trigger_level);

    PipeSideBundle bundle;
    // The buffers are crossed here. With capacities of 64 for Alice and 256 for Bob, what Alice
    // sends queues in the 256-byte buffer and what Bob sends in the 64-byte one.
    bundle.alices_side = pipe_side_alloc(PipeRoleAlice, shared, bobs_buffer, alices_buffer);
    bundle.bobs_side = pipe_side_alloc(PipeRoleBob, shared, alices_buffer, bobs_buffer);
    return bundle;
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

static void pipe_shared_free(PipeShared* shared) {
    vesk_semaphore_free(shared->instance_count);
    vesk_semaphore_free(shared->bobs_instance_count);
    vesk_mutex_free(shared->state_transition);
    free(shared);
}

void pipe_free(PipeSide* pipe) {
    vesk_check(pipe);
    // Subscriptions carry the end as their context, so they have to be removed by a detach before
    // the memory goes.
    vesk_check(pipe->event_loop == NULL);
    PipeShared* shared = pipe->shared;

    // The lock makes the break and the countdown one step, so when both ends are freed at the same
    // time exactly one of them sees zero.
    vesk_check(vesk_mutex_acquire(shared->state_transition, VeskWaitForever) == VeskStatusOk);
    // Emptying both semaphores makes both ends report Broken and gives both broken
    // subscriptions their output event. The second end finds them empty already.
    vesk_semaphore_acquire(shared->instance_count, 0);
    vesk_semaphore_acquire(shared->bobs_instance_count, 0);
    shared->sides_alive--;
    // Kept in a local because, once the mutex is released, the other end may free the shared
    // block.
    bool last = shared->sides_alive == 0;
    vesk_check(vesk_mutex_release(shared->state_transition) == VeskStatusOk);

    if(last) {
        // Thanks to the crossing, one end's two pointers cover both buffers of the pipe. They live
        // until now so that the surviving end could still read what was left in its own.
        vesk_stream_buffer_free(pipe->sending);
        vesk_stream_buffer_free(pipe->receiving);
        pipe_shared_free(shared);
    }
    free(pipe);
}

PipeState pipe_state(PipeSide* pipe) {
    vesk_check(pipe);
    // Alice's semaphore answers for both ends, since pipe_free empties the two together.
    return vesk_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    vesk_check(pipe);
    const uint8_t* bytes = (const uint8_t*)data;
    size_t sent = 0;
    while(sent < length) {
        // Each call offers only the rest: with 300 bytes to send and 128 written, the next call
        // starts at bytes + 128 with 172 to go.
        size_t written = vesk_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
        sent += written;
        // The state matters only when nothing was written. After a break the remaining room is
        // still filled first, so the result counts bytes buffered, not bytes the other end has
        // read.
        if(written == 0 && pipe_state(pipe) == PipeStateBroken) {
            break;
        }
    }
    return sent;
}

size_t pipe_send_timeout(PipeSide* pipe, const void* data, size_t length, uint32_t timeout) {
    vesk_check(pipe);
    // A single attempt that never looks at the pipe's state, so a short count can mean a time-out
    // as well as a break.
    return vesk_stream_buffer_send(pipe->sending, data, length, timeout);
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    vesk_check(pipe);
    uint8_t* bytes = (uint8_t*)data;
    size_t received = 0;
    while(received < length) {
        size_t read = vesk_stream_buffer_receive(pipe->receiving, bytes + received, length - received,
                                                 pipe->state_check_period);
        received += read;
        // While reads yield bytes the loop goes on without asking for the state, which lets a
        // broken pipe be drained.
        if(read == 0 && pipe_state(pipe) == PipeStateBroken) {
            break;
        }
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    vesk_check(pipe);
    return vesk_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    vesk_check(pipe);
    return vesk_stream_buffer_spaces_available(pipe->sending);
}

static void pipe_stdout_write(const char* data, size_t size, void* context) {
    // The callback has no result, so the count is dropped and output that no longer fits a broken
    // pipe is lost silently.
    pipe_send((PipeSide*)context, data, size);
}

static size_t pipe_stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;
    return pipe_receive((PipeSide*)context, buffer, size);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    vesk_check(pipe);
    // Both callbacks keep the end as their context, so it must outlive the thread's use of its
    // standard streams.
    vesk_thread_set_stdout_callback(pipe_stdout_write, pipe);
    vesk_thread_set_stdin_callback(pipe_stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, VeskEventLoop* loop) {
    vesk_check(pipe);
    vesk_check(loop);
    vesk_check(pipe->event_loop == NULL);
    pipe->event_loop = loop;
}

static VeskSemaphore* pipe_own_instance_semaphore(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

// A Once subscription is already gone when its object has been served.
static void pipe_unsubscribe(PipeSide* pipe, void* object) {
    if(vesk_event_loop_is_subscribed(pipe->event_loop, object)) {
        vesk_event_loop_unsubscribe(pipe->event_loop, object);
    }
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    vesk_check(pipe);
    vesk_check(pipe->event_loop);
    // A null callback makes each setter just unsubscribe. This has to come before the loop is
    // forgotten, because the setters check and use event_loop.
    pipe_set_data_arrived_callback(pipe, NULL, (VeskEventLoopEvent)0);
    pipe_set_space_freed_callback(pipe, NULL, (VeskEventLoopEvent)0);
    pipe_set_broken_callback(pipe, NULL, (VeskEventLoopEvent)0);
    pipe->event_loop = NULL;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    vesk_check(pipe);
    pipe->callback_context = context;
}

static void pipe_data_arrived_trampoline(void* object, void* context) {
    (void)object;
    PipeSide* pipe = (PipeSide*)context;
    // The context is read when the event fires, so a context set after the subscription still
    // takes effect.
    pipe->on_data_arrived(pipe, pipe->callback_context);
}

static void pipe_space_freed_trampoline(void* object, void* context) {
    (void)object;
    PipeSide* pipe = (PipeSide*)context;
    pipe->on_space_freed(pipe, pipe->callback_context);
}

static void pipe_broken_trampoline(void* object, void* context) {
    (void)object;
    PipeSide* pipe = (PipeSide*)context;
    pipe->on_pipe_broken(pipe, pipe->callback_context);
}

static VeskEventLoopEvent pipe_event(VeskEventLoopEvent direction, VeskEventLoopEvent event_flags) {
    // Callers may add only the Edge and Once bits; the direction is fixed by the setter and joined
    // in here.
    vesk_check(((uint32_t)event_flags & ~(uint32_t)(VeskEventLoopEventFlagEdge | VeskEventLoopEventFlagOnce)) == 0);
    return (VeskEventLoopEvent)((uint32_t)direction | (uint32_t)event_flags);
}

static void pipe_check_attached(PipeSide* pipe) {
    vesk_check(pipe);
    vesk_check(pipe->event_loop);
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    VeskEventLoopEvent event_flags) {
    pipe_check_attached(pipe);
    VeskEventLoopEvent event = pipe_event(VeskEventLoopEventIn, event_flags);
    // The old subscription goes first, and the new callback is stored before subscribing, so the
    // trampoline finds the right pointer from its first event.
    pipe_unsubscribe(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback) {
        vesk_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving, event,
                                                pipe_data_arrived_trampoline, pipe);
    }
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   VeskEventLoopEvent event_flags) {
    pipe_check_attached(pipe);
    VeskEventLoopEvent event = pipe_event(VeskEventLoopEventOut, event_flags);
    // This is the buffer the other end watches for arriving data, which is why the two ends need
    // different loops.
    pipe_unsubscribe(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if(callback) {
        vesk_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending, event,
                                                pipe_space_freed_trampoline, pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, VeskEventLoopEvent event_flags) {
    pipe_check_attached(pipe);
    // A semaphore is ready for output when it can take a release. At count 1 of 1 it cannot; once
    // pipe_free brings it to 0 it can, and that signals the break.
    VeskEventLoopEvent event = pipe_event(VeskEventLoopEventOut, event_flags);
    VeskSemaphore* instance = pipe_own_instance_semaphore(pipe);
    pipe_unsubscribe(pipe, instance);
    pipe->on_pipe_broken = callback;
    if(callback) {
        vesk_event_loop_subscribe_semaphore(pipe->event_loop, instance, event, pipe_broken_trampoline, pipe);
    }
}
