/*
 * Wraps a FreeRTOS queue so that threads, interrupts and event loops can share it. Put and get
 * choose the kernel call that fits the caller's context, and after a success they notify the event
 * loop link: a put signals In, a get signals Out. An event loop reaches the queue through the
 * contract at the end, which supplies the link and the current level. Record, link and message
 * storage form one heap block with one lifetime.
 */
#include "vesk/core/vesk_message_queue.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"

// One block: the kernel record, the link, then msg_count * msg_size bytes of message storage.
struct VeskMessageQueue {
    StaticQueue_t container;
    VeskEventLoopLink event_loop_link;
};

static uint8_t* vesk_message_queue_storage(VeskMessageQueue* queue) {
    // The storage begins directly behind the structure, so the allocation must be
    // sizeof(VeskMessageQueue) plus the message bytes.
    return (uint8_t*)(queue + 1);
}

// The kernel hands out the record's address as the queue's handle.
static QueueHandle_t vesk_message_queue_handle(VeskMessageQueue* queue) {
    return (QueueHandle_t)&queue->container;
}

VeskMessageQueue* vesk_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(msg_count != 0);
    vesk_check(msg_size != 0);
    size_t storage_size = (size_t)msg_count * msg_size;
    // Detects a wrapped product: with a 32-bit size_t, 65536 messages of 65536 bytes give 0, and 0
    // / 65536 is not 65536.
    vesk_check(storage_size / msg_count == msg_size);
    vesk_check(storage_size <= 0x7FFFFFFFu - sizeof(VeskMessageQueue));
    VeskMessageQueue* queue = (VeskMessageQueue*)malloc(sizeof(VeskMessageQueue) + storage_size);
    QueueHandle_t handle =
        xQueueCreateStatic(msg_count, msg_size, vesk_message_queue_storage(queue), &queue->container);
    // The handle is not stored. The other functions derive it from the record's address, so this
    // equality must hold; a failed creation stops here too.
    vesk_check(handle == vesk_message_queue_handle(queue));
    return queue;
}

void vesk_message_queue_free(VeskMessageQueue* queue) {
    vesk_check(queue);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // A subscribed loop still refers to this object, so both directions must be unsubscribed
    // before the memory goes.
    vesk_check(queue->event_loop_link.item_in == NULL);
    vesk_check(queue->event_loop_link.item_out == NULL);
    vQueueDelete(vesk_message_queue_handle(queue));
    free(queue);
}

VeskStatus vesk_message_queue_put(VeskMessageQueue* queue, const void* message, uint32_t timeout) {
    vesk_check(queue);
    if(vesk_kernel_is_irq_or_masked()) {
        // Nothing can block in this context, so a nonzero timeout is refused rather than shortened
        // to 0.
        if(message == NULL || timeout != 0) {
            return VeskStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(xQueueSendFromISR(vesk_message_queue_handle(queue), message, &woken) != pdTRUE) {
            return VeskStatusErrorResource;
        }
        // On Cortex-M this only pends the task switch, so the notification below still runs before
        // the handler returns.
        portYIELD_FROM_ISR(woken);
    } else {
        if(message == NULL) {
            return VeskStatusErrorParameter;
        }
        if(xQueueSend(vesk_message_queue_handle(queue), message, timeout) != pdTRUE) {
            // A full queue reads as a timeout only if the caller was willing to wait; with timeout
            // 0 it is a lack of room.
            return timeout != 0 ? VeskStatusErrorTimeout : VeskStatusErrorResource;
        }
    }
    // Sent after the message is stored. A waiting receiver may already have taken it, so the
    // notification is a prompt to look, and get_level tells what holds now.
    vesk_event_loop_link_notify(&queue->event_loop_link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

VeskStatus vesk_message_queue_get(VeskMessageQueue* queue, void* message, uint32_t timeout) {
    vesk_check(queue);
    if(vesk_kernel_is_irq_or_masked()) {
        if(message == NULL || timeout != 0) {
            return VeskStatusErrorParameter;
        }
        BaseType_t woken = pdFALSE;
        if(xQueueReceiveFromISR(vesk_message_queue_handle(queue), message, &woken) != pdTRUE) {
            return VeskStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else {
        if(message == NULL) {
            return VeskStatusErrorParameter;
        }
        if(xQueueReceive(vesk_message_queue_handle(queue), message, timeout) != pdTRUE) {
            return timeout != 0 ? VeskStatusErrorTimeout : VeskStatusErrorResource;
        }
    }
    // Taking a message frees a slot, which is what a loop subscribed to Out waits for.
    vesk_event_loop_link_notify(&queue->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

uint32_t vesk_message_queue_get_count(VeskMessageQueue* queue) {
    vesk_check(queue);
    return uxQueueMessagesWaiting(vesk_message_queue_handle(queue));
}

uint32_t vesk_message_queue_get_space(VeskMessageQueue* queue) {
    vesk_check(queue);
    return uxQueueSpacesAvailable(vesk_message_queue_handle(queue));
}

VeskStatus vesk_message_queue_reset(VeskMessageQueue* queue) {
    vesk_check(queue);
    if(vesk_kernel_is_irq_or_masked()) {
        return VeskStatusErrorISR;
    }
    xQueueReset(vesk_message_queue_handle(queue));
    // Discarding the messages leaves the whole queue free, so Out is signalled, even if the queue
    // was already empty.
    vesk_event_loop_link_notify(&queue->event_loop_link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

static VeskEventLoopLink* vesk_message_queue_get_link(void* object) {
    return &((VeskMessageQueue*)object)->event_loop_link;
}

static bool vesk_message_queue_get_level(void* object, VeskEventLoopEvent event) {
    VeskMessageQueue* queue = (VeskMessageQueue*)object;
    // Compared as a whole value, so the event must arrive without flag bits: In with the edge flag
    // is 5 and would be answered as Out.
    if(event == VeskEventLoopEventIn) {
        return vesk_message_queue_get_count(queue) > 0;
    }
    return vesk_message_queue_get_space(queue) > 0;
}

const VeskEventLoopContract vesk_message_queue_event_loop_contract = {
    .get_link = vesk_message_queue_get_link,
    .get_level = vesk_message_queue_get_level,
};
