// The input service's inside: the service object, the per-row debounce state and the steps of
// its work. Everything runs in the service thread except the pin and encoder interrupts, which
// only raise an event or queue, and the link status notification, which only stores and raises.
#pragma once

#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_pubsub.h"
#include "vesk/core/vesk_state.h"

#define INPUT_QUEUE_SIZE 32u
#define INPUT_DEBOUNCE_PERIOD_MS 2u
// Consecutive steps a contact must hold its new level before it is reported.
#define INPUT_DEBOUNCE_STEPS 10u
// Limit of one attempt to hand an event to the link.
#define INPUT_TX_TIMEOUT_MS 100u
// Events that wait for the host (its side of the channel not announced yet, or the link busy).
#define INPUT_HOST_QUEUE_SIZE 32u
// How soon a waiting event is tried again.
#define INPUT_FORWARD_RETRY_MS 10u

// Custom events of the service loop.
typedef enum {
    InputEventFlagActivity = 1,       // a contact moved: debounce
    InputEventFlagIntercomSync = 2,   // the link is up: open the channel, report what is held
    InputEventFlagEventsDropped = 4,  // the encoder found the queue full
} InputEventFlag;

typedef struct {
    const InputPin* pin;
    uint16_t debounce_count;  // 0 (released) to INPUT_DEBOUNCE_STEPS (pressed)
    bool level;               // last reported state: true = pressed
} InputKeyState;

struct Input {
    VeskPubSub* event_pubsub;  // record "input_events"
    VeskEventLoop* event_loop;
    VeskMessageQueue* input_queue;  // InputCommonEvent
    VeskEventLoopTimer* debounce_timer;
    InputKeyState* key_states;  // one per row of input_pins
    VeskState* absolute_state;  // InputAbsoluteState
    Intercom* intercom;
    IntercomChannel* intercom_ch;  // null until the link is up
    uint8_t intercom_status;       // IntercomStatus; written by the link's notification (atomic)
    uint32_t encoder_dropped;      // encoder events lost to a full queue, not yet logged (atomic)
    // Events for the host, oldest first (a ring), while the link is Ok; they wait until the host
    // takes them or the link fails.
    InputCommonEvent host_events[INPUT_HOST_QUEUE_SIZE];
    uint32_t host_events_first;
    uint32_t host_events_count;
    VeskEventLoopTimer* forward_timer;  // one-shot: the next attempt to hand them over
    bool host_wait_logged;              // the wait for the host's channel has been logged
    bool host_queue_full_logged;        // the queue filled up and nothing has left it since
};

// Reports one row: updates the absolute state and queues the event (a full queue drops it with
// a warning). Switch rows report presses only.
void input_send(Input* instance, InputKeyState* key, InputAction action);

// One debounce step over all rows (the timer's callback).
void input_debounce_step(void* context);

// Publishes one event and, while the link is Ok, queues it for the host and hands what waits
// to the link.
void input_process_event(Input* instance, const InputCommonEvent* event);

// Hands the events that wait for the host to the link, oldest first, while it takes them (the
// forward timer's callback too).
void input_forward(void* context);

// The quadrature decoder's report (interrupt context).
void input_encoder_callback(int16_t delta, void* context);
