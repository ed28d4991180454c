/*
 * Plays presets from one event loop. Commands from the host and from other services meet in
 * command_queue; the loop takes them out one at a time and passes each to a handler, which selects
 * a preset or stores the brightness. A running preset is the pair preset_api and preset_instance,
 * stepped by the periodic timer, and each step's colour goes on to the PWM outputs. Callbacks from
 * other threads just queue or signal, so the preset state stays in the service thread and is used
 * without a lock.
 */
#include "applications/services/status_lights/status_lights_i.h"

#include <stdlib.h>

#include "targets/vesk_hal/vesk_hal_pwm.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "StatusLights"

void status_lights_set_output(Color color, float brightness) {
    vesk_hal_pwm_set_rgb(status_lights_scale_component(color.r, brightness),
                         status_lights_scale_component(color.g, brightness),
                         status_lights_scale_component(color.b, brightness));
}

// Frees the state through preset_api, so it has to run before another preset is selected. A null
// preset_instance means that nothing is playing, and the call then does nothing. Clearing
// preset_api and stopping the PWM are left to the caller.
static void status_lights_stop_preset(StatusLights* instance) {
    if(!instance->preset_instance) return;
    instance->preset_api->free(instance->preset_instance);
    instance->preset_instance = nullptr;
    vesk_event_loop_timer_stop(instance->timer);
}

void status_lights_run_pattern(void* context) {
    StatusLights* instance = (StatusLights*)context;
    const StatusLightsPresetBase* api = instance->preset_api;
    vesk_assert(api && instance->preset_instance);
    api->run(instance->preset_instance, &instance->active_color);
    status_lights_set_output(instance->active_color, api->override_brightness ? 1.0f : instance->brightness);
    if(api->repeat_count == 0) return;
    // The first step counts too: the notification, 6 steps of 500 ms, reaches its sixth step 2.5 s
    // after the start, and that step is a black one.
    instance->repeat_counter++;
    if(instance->repeat_counter >= api->repeat_count) {
        // The selection and the last colour stay: a later brightness change re-applies them
        // while the outputs are off, with no visible effect.
        status_lights_stop_preset(instance);
        vesk_hal_pwm_stop();
    }
}

void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command) {
    if(command->preset >= StatusLightsPresetsCount) {
        VESK_LOG_W(TAG, "Preset %u does not exist, command dropped", (unsigned)command->preset);
        return;
    }
    status_lights_stop_preset(instance);
    instance->preset_api = status_lights_preset_list[command->preset];
    if(!instance->preset_api) {
        vesk_hal_pwm_stop();
        return;
    }
    vesk_hal_pwm_start();
    instance->preset_instance = instance->preset_api->alloc(command->color);
    instance->repeat_counter = 0;
    // Started before the first step, because a step that reaches repeat_count stops the timer
    // again. In the opposite order the timer would go on without a preset state and trip the
    // assertion in status_lights_run_pattern.
    vesk_event_loop_timer_start(instance->timer, instance->preset_api->period_ms);
    status_lights_run_pattern(instance);
}

void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command) {
    if(command->brightness > 100) {
        VESK_LOG_W(TAG, "Brightness %u%% is above 100%%, command dropped", (unsigned)command->brightness);
        return;
    }
    instance->brightness = (float)command->brightness * 0.01f;
    // Applied at once, as a static colour would otherwise wait up to a second for its next step.
    // With Off selected the value is just stored: 50 percent becomes 0.5 for the next preset.
    if(instance->preset_api) status_lights_set_output(instance->active_color, instance->brightness);
}

typedef void (*StatusLightsCommandHandler)(StatusLights* instance, const StatusLightsCommand* command);

// Indexed by StatusLightsCommandId, so the order must follow that enum.
static const StatusLightsCommandHandler command_handlers[StatusLightsCommandIdMax] = {
    status_lights_do_run_preset,
    status_lights_do_set_brightness,
};

void status_lights_process_command(StatusLights* instance, const StatusLightsCommand* command) {
    // The receive callback checks just the size of a frame, so the id has to be checked here
    // before it indexes the table.
    if(command->id >= StatusLightsCommandIdMax) {
        VESK_LOG_W(TAG, "Unknown command id %u, command dropped", (unsigned)command->id);
        return;
    }
    command_handlers[command->id](instance, command);
}

static void status_lights_queue_callback(void* object, void* context) {
    StatusLights* instance = (StatusLights*)context;
    StatusLightsCommand command;
    // The loop calls this when a message is waiting, so there is no timeout; finding the queue
    // empty stops the system.
    VeskStatus status = vesk_message_queue_get((VeskMessageQueue*)object, &command, 0);
    vesk_check(status == VeskStatusOk);
    status_lights_process_command(instance, &command);
}

void status_lights_intercom_rx_callback(const void* data, size_t size, void* context) {
    StatusLights* instance = (StatusLights*)context;
    // The queue is given no length and its items are six bytes, so a shorter frame would be read
    // past its end.
    if(size != sizeof(StatusLightsCommand)) {
        VESK_LOG_W(TAG, "Frame of %u bytes is not a command, dropped", (unsigned)size);
        return;
    }
    // A full queue holds the host back through the link's flow control.
    VeskStatus status = vesk_message_queue_put(instance->command_queue, data, VeskWaitForever);
    vesk_check(status == VeskStatusOk);
}

static void status_lights_link_lost(StatusLights* instance) {
    status_lights_stop_preset(instance);
    // With no selection, a later brightness command does not write the old colour to the outputs.
    instance->preset_api = nullptr;
    vesk_hal_pwm_stop();
}

static void status_lights_custom_event_callback(uint32_t events, void* context) {
    StatusLights* instance = (StatusLights*)context;
    if(events & StatusLightsEventIntercomError) {
        // A link that failed right after coming up is not worth a channel: opening it could wait
        // for the dead link forever.
        status_lights_link_lost(instance);
        return;
    }
    // The channel pointer is kept when the link fails, so a later sync does not open a second one.
    if((events & StatusLightsEventSyncDone) && !instance->channel) {
        instance->channel = intercom_channel_open(
            instance->intercom, IntercomChannelIdStatusLights, status_lights_intercom_rx_callback, instance);
    }
}

// Runs in the thread that changed the link status, with the status locked: only signals.
static void status_lights_intercom_status_callback(const void* item, void* context) {
    StatusLights* instance = (StatusLights*)context;
    switch(*(const uint8_t*)item) {
    case IntercomStatusOk:
        vesk_event_loop_set_custom_event(instance->event_loop, StatusLightsEventSyncDone);
        break;
    case IntercomStatusErrorSync:
    case IntercomStatusErrorFraming:
    case IntercomStatusErrorTimeout:
        vesk_event_loop_set_custom_event(instance->event_loop, StatusLightsEventIntercomError);
        break;
    default:
        break;
    }
}

StatusLights* status_lights_alloc(void) {
    StatusLights* instance = (StatusLights*)malloc(sizeof(StatusLights));
    instance->brightness = 1.0f;
    instance->event_loop = vesk_event_loop_alloc();
    vesk_event_loop_set_custom_event_callback(instance->event_loop, status_lights_custom_event_callback, instance);
    instance->command_queue = vesk_message_queue_alloc(STATUS_LIGHTS_COMMAND_QUEUE_SIZE, sizeof(StatusLightsCommand));
    vesk_event_loop_subscribe_message_queue(
        instance->event_loop, instance->command_queue, VeskEventLoopEventIn, status_lights_queue_callback, instance);
    instance->timer = vesk_event_loop_timer_alloc(
        instance->event_loop, status_lights_run_pattern, VeskEventLoopTimerTypePeriodic, instance);
    instance->intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    // The callback may run from here on and signals the event loop, which therefore has to exist
    // already.
    instance->intercom_subscription =
        vesk_state_subscribe(intercom_get_state(instance->intercom), status_lights_intercom_status_callback, instance);
    // Published last, so that clients find the command queue ready.
    vesk_record_create(STATUS_LIGHTS_RECORD_NAME, instance);
    return instance;
}

int32_t status_lights_srv(void* arg) {
    (void)arg;
    StatusLights* instance = status_lights_alloc();
    vesk_event_loop_run(instance->event_loop);
    // A service never ends.
    vesk_crash();
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    vesk_check(instance);
    vesk_check(preset < StatusLightsPresetsCount);
    StatusLightsCommand command = {};
    command.id = StatusLightsCommandIdRunPreset;
    command.preset = (uint8_t)preset;
    command.color = color;
    // The service thread is the one that empties the queue, so a call from that thread with the
    // queue full would never return.
    VeskStatus status = vesk_message_queue_put(instance->command_queue, &command, VeskWaitForever);
    vesk_check(status == VeskStatusOk);
}
