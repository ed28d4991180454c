#include "vesk/core/vesk_event_loop_timer.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_event_loop_i.h"

struct VeskEventLoopTimer {
    VeskEventLoop* owner;
    VeskEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    VeskListNode list;   // place in the loop's timer_list
    VeskListNode queue;  // place in the loop's timer_queue
    VeskEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

static VeskEventLoopTimer* vesk_event_loop_timer_of_list(VeskListNode* node) {
    return VESK_LIST_ENTRY(node, VeskEventLoopTimer, list);
}

static void vesk_event_loop_timer_check(VeskEventLoopTimer* timer) {
    vesk_check(timer);
    vesk_event_loop_check_owner(timer->owner);
}

// Ticks left in the current interval; all differences modulo 2^32.
static uint32_t vesk_event_loop_timer_remaining(const VeskEventLoopTimer* timer, uint32_t now) {
    uint32_t elapsed = now - timer->start_time;
    return timer->interval > elapsed ? timer->start_time + timer->interval - now : 0;
}

static bool vesk_event_loop_timer_is_due(const VeskEventLoopTimer* timer, uint32_t now) {
    return now - timer->start_time >= timer->interval;
}

// Behind the last timer that is due no later, so equal times keep their insertion order.
static void vesk_event_loop_timer_insert(VeskEventLoop* loop, VeskEventLoopTimer* timer) {
    VESK_CRITICAL_ENTER();
    uint32_t now = xTaskGetTickCount();
    uint32_t remaining = vesk_event_loop_timer_remaining(timer, now);
    VeskListNode* position = loop->timer_list.prev;
    while(position != &loop->timer_list &&
          vesk_event_loop_timer_remaining(vesk_event_loop_timer_of_list(position), now) > remaining) {
        position = position->prev;
    }
    vesk_list_insert_after(position, &timer->list);
    VESK_CRITICAL_EXIT();
}

static void vesk_event_loop_timer_unlist(VeskEventLoopTimer* timer) {
    VESK_CRITICAL_ENTER();
    vesk_list_remove(&timer->list);
    VESK_CRITICAL_EXIT();
}

static void vesk_event_loop_timer_enqueue_request(VeskEventLoopTimer* timer, VeskEventLoopTimerRequest request) {
    if(timer->request != VeskEventLoopTimerRequestNone) {
        vesk_check(timer->request != VeskEventLoopTimerRequestFree);
        vesk_list_remove(&timer->queue);
    }
    timer->request = request;
    vesk_list_push_back(&timer->owner->timer_queue, &timer->queue);
    vesk_event_loop_raise(timer->owner, VeskEventLoopFlagTimer);
}

VeskEventLoopTimer* vesk_event_loop_timer_alloc(VeskEventLoop* loop, VeskEventLoopTimerCallback callback,
                                                VeskEventLoopTimerType type, void* context) {
    vesk_event_loop_check_owner(loop);
    vesk_check(callback);
    vesk_check(type == VeskEventLoopTimerTypeOnce || type == VeskEventLoopTimerTypePeriodic);
    VeskEventLoopTimer* timer = (VeskEventLoopTimer*)malloc(sizeof(VeskEventLoopTimer));
    memset(timer, 0, sizeof(VeskEventLoopTimer));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VeskEventLoopTimerTypePeriodic;
    timer->request = VeskEventLoopTimerRequestNone;
    return timer;
}

void vesk_event_loop_timer_start(VeskEventLoopTimer* timer, uint32_t interval) {
    vesk_event_loop_timer_check(timer);
    // A periodic timer of interval 0 would be due forever and its period skip divides by the
    // interval: it is rejected here rather than spinning the loop.
    vesk_check(!timer->periodic || interval > 0);
    timer->next_interval = interval;
    vesk_event_loop_timer_enqueue_request(timer, VeskEventLoopTimerRequestStart);
}

void vesk_event_loop_timer_stop(VeskEventLoopTimer* timer) {
    vesk_event_loop_timer_check(timer);
    vesk_event_loop_timer_enqueue_request(timer, VeskEventLoopTimerRequestStop);
}

void vesk_event_loop_timer_free(VeskEventLoopTimer* timer) {
    vesk_event_loop_timer_check(timer);
    vesk_event_loop_timer_enqueue_request(timer, VeskEventLoopTimerRequestFree);
}

bool vesk_event_loop_timer_is_running(VeskEventLoopTimer* timer) {
    vesk_event_loop_timer_check(timer);
    return timer->active;
}

void vesk_event_loop_timer_process_requests(VeskEventLoop* loop) {
    VeskListNode* node;
    while((node = vesk_list_pop_front(&loop->timer_queue)) != NULL) {
        VeskEventLoopTimer* timer = VESK_LIST_ENTRY(node, VeskEventLoopTimer, queue);
        if(timer->active) {
            vesk_event_loop_timer_unlist(timer);
        }
        switch(timer->request) {
        case VeskEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = xTaskGetTickCount();
            timer->request = VeskEventLoopTimerRequestNone;
            vesk_event_loop_timer_insert(loop, timer);
            break;
        case VeskEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = VeskEventLoopTimerRequestNone;
            break;
        case VeskEventLoopTimerRequestFree:
            free(timer);
            break;
        default:
            vesk_crash();
        }
    }
}

uint32_t vesk_event_loop_timer_get_wait_time(VeskEventLoop* loop) {
    uint32_t wait = VeskWaitForever;
    VESK_CRITICAL_ENTER();
    VeskListNode* first = vesk_list_front(&loop->timer_list);
    if(first) {
        wait = vesk_event_loop_timer_remaining(vesk_event_loop_timer_of_list(first), xTaskGetTickCount());
    }
    VESK_CRITICAL_EXIT();
    return wait;
}

void vesk_event_loop_timer_process_expired(VeskEventLoop* loop) {
    VeskListNode* first = vesk_list_front(&loop->timer_list);
    if(first == NULL) {
        return;
    }
    VeskEventLoopTimer* timer = vesk_event_loop_timer_of_list(first);
    uint32_t now = xTaskGetTickCount();
    if(!vesk_event_loop_timer_is_due(timer, now)) {
        return;
    }
    // A pending request decides at its application instead: a stop or free takes the timer out,
    // a restart counts from then. The old interval must not fire, however late the loop got
    // here: a restart made while the loop was held up (by a callback, or by the threads it gives
    // the processor to) would otherwise fire on the deadline that it replaced.
    if(timer->request != VeskEventLoopTimerRequestNone) {
        return;
    }
    vesk_event_loop_timer_unlist(timer);
    if(timer->periodic) {
        // Stay on the grid of the first start; periods missed while the loop was busy are skipped.
        timer->start_time += ((now - timer->start_time) / timer->interval) * timer->interval;
        vesk_event_loop_timer_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
}
