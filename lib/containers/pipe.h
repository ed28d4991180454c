// Pipe: a bidirectional byte channel with two ends owned by different parties.
//
// Each end sends into the other end's receive buffer and receives from its own. An end can be
// the standard input and output of a thread and can be attached to an event loop for callbacks
// when data arrives, when room frees up toward the other end, or when the pipe breaks. The pipe
// breaks as soon as either end is freed; bytes already in a receive buffer can still be read
// afterwards. The shared state is released with the second end.
//
// Every function requires a non-null end; misuse stops the system.
#pragma once

#include <stddef.h>

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_event_loop.h"

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    size_t capacity;       // bytes of the end's receive buffer
    size_t trigger_level;  // bytes present before a waiting receiver or a data-arrived callback wakes
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

// How long a blocked send or receive waits before it looks again whether the pipe broke.
#define PIPE_STATE_CHECK_PERIOD_MS 100u

// Both ends get a receive buffer of `capacity` bytes with the given trigger level.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice_settings, PipeSideReceiveSettings bob_settings);
// The end must not be attached to an event loop. Breaks the pipe and frees the end; the second
// call frees the shared state too.
void pipe_free(PipeSide* pipe);

PipeState pipe_state(PipeSide* pipe);

// Writes all bytes, waiting for room as long as the pipe stays open; returns the bytes written
// (fewer only when the pipe broke).
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
// Writes what fits within `timeout` ticks and returns the bytes written. For writers that must
// not wait on a reader that may never come (a log handler, say).
size_t pipe_send_timeout(PipeSide* pipe, const void* data, size_t length, uint32_t timeout);
// Reads `length` bytes, waiting as long as the pipe stays open; returns the bytes read (fewer
// only when the pipe broke).
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
// Bytes waiting in this end's receive buffer.
size_t pipe_bytes_available(PipeSide* pipe);
// Free bytes in the other end's receive buffer.
size_t pipe_spaces_available(PipeSide* pipe);

// Makes the end the standard output and input of the calling thread. Reads ignore the runtime's
// time-out: they wait for the requested bytes or for the pipe to break.
void pipe_install_as_stdio(PipeSide* pipe);

// The end must not be attached yet; `loop` belongs to the calling thread. The two ends of a
// pipe are attached to different loops (an object has one subscription per loop).
void pipe_attach_to_event_loop(PipeSide* pipe, VeskEventLoop* loop);
// The end must be attached: removes all its subscriptions and callbacks, then forgets the loop.
void pipe_detach_from_event_loop(PipeSide* pipe);

void pipe_set_callback_context(PipeSide* pipe, void* context);
// The end must be attached. `event_flags` may hold only VeskEventLoopEventFlagEdge and
// VeskEventLoopEventFlagOnce. Each call replaces the previous callback of its kind; null removes it.
// Data arrived: this end's receive buffer reached the trigger level.
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    VeskEventLoopEvent event_flags);
// Space freed: the other end's receive buffer has room.
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   VeskEventLoopEvent event_flags);
// Broken: an end has been freed.
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, VeskEventLoopEvent event_flags);
