// Event-loop dispatch of message-queue items sent by another thread, end to end.
#include <chrono>
#include <functional>

#include "tests/support/fw_test.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_thread.h"

namespace {

struct Dispatch {
    VeskMessageQueue* queue;
    VeskEventLoop* loop;
    int items;
    int received;
};

void on_item(void* object, void* context) {
    Dispatch* d = static_cast<Dispatch*>(context);
    uint32_t value;
    if(vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &value, 0) == VeskStatusOk) {
        if(++d->received == d->items) vesk_event_loop_stop(d->loop);
    }
}

int32_t producer(void* context) {
    Dispatch* d = static_cast<Dispatch*>(context);
    for(uint32_t i = 0; i < uint32_t(d->items); i++) vesk_message_queue_put(d->queue, &i, VeskWaitForever);
    return 0;
}

}  // namespace

// The loop runs in the calling runtime thread; a producer thread of the same priority puts the
// items one at a time into a one-slot queue, so each item is one wake-up and one callback.
double event_loop_dispatch(int items) {
    double seconds = 0;
    fw_test_run([&] {
        Dispatch d{vesk_message_queue_alloc(1, sizeof(uint32_t)), vesk_event_loop_alloc(), items, 0};
        vesk_event_loop_subscribe_message_queue(d.loop, d.queue, VeskEventLoopEventIn, on_item, &d);
        VeskThread* thread = vesk_thread_alloc_ex("Producer", 2048, producer, &d);
        auto start = std::chrono::steady_clock::now();
        vesk_thread_start(thread);
        vesk_event_loop_run(d.loop);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        vesk_thread_join(thread);
        vesk_thread_free(thread);
        vesk_event_loop_unsubscribe(d.loop, d.queue);
        vesk_event_loop_free(d.loop);
        vesk_message_queue_free(d.queue);
    });
    return seconds;
}
