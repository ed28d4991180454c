// Byte streams, first in first out, for one writer and one reader at a time. An event loop can
// wait on them (In: at least one byte present, Out: at least one byte of room).
#pragma once

#include <stddef.h>

#include "vesk/core/vesk_base.h"
#include "vesk/core/vesk_event_loop_link.h"

typedef struct VeskStreamBuffer VeskStreamBuffer;

// Holds up to `size` bytes (non-zero). A blocked receiver wakes once `trigger_level` bytes are
// present (0 counts as 1; at most `size`). Not from interrupts.
VeskStreamBuffer* vesk_stream_buffer_alloc(size_t size, size_t trigger_level);
// Not from interrupts; no event loop may be subscribed.
void vesk_stream_buffer_free(VeskStreamBuffer* buffer);
// Returns the bytes written, fewer than `length` when room ran out before the timeout (no
// waiting in interrupts). Wakes an In subscriber once the trigger level is reached.
size_t vesk_stream_buffer_send(VeskStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
// Returns the bytes read (up to `length`; 0 on timeout). No waiting in interrupts.
size_t vesk_stream_buffer_receive(VeskStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t vesk_stream_buffer_bytes_available(VeskStreamBuffer* buffer);
size_t vesk_stream_buffer_spaces_available(VeskStreamBuffer* buffer);
// Empties the buffer. VeskStatusError while a task is blocked on it.
VeskStatus vesk_stream_buffer_reset(VeskStreamBuffer* buffer);

extern const VeskEventLoopContract vesk_stream_buffer_event_loop_contract;
