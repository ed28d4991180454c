/*
 * Drives the start-up hint as a small state machine fed by thread flags. The hook opens its
 * records, subscribes two callbacks that turn a button release and a synchronised link into flags,
 * and reads the button once; if it is held, startup_dfu_hook_run goes through the warning, red and
 * off states. The callbacks do no more than set flags, so the state and the light commands stay in
 * the hook's thread. At the end the subscriptions are dropped before the records are closed.
 */
#include "applications/services/startup_dfu_hook/startup_dfu_hook.h"

#include "applications/services/intercom/intercom.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_pubsub.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_state.h"
#include "vesk/core/vesk_thread.h"

// The object lives on the stack of startup_dfu_hook_on_system_start and both subscriptions hold
// its address, so that function must unsubscribe them before it returns.
typedef struct {
    Input* input;
    Intercom* intercom;
    StatusLights* status_lights;
    VeskPubSub* input_events;
    VeskPubSubSubscription* input_events_subscription;
    VeskStateSub* intercom_state_subscription;
    VeskThreadId thread_id;  // the hook thread, which the callbacks signal
} StartupDfuHook;

static const Color startup_dfu_hook_warn_color = {.b = 0, .g = 165, .r = 255, .a = 0};
static const Color startup_dfu_hook_enter_color = {.b = 0, .g = 0, .r = 255, .a = 0};

// Runs in the input service's thread.
static void startup_dfu_hook_input_event_callback(void* message, void* context) {
    StartupDfuHook* hook = (StartupDfuHook*)context;
    const InputCommonEvent* event = (const InputCommonEvent*)message;
    if(event->device == InputDeviceButton && event->button_event.button == dfu_boot_button &&
       event->button_event.action == InputActionRelease) {
        vesk_thread_flags_set(hook->thread_id, StartupDfuHookFlagButtonRelease);
    }
}

// Runs at subscription (the link may be up already) and in the thread that changes the status.
static void startup_dfu_hook_intercom_status_callback(const void* item, void* context) {
    StartupDfuHook* hook = (StartupDfuHook*)context;
    if(*(const uint8_t*)item == IntercomStatusOk) {
        vesk_thread_flags_set(hook->thread_id, StartupDfuHookFlagIntercomSync);
    }
}

// Ends in one of two ways: 3000 ms without a flag lead on to red, while a release or a
// synchronised link leads to abort. If the link was already up at subscription, its flag is
// pending and the wait ends at once.
static StartupDfuHookState startup_dfu_hook_warn(StatusLights* status_lights) {
    status_lights_run_preset(status_lights, StatusLightsPresetBlink, startup_dfu_hook_warn_color);
    uint32_t flags = vesk_thread_flags_wait(StartupDfuHookFlagAny, VeskFlagWaitAny, STARTUP_DFU_HOOK_WARN_MS);
    // A timeout is the expected way on to red, so it is picked out before the check that stops on
    // error values.
    if(flags == VeskFlagErrorTimeout) return StartupDfuHookStateDfuEnter;
    vesk_check(!(flags & VeskFlagError));
    return StartupDfuHookStateAbort;
}

static StartupDfuHookState startup_dfu_hook_enter(StatusLights* status_lights) {
    status_lights_run_preset(status_lights, StatusLightsPresetStaticColor, startup_dfu_hook_enter_color);
    // The release flag is left out of this wait: once the light is red, letting go of the button
    // no longer ends the hint.
    uint32_t flags = vesk_thread_flags_wait(StartupDfuHookFlagIntercomSync, VeskFlagWaitAny, VeskWaitForever);
    vesk_check(!(flags & VeskFlagError));
    return StartupDfuHookStateAbort;
}

void startup_dfu_hook_run(StatusLights* status_lights, StartupDfuHookState state) {
    while(state != StartupDfuHookStateExit) {
        switch(state) {
        case StartupDfuHookStateDfuWarn:
            state = startup_dfu_hook_warn(status_lights);
            break;
        case StartupDfuHookStateDfuEnter:
            state = startup_dfu_hook_enter(status_lights);
            break;
        case StartupDfuHookStateAbort:
            // The colour is a filler, since Off has no preset that would use it.
            status_lights_run_preset(status_lights, StatusLightsPresetOff, Color{});
            state = StartupDfuHookStateExit;
            break;
        default:
            vesk_crash("Invalid StartupDfuHookState value");
        }
    }
}

void startup_dfu_hook_on_system_start(void) {
    StartupDfuHook hook = {};
    // Set before subscribing, because the link callback may run during the subscription and needs
    // the id.
    hook.thread_id = vesk_thread_get_current_id();
    hook.input = (Input*)vesk_record_open(INPUT_RECORD_NAME);
    hook.intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    hook.status_lights = (StatusLights*)vesk_record_open(STATUS_LIGHTS_RECORD_NAME);
    hook.input_events = (VeskPubSub*)vesk_record_open(INPUT_EVENTS_RECORD_NAME);
    hook.input_events_subscription =
        vesk_pubsub_subscribe(hook.input_events, startup_dfu_hook_input_event_callback, &hook);
    hook.intercom_state_subscription =
        vesk_state_subscribe(intercom_get_state(hook.intercom), startup_dfu_hook_intercom_status_callback, &hook);

    // Subscribed first: a release reported after this read reaches the callback.
    if(input_get_absolute_state(hook.input).buttons & dfu_boot_button_mask) {
        startup_dfu_hook_run(hook.status_lights, StartupDfuHookStateDfuWarn);
    }

    vesk_state_unsubscribe(hook.intercom_state_subscription);
    vesk_pubsub_unsubscribe(hook.input_events, hook.input_events_subscription);
    vesk_record_close(INPUT_EVENTS_RECORD_NAME);
    vesk_record_close(STATUS_LIGHTS_RECORD_NAME);
    vesk_record_close(INTERCOM_RECORD_NAME);
    vesk_record_close(INPUT_RECORD_NAME);
}
