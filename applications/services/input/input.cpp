#include "applications/services/input/input_i.h"

#include <stdlib.h>

#include "targets/vesk_hal/vesk_hal_gpio.h"
#include "targets/vesk_hal/vesk_hal_qei.h"
#include "targets/vesk_hal/vesk_hal_resources.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "Input"

static bool input_key_is_pressed(const InputKeyState* key) {
    return !vesk_hal_gpio_read(key->pin->gpio);
}

static IntercomStatus input_get_intercom_status(Input* instance) {
    return (IntercomStatus)__atomic_load_n(&instance->intercom_status, __ATOMIC_SEQ_CST);
}

static void input_queue_event(Input* instance, const InputCommonEvent* event, const char* name) {
    if(vesk_message_queue_put(instance->input_queue, event, 0) != VeskStatusOk) {
        VESK_LOG_W(TAG, "Event queue full, %s event dropped", name);
    }
}

void input_send(Input* instance, InputKeyState* key, InputAction action) {
    const InputPin* pin = key->pin;
    // Leaving a switch position is no news: arriving at the next one is.
    if(pin->device == InputDeviceSwitch && action == InputActionRelease) return;
    InputCommonEvent event = {};
    event.device = (uint8_t)pin->device;
    InputAbsoluteState* state = (InputAbsoluteState*)vesk_state_acquire(instance->absolute_state);
    if(pin->device == InputDeviceSwitch) {
        event.switch_position = (uint8_t)pin->pos;
        state->switch_position = (uint8_t)pin->pos;
    } else {
        event.button_event.button = (uint8_t)pin->button;
        event.button_event.action = (uint8_t)action;
        uint8_t mask = (uint8_t)(1u << pin->button);
        state->buttons = action == InputActionPress ? (uint8_t)(state->buttons | mask)
                                                    : (uint8_t)(state->buttons & ~mask);
    }
    vesk_state_release(instance->absolute_state);
    input_queue_event(instance, &event, pin->name);
}

// A row is reported only in a step in which no earlier row is still counting, so that of two
// contacts moving together the one earlier in the table is reported first.
void input_debounce_step(void* context) {
    Input* instance = (Input*)context;
    bool activity = false;
    for(size_t i = 0; i < INPUT_PINS_COUNT; i++) {
        InputKeyState* key = &instance->key_states[i];
        bool pressed = input_key_is_pressed(key);
        if(pressed && key->debounce_count < INPUT_DEBOUNCE_STEPS) {
            key->debounce_count++;
            activity = true;
        } else if(!pressed && key->debounce_count > 0) {
            key->debounce_count--;
            activity = true;
        } else if(!activity && key->level != pressed) {
            key->level = pressed;
            input_send(instance, key, pressed ? InputActionPress : InputActionRelease);
        }
    }
    if(!activity) vesk_event_loop_timer_stop(instance->debounce_timer);
}

// A host that never opens its side of the channel fills the queue once: one warning for each
// time it fills, not one per event.
static void input_host_queue_put(Input* instance, const InputCommonEvent* event) {
    if(instance->host_events_count == INPUT_HOST_QUEUE_SIZE) {
        if(!instance->host_queue_full_logged) {
            VESK_LOG_W(TAG, "Host event queue full, events are dropped until the other side takes them");
            instance->host_queue_full_logged = true;
        }
        return;
    }
    uint32_t slot = (instance->host_events_first + instance->host_events_count) % INPUT_HOST_QUEUE_SIZE;
    instance->host_events[slot] = *event;
    instance->host_events_count++;
}

static void input_host_queue_drop_first(Input* instance) {
    instance->host_events_first = (instance->host_events_first + 1u) % INPUT_HOST_QUEUE_SIZE;
    instance->host_events_count--;
    instance->host_queue_full_logged = false;
}

// Whether the host has announced its side of the channel, without waiting: the service keeps
// debouncing while the host is not there yet.
static bool input_host_has_channel(Input* instance) {
    if(intercom_channel_wait_until_ready(instance->intercom_ch, 0)) return true;
    if(!instance->host_wait_logged) {
        VESK_LOG_D(TAG, "Events wait for the other side to open the Input channel");
        instance->host_wait_logged = true;
    }
    return false;
}

// An event the host does not take now stays first in line and is tried again shortly; while the
// link stays Ok only a full queue loses events, and a failed link drops them all.
void input_forward(void* context) {
    Input* instance = (Input*)context;
    while(instance->host_events_count > 0) {
        if(input_get_intercom_status(instance) != IntercomStatusOk) {
            instance->host_events_count = 0;
            return;
        }
        const InputCommonEvent* event = &instance->host_events[instance->host_events_first];
        if(!input_host_has_channel(instance) ||
           intercom_tx(instance->intercom_ch, event, sizeof(InputCommonEvent), INPUT_TX_TIMEOUT_MS) !=
               sizeof(InputCommonEvent)) {
            vesk_event_loop_timer_start(instance->forward_timer, INPUT_FORWARD_RETRY_MS);
            return;
        }
        input_host_queue_drop_first(instance);
    }
}

// The host learns of the events that happen while the link is Ok; those of a link that is down
// are published locally only.
void input_process_event(Input* instance, const InputCommonEvent* event) {
    vesk_pubsub_publish(instance->event_pubsub, (void*)event);
    if(input_get_intercom_status(instance) != IntercomStatusOk || !instance->intercom_ch) return;
    input_host_queue_put(instance, event);
    input_forward(instance);
}

static void input_queue_callback(void* object, void* context) {
    Input* instance = (Input*)context;
    InputCommonEvent event;
    VeskStatus status = vesk_message_queue_get((VeskMessageQueue*)object, &event, 0);
    vesk_check(status == VeskStatusOk);
    input_process_event(instance, &event);
}

void input_encoder_callback(int16_t delta, void* context) {
    Input* instance = (Input*)context;
    InputCommonEvent event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    if(vesk_message_queue_put(instance->input_queue, &event, 0) != VeskStatusOk) {
        // The log takes no lines from interrupts: the service thread reports the loss.
        __atomic_add_fetch(&instance->encoder_dropped, 1u, __ATOMIC_SEQ_CST);
        vesk_event_loop_set_custom_event(instance->event_loop, InputEventFlagEventsDropped);
    }
}

static void input_pin_interrupt(void* context) {
    Input* instance = (Input*)context;
    vesk_event_loop_set_custom_event(instance->event_loop, InputEventFlagActivity);
}

// The link is up: announce the channel, then report again what is held, so that the host
// learns the state it missed while the link was down.
static void input_link_up(Input* instance) {
    if(instance->intercom_ch) return;
    instance->intercom_ch = intercom_channel_open(instance->intercom, IntercomChannelIdInput, nullptr, nullptr);
    for(size_t i = 0; i < INPUT_PINS_COUNT; i++) {
        InputKeyState* key = &instance->key_states[i];
        if(key->level) input_send(instance, key, InputActionPress);
    }
}

static void input_custom_event_callback(uint32_t events, void* context) {
    Input* instance = (Input*)context;
    if(events & InputEventFlagEventsDropped) {
        uint32_t dropped = __atomic_exchange_n(&instance->encoder_dropped, 0u, __ATOMIC_SEQ_CST);
        if(dropped) VESK_LOG_W(TAG, "Event queue full, %lu encoder events dropped", (unsigned long)dropped);
    }
    if((events & InputEventFlagIntercomSync) && input_get_intercom_status(instance) == IntercomStatusOk) {
        input_link_up(instance);
    }
    if((events & InputEventFlagActivity) && !vesk_event_loop_timer_is_running(instance->debounce_timer)) {
        vesk_event_loop_timer_start(instance->debounce_timer, INPUT_DEBOUNCE_PERIOD_MS);
    }
}

// Runs in the thread that changed the link status, with the status locked: only stores and raises.
static void input_intercom_status_callback(const void* item, void* context) {
    Input* instance = (Input*)context;
    uint8_t status = *(const uint8_t*)item;
    __atomic_store_n(&instance->intercom_status, status, __ATOMIC_SEQ_CST);
    if(status == IntercomStatusOk) vesk_event_loop_set_custom_event(instance->event_loop, InputEventFlagIntercomSync);
}

static Input* input_alloc(void) {
    Input* instance = (Input*)malloc(sizeof(Input));
    instance->intercom_status = IntercomStatusUnknown;
    instance->event_pubsub = vesk_pubsub_alloc();
    instance->input_queue = vesk_message_queue_alloc(INPUT_QUEUE_SIZE, sizeof(InputCommonEvent));
    instance->event_loop = vesk_event_loop_alloc();
    instance->debounce_timer = vesk_event_loop_timer_alloc(
        instance->event_loop, input_debounce_step, VeskEventLoopTimerTypePeriodic, instance);
    instance->forward_timer =
        vesk_event_loop_timer_alloc(instance->event_loop, input_forward, VeskEventLoopTimerTypeOnce, instance);
    instance->key_states = (InputKeyState*)malloc(sizeof(InputKeyState) * INPUT_PINS_COUNT);
    instance->absolute_state = vesk_state_alloc(sizeof(InputAbsoluteState));
    return instance;
}

// What is held at start is reported at once, with its counter at the pressed end so that its
// release is debounced like any other. The edges register afterwards; the activity they raise
// is handled once the loop runs.
static void input_scan_at_start(Input* instance) {
    for(size_t i = 0; i < INPUT_PINS_COUNT; i++) {
        InputKeyState* key = &instance->key_states[i];
        key->pin = &input_pins[i];
        key->level = input_key_is_pressed(key);
        if(key->level) {
            key->debounce_count = INPUT_DEBOUNCE_STEPS;
            input_send(instance, key, InputActionPress);
        }
        vesk_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, input_pin_interrupt, instance);
    }
}

int32_t input_srv(void* arg) {
    (void)arg;
    Input* instance = input_alloc();
    input_scan_at_start(instance);
    // Published only after the scan, so that whoever opens the record sees what is held at start.
    vesk_record_create(INPUT_RECORD_NAME, instance);
    vesk_record_create(INPUT_EVENTS_RECORD_NAME, instance->event_pubsub);
    // The loop runs while the link is down (debouncing, local events); the channel is opened
    // once the link is up.
    instance->intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    vesk_state_subscribe(intercom_get_state(instance->intercom), input_intercom_status_callback, instance);
    vesk_event_loop_set_custom_event_callback(instance->event_loop, input_custom_event_callback, instance);
    vesk_event_loop_subscribe_message_queue(
        instance->event_loop, instance->input_queue, VeskEventLoopEventIn, input_queue_callback, instance);
    vesk_hal_qei_init();
    vesk_hal_qei_set_delta_pos_callback(input_encoder_callback, instance);
    vesk_event_loop_run(instance->event_loop);
    // A service never ends.
    vesk_crash();
}

InputAbsoluteState input_get_absolute_state(Input* instance) {
    vesk_check(instance);
    InputAbsoluteState state;
    vesk_state_get(instance->absolute_state, &state);
    return state;
}
