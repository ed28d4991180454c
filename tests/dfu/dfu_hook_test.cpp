// The firmware-update hint's state machine, with stand-ins for the records it opens: the input
// state and event hub, the link status and the status light's command queue.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "applications/services/input/input_i.h"
#include "applications/services/intercom/intercom_i.h"
#include "applications/services/startup_dfu_hook/startup_dfu_hook.h"
#include "applications/services/status_lights/status_lights_i.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

namespace {

// Runs the startup hook on its own thread against records created by a World, then checks which
// commands reached the status light queue and at which tick. A test chooses the held buttons and
// the link status in the constructor, calls start_hook, and then drives the hook through input
// events and link changes. A recorder thread drains the queue and stamps the commands, and seen()
// returns them relative to the hook's start. start_hook must come before hook_ended, which reads
// the thread it creates. The last test calls startup_dfu_hook_run directly instead.
struct Command {
    uint32_t tick;
    StatusLightsCommand command;
};

// Leaves the tick out of the comparison; tests check it separately where the timing matters.
bool is(const Command& c, StatusLightsPreset preset, uint8_t r, uint8_t g, uint8_t b) {
    return c.command.id == StatusLightsCommandIdRunPreset && c.command.preset == preset && c.command.color.r == r &&
           c.command.color.g == g && c.command.color.b == b;
}

// Used as the failure message, so that a wrong count or order shows the whole sequence. An orange
// command at tick 0 starts with "@0" and ends with "r255 g165 b0".
std::string show(const std::vector<Command>& commands) {
    std::string out;
    for(const Command& c : commands) {
        out += "@" + std::to_string(c.tick) + " preset " + std::to_string(c.command.preset) + " r" +
               std::to_string(c.command.color.r) + " g" + std::to_string(c.command.color.g) + " b" +
               std::to_string(c.command.color.b) + "\n";
    }
    return out;
}

// The records the hook opens, with what the test needs to drive and observe them.
struct World {
    Intercom intercom{};
    Input input{};
    StatusLights lights{};
    // Guards commands, which the recorder thread appends to while the test thread copies it.
    std::mutex mutex;
    std::vector<Command> commands;
    VeskThread* hook = nullptr;
    // Set by start_hook. Command ticks and end are counted from it, so an expected 3000 does not
    // depend on how long the setup took.
    uint32_t start = 0;
    uint32_t end = 0;

    // The states, the event hub and the queue are filled in before the records are created, so
    // whoever opens a record finds it complete.
    World(uint8_t buttons_held, IntercomStatus link) {
        // One byte is enough, because set_link stores the status as a uint8_t.
        intercom.state = vesk_state_alloc(1);
        set_link(link);
        input.absolute_state = vesk_state_alloc(sizeof(InputAbsoluteState));
        static_cast<InputAbsoluteState*>(vesk_state_acquire(input.absolute_state))->buttons = buttons_held;
        vesk_state_release(input.absolute_state);
        input.event_pubsub = vesk_pubsub_alloc();
        lights.command_queue = vesk_message_queue_alloc(STATUS_LIGHTS_COMMAND_QUEUE_SIZE, sizeof(StatusLightsCommand));
        vesk_record_create(INTERCOM_RECORD_NAME, &intercom);
        vesk_record_create(INPUT_RECORD_NAME, &input);
        vesk_record_create(INPUT_EVENTS_RECORD_NAME, input.event_pubsub);
        vesk_record_create(STATUS_LIGHTS_RECORD_NAME, &lights);
        VeskThread* recorder = vesk_thread_alloc_ex("Light", 2048, record_commands, this);
        vesk_thread_start(recorder);
    }

    // Also changes the link while the hook runs. Each acquire is paired with a release, as in the
    // constructor.
    void set_link(IntercomStatus status) {
        *static_cast<uint8_t*>(vesk_state_acquire(intercom.state)) = uint8_t(status);
        vesk_state_release(intercom.state);
    }

    // The event starts zeroed, so the fields not set here are zero.
    void publish_button(InputButton button, InputAction action) {
        InputCommonEvent event{};
        event.device = InputDeviceButton;
        event.button_event.button = button;
        event.button_event.action = action;
        vesk_pubsub_publish(input.event_pubsub, &event);
    }

    // Takes a ready-made event, for devices other than a button.
    void publish(InputCommonEvent event) { vesk_pubsub_publish(input.event_pubsub, &event); }

    void start_hook() {
        // Must be set before the thread starts, since run_hook subtracts it to get end.
        start = vesk_get_tick();
        hook = vesk_thread_alloc_ex("Hook thread", 1024, run_hook, this);
        vesk_thread_start(hook);
    }

    bool hook_ended() { return vesk_thread_get_state(hook) == VeskThreadStateStopped; }

    std::vector<Command> seen() {
        std::lock_guard<std::mutex> guard(mutex);
        // The copy is rebased, not the stored list, so a second call does not subtract start
        // twice.
        std::vector<Command> out = commands;
        for(Command& c : out) c.tick -= start;
        return out;
    }

    static int32_t run_hook(void* context) {
        World* world = static_cast<World*>(context);
        startup_dfu_hook_on_system_start();
        // Written only once the hook has returned. It is also 0 before that, so a test expecting 0
        // has to check hook_ended as well.
        world->end = vesk_get_tick() - world->start;
        return 0;
    }

    static int32_t record_commands(void* context) {
        World* world = static_cast<World*>(context);
        for(;;) {
            Command c{};
            // Waits without holding the mutex; otherwise seen() would block for as long as the
            // queue stays empty.
            EXPECT_EQ(vesk_message_queue_get(world->lights.command_queue, &c.command, VeskWaitForever), VeskStatusOk);
            // Read before the lock is taken, so that waiting for the mutex cannot shift the tick.
            c.tick = vesk_get_tick();
            std::lock_guard<std::mutex> guard(world->mutex);
            world->commands.push_back(c);
        }
    }
};

// A holder count of zero means that each open of a record was matched by a close, on whichever
// path the hook ended.
void expect_records_released() {
    for(const char* name : {INTERCOM_RECORD_NAME, INPUT_RECORD_NAME, INPUT_EVENTS_RECORD_NAME, STATUS_LIGHTS_RECORD_NAME}) {
        VeskRecordInfo info{};
        ASSERT_TRUE(vesk_record_get_info(name, &info)) << name;
        EXPECT_EQ(info.holders_count, 0u) << name;
    }
}

TEST(StartupDfuHook, ButtonNotHeldLeavesTheLightAlone) {
    fw_test_run_clean([] {
        // Two buttons are held, but not OK, so the mask is not empty and still must not start the
        // warning.
        World world(InputButtonMaskBack | InputButtonMaskStart, IntercomStatusUnknown);
        world.start_hook();
        vesk_delay_ms(10);
        EXPECT_TRUE(world.hook_ended());
        EXPECT_EQ(world.end, 0u);
        // Longer than the 3000 ticks of the warning, so a late command would be recorded too.
        vesk_delay_ms(5000);
        EXPECT_TRUE(world.seen().empty()) << show(world.seen());
        expect_records_released();
    });
}

// Blinking orange from the start; the release of the button after a second turns it off.
TEST(StartupDfuHook, ReleaseDuringTheWarningTurnsTheLightOff) {
    fw_test_run_clean([] {
        World world(InputButtonMaskOk, IntercomStatusUnknown);
        world.start_hook();
        vesk_delay_tick(1000);
        world.publish_button(InputButtonOk, InputActionRelease);
        // Gives the hook thread time to handle the release and return before its state is read.
        vesk_delay_ms(10);
        EXPECT_TRUE(world.hook_ended());
        EXPECT_EQ(world.end, 1000u);
        // Runs past tick 3000, where the red light would come if the release had not ended the
        // warning.
        vesk_delay_ms(5000);
        std::vector<Command> seen = world.seen();
        ASSERT_EQ(seen.size(), 2u) << show(seen);
        EXPECT_TRUE(is(seen[0], StatusLightsPresetBlink, 255, 165, 0)) << show(seen);
        EXPECT_EQ(seen[0].tick, 0u);
        EXPECT_TRUE(is(seen[1], StatusLightsPresetOff, 0, 0, 0)) << show(seen);
        EXPECT_EQ(seen[1].tick, 1000u);
        expect_records_released();
    });
}

// Other events do not cancel the warning; after three seconds the light turns red and stays red
// until the link is up (a failed link does not end it); then it goes off.
TEST(StartupDfuHook, HeldPastTheWarningShowsRedUntilTheLinkIsUp) {
    fw_test_run_clean([] {
        World world(InputButtonMaskOk, IntercomStatusUnknown);
        world.start_hook();
        vesk_delay_tick(500);
        // The right action on the wrong button, followed by the right button with the wrong
        // action. Neither may count as the release of OK.
        world.publish_button(InputButtonBack, InputActionRelease);
        world.publish_button(InputButtonOk, InputActionPress);
        InputCommonEvent encoder{};
        encoder.device = InputDeviceEncoder;
        encoder.encoder_delta = 0x0100;  // its high byte sits where a button event's action is
        world.publish(encoder);
        InputCommonEvent position{};
        position.device = InputDeviceSwitch;
        position.switch_position = InputSwitchPositionOff;
        world.publish(position);
        vesk_delay_tick(3500);  // 4000
        // In the red phase the release no longer ends the hook: it is still running at tick 5000,
        // and no command for tick 4000 appears below.
        world.publish_button(InputButtonOk, InputActionRelease);
        world.set_link(IntercomStatusErrorSync);
        vesk_delay_tick(1000);  // 5000
        EXPECT_FALSE(world.hook_ended());
        world.set_link(IntercomStatusOk);
        vesk_delay_ms(10);
        EXPECT_TRUE(world.hook_ended());
        // 500 + 3500 + 1000 ticks of delay lead up to the moment the link comes up.
        EXPECT_EQ(world.end, 5000u);
        std::vector<Command> seen = world.seen();
        ASSERT_EQ(seen.size(), 3u) << show(seen);
        EXPECT_TRUE(is(seen[0], StatusLightsPresetBlink, 255, 165, 0)) << show(seen);
        EXPECT_EQ(seen[0].tick, 0u);
        EXPECT_TRUE(is(seen[1], StatusLightsPresetStaticColor, 255, 0, 0)) << show(seen);
        EXPECT_EQ(seen[1].tick, 3000u);
        EXPECT_TRUE(is(seen[2], StatusLightsPresetOff, 0, 0, 0)) << show(seen);
        EXPECT_EQ(seen[2].tick, 5000u);
        expect_records_released();
    });
}

// The subscription reports a link that is up at once: the warning ends as it begins.
TEST(StartupDfuHook, LinkAlreadyUpCancelsAtOnce) {
    fw_test_run_clean([] {
        // OK is held together with Start, so the warning must begin even when OK is not the only
        // button down.
        World world(InputButtonMaskOk | InputButtonMaskStart, IntercomStatusOk);
        world.start_hook();
        vesk_delay_ms(10);
        EXPECT_TRUE(world.hook_ended());
        EXPECT_EQ(world.end, 0u);
        std::vector<Command> seen = world.seen();
        // The blink is still sent before the off command, although both fall within the first
        // tick.
        ASSERT_EQ(seen.size(), 2u) << show(seen);
        EXPECT_TRUE(is(seen[0], StatusLightsPresetBlink, 255, 165, 0)) << show(seen);
        EXPECT_TRUE(is(seen[1], StatusLightsPresetOff, 0, 0, 0)) << show(seen);
        EXPECT_EQ(seen[1].tick, 0u);
    });
}

// Once the hook has ended, nothing it subscribed to reaches it any more.
TEST(StartupDfuHook, EndedHookIsUnsubscribed) {
    fw_test_run_clean([] {
        World world(InputButtonMaskOk, IntercomStatusUnknown);
        world.start_hook();
        vesk_delay_tick(100);
        world.publish_button(InputButtonOk, InputActionRelease);
        vesk_delay_ms(10);
        ASSERT_TRUE(world.hook_ended());
        // The same release again, then the link going up and failing: each would be visible to a
        // subscription left behind. The count must stay at two, the blink and the off command.
        world.publish_button(InputButtonOk, InputActionRelease);
        world.set_link(IntercomStatusOk);
        world.set_link(IntercomStatusErrorTimeout);
        vesk_delay_ms(100);
        EXPECT_EQ(world.seen().size(), 2u) << show(world.seen());
        expect_records_released();
    });
}

TEST(StartupDfuHook, InvalidStateStopsTheSystem) {
    // Uses fw_test_run rather than fw_test_run_clean, because this run is expected to stop the
    // system.
    FwTestResult result = fw_test_run([] {
        World world(0, IntercomStatusUnknown);
        // The cast builds a state value the hook does not accept; the next line is reached only if
        // the call returns.
        startup_dfu_hook_run(&world.lights, StartupDfuHookState(7));
        ADD_FAILURE() << "returned";
    });
    expect_stop(result, "Invalid StartupDfuHookState value");
}

}  // namespace
