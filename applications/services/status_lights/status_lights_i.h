// The status lights service's inside: the service object and the steps of its work, all run in
// the service thread except the channel's receive callback.
#pragma once

#include <stddef.h>

#include "applications/services/intercom/intercom.h"
#include "applications/services/status_lights/presets/status_lights_presets.h"
#include "applications/services/status_lights/status_lights.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_state.h"

#define STATUS_LIGHTS_COMMAND_QUEUE_SIZE 8u

// Custom events of the service loop.
typedef enum {
    StatusLightsEventSyncDone = 1,       // the link is up: open the channel
    StatusLightsEventIntercomError = 2,  // the link failed: stop the preset, outputs off
} StatusLightsEvent;

struct StatusLights {
    VeskEventLoop* event_loop;
    VeskMessageQueue* command_queue;
    VeskEventLoopTimer* timer;  // steps the running preset
    Intercom* intercom;
    VeskStateSub* intercom_subscription;
    IntercomChannel* channel;  // null until the link is up
    void* preset_instance;     // state of the running preset, or null
    const StatusLightsPresetBase* preset_api;  // the selected preset, or null (Off)
    Color active_color;  // produced by the last step
    float brightness;    // 0.0 to 1.0
    uint32_t repeat_counter;  // steps done by the running preset
};

// Creates the service in the calling thread (which owns its loop) and publishes the record.
StatusLights* status_lights_alloc(void);

// Receives the host's commands (in the link's receive thread): a frame must be one command.
void status_lights_intercom_rx_callback(const void* data, size_t size, void* context);

// Runs one command taken from the queue; commands outside the protocol are dropped with a warning.
void status_lights_process_command(StatusLights* instance, const StatusLightsCommand* command);
void status_lights_do_run_preset(StatusLights* instance, const StatusLightsCommand* command);
void status_lights_do_set_brightness(StatusLights* instance, const StatusLightsCommand* command);

// One step of the running preset (the timer's callback and the first step).
void status_lights_run_pattern(void* context);

// The 16-bit duty of one colour component (0 to 255) at a brightness (0.0 to 1.0): a gamma
// curve of exponent 1.85 with a floor of 4 for any lit component.
uint16_t status_lights_scale_component(uint8_t component, float brightness);
// Shows a colour at a brightness on the three PWM outputs.
void status_lights_set_output(Color color, float brightness);
