#include "vesk/core/vesk_stream_buffer.h"

#include <stdlib.h>

#include "sim/kernel/host_kernel.h"
#include "vesk/core/vesk_check.h"

// One block: the kernel record, the link, then size + 1 bytes of storage.
struct VeskStreamBuffer {
    hk_stream_record container;
    VeskEventLoopLink event_loop_link;
};

static uint8_t* vesk_stream_buffer_storage(VeskStreamBuffer* buffer) {
    return (uint8_t*)(buffer + 1);
}

VeskStreamBuffer* vesk_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vesk_check(!hk_in_isr());
    vesk_check(size != 0);
    vesk_check(size < 0x7FFFFFFFu - sizeof(VeskStreamBuffer));
    vesk_check(trigger_level <= size);
    if(trigger_level == 0) {
        trigger_level = 1;
    }
    VeskStreamBuffer* buffer = (VeskStreamBuffer*)malloc(sizeof(VeskStreamBuffer) + size + 1);
    hk_stream_t handle = hk_stream_create_static(&buffer->container, (uint32_t)size, (uint32_t)trigger_level,
                                                 vesk_stream_buffer_storage(buffer));
    vesk_check(handle == &buffer->container);
    return buffer;
}

void vesk_stream_buffer_free(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    vesk_check(!hk_in_isr());
    vesk_check(buffer->event_loop_link.item_in == NULL);
    vesk_check(buffer->event_loop_link.item_out == NULL);
    hk_stream_delete(&buffer->container);
    free(buffer);
}

size_t vesk_stream_buffer_send(VeskStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    vesk_check(buffer);
    vesk_check(data != NULL || length == 0);
    size_t written = hk_stream_send(&buffer->container, data, length, hk_in_isr() ? 0 : timeout);
    if(written > 0 && hk_stream_bytes_available(&buffer->container) >= buffer->container.trigger) {
        vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventIn);
    }
    return written;
}

size_t vesk_stream_buffer_receive(VeskStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    vesk_check(buffer);
    vesk_check(data != NULL || length == 0);
    size_t read = hk_stream_receive(&buffer->container, data, length, hk_in_isr() ? 0 : timeout);
    if(read > 0) {
        vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventOut);
    }
    return read;
}

size_t vesk_stream_buffer_bytes_available(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    return hk_stream_bytes_available(&buffer->container);
}

size_t vesk_stream_buffer_spaces_available(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    return hk_stream_spaces_available(&buffer->container);
}

VeskStatus vesk_stream_buffer_reset(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    if(!hk_stream_reset(&buffer->container)) {
        return VeskStatusError;
    }
    vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

static VeskEventLoopLink* vesk_stream_buffer_get_link(void* object) {
    return &((VeskStreamBuffer*)object)->event_loop_link;
}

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
