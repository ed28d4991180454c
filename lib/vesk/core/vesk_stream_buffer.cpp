/*
 * Wraps a FreeRTOS stream buffer, a byte queue without message borders, in one heap block with its
 * storage and an event loop link. Send and receive pick the thread or interrupt form of the kernel
 * call, return the number of bytes moved and notify the link when something moved. Nothing here
 * locks: as usual for FreeRTOS stream buffers, there may be only one writer and one reader at a
 * time unless the callers serialise them.
 */
#include "vesk/core/vesk_stream_buffer.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"

// One block: the kernel record, the link, then size + 1 bytes of storage.
struct VeskStreamBuffer {
    StaticStreamBuffer_t container;
    VeskEventLoopLink event_loop_link;
};

static uint8_t* vesk_stream_buffer_storage(VeskStreamBuffer* buffer) {
    return (uint8_t*)(buffer + 1);
}

// The kernel hands out the record's address as the buffer's handle.
static StreamBufferHandle_t vesk_stream_buffer_handle(VeskStreamBuffer* buffer) {
    return (StreamBufferHandle_t)&buffer->container;
}

VeskStreamBuffer* vesk_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vesk_check(!xPortIsInsideInterrupt());
    vesk_check(size != 0);
    // Keeps the sum passed to malloc, header plus size plus 1, at or below 0x7FFFFFFF, so it
    // cannot wrap to a small block.
    vesk_check(size < 0x7FFFFFFFu - sizeof(VeskStreamBuffer));
    vesk_check(trigger_level <= size);
    // Level 0 is treated as 1: a blocked reader wakes on the first byte.
    if(trigger_level == 0) {
        trigger_level = 1;
    }
    VeskStreamBuffer* buffer = (VeskStreamBuffer*)malloc(sizeof(VeskStreamBuffer) + size + 1);
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size, trigger_level, vesk_stream_buffer_storage(buffer), &buffer->container);
    // Later calls compute the handle from the object's address, so the kernel must have returned
    // that same address.
    vesk_check(handle == vesk_stream_buffer_handle(buffer));
    return buffer;
}

void vesk_stream_buffer_free(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    vesk_check(!xPortIsInsideInterrupt());
    // Both event loop directions must be unsubscribed, or a loop would keep a link into freed
    // memory.
    vesk_check(buffer->event_loop_link.item_in == NULL);
    vesk_check(buffer->event_loop_link.item_out == NULL);
    vStreamBufferDelete(vesk_stream_buffer_handle(buffer));
    free(buffer);
}

size_t vesk_stream_buffer_send(VeskStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    vesk_check(buffer);
    vesk_check(data != NULL || length == 0);
    StreamBufferHandle_t handle = vesk_stream_buffer_handle(buffer);
    size_t written;
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        // The interrupt form cannot wait, so `timeout` has no effect here and only what fits at
        // once is written.
        written = xStreamBufferSendFromISR(handle, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        // Waits for room for the whole length. When time runs out it writes what fits, so the
        // result can be less than `length`.
        written = xStreamBufferSend(handle, data, length, timeout);
    }
    // Counts all bytes in the buffer, not just those of this call. With trigger level 4, a send of
    // 3 bytes into an empty buffer gives no event, and 1 more byte does.
    if(written > 0 && xStreamBufferBytesAvailable(handle) >= xStreamBufferGetTriggerLevel(handle)) {
        vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventIn);
    }
    return written;
}

size_t vesk_stream_buffer_receive(VeskStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    vesk_check(buffer);
    vesk_check(data != NULL || length == 0);
    StreamBufferHandle_t handle = vesk_stream_buffer_handle(buffer);
    size_t read;
    if(xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        read = xStreamBufferReceiveFromISR(handle, data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        // Waits only while the buffer is empty; bytes already there are returned at once, even if
        // fewer than `length` or the trigger level.
        read = xStreamBufferReceive(handle, data, length, timeout);
    }
    // Any byte taken out makes room, so Out has no threshold like the one for In.
    if(read > 0) {
        vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventOut);
    }
    return read;
}

size_t vesk_stream_buffer_bytes_available(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    return xStreamBufferBytesAvailable(vesk_stream_buffer_handle(buffer));
}

size_t vesk_stream_buffer_spaces_available(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    return xStreamBufferSpacesAvailable(vesk_stream_buffer_handle(buffer));
}

VeskStatus vesk_stream_buffer_reset(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    // The kernel refuses the reset while a thread is blocked on the buffer; the contents then stay
    // as they were.
    if(xStreamBufferReset(vesk_stream_buffer_handle(buffer)) != pdPASS) {
        return VeskStatusError;
    }
    // An emptied buffer has room again, which a waiting writer must learn.
    vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

static VeskEventLoopLink* vesk_stream_buffer_get_link(void* object) {
    return &((VeskStreamBuffer*)object)->event_loop_link;
}

// Tells an event loop the present state, with any event other than In answered as Out. A partly
// filled buffer is ready in both directions.
static bool vesk_stream_buffer_get_level(void* object, VeskEventLoopEvent event) {
    VeskStreamBuffer* buffer = (VeskStreamBuffer*)object;
    if(event == VeskEventLoopEventIn) {
        return vesk_stream_buffer_bytes_available(buffer) > 0;
    }
    return vesk_stream_buffer_spaces_available(buffer) > 0;
}

const VeskEventLoopContract vesk_stream_buffer_event_loop_contract = {
    .get_link = vesk_stream_buffer_get_link,
    .get_level = vesk_stream_buffer_get_level,
};
