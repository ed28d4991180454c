// Pins: configuration, reads, edge interrupts with their slot tables and stops, start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_nvic.h"
#include "targets/vesk_hal/vesk_hal_gpio.h"
#include "targets/vesk_hal/vesk_hal_resources.h"
#include "tests/board/board_run.h"
#include "tests/support/fw_check.h"
#include "vesk/core/vesk_log.h"

namespace {

// Journal of callback labels in the order they ran. Callbacks add to it from interrupt context,
// and the test body reads it once they are done.
std::vector<std::string> calls;

// The context must point to a null-terminated text that is still valid when the interrupt fires.
// The tests pass literals, which live as long as the program.
void record(void* context) {
    calls.push_back(static_cast<const char*>(context));
}

// Pins, slots and interrupt lines as the board's start-up leaves them.
void pins_ready() {
    board_early();
    vesk_hal_resources_init();
    // The vector lies outside the firmware image, so a power cycle does not empty it and labels
    // from an earlier run would stay in it.
    calls.clear();
}

TEST(BoardGpio, ConfigurationReachesThePad) {
    FwTestResult result = board_run([] {
        board_early();
        const GpioPin hp{GpioTypeHp, 40};
        vesk_hal_gpio_init_ex(&hp, GpioModeOutputPushPull, GpioPullDown, GpioSpeedHigh, GpioAltFn10);
        ChipGpioPinState s = chip_gpio_pin_state(ChipGpioDomainHp, 40);
        EXPECT_TRUE(s.drives);
        EXPECT_EQ(s.function, 10);
        // Pull codes as the pad reports them: 0 is none, 1 is up and 2 is down.
        EXPECT_EQ(s.pull, 2);
        EXPECT_TRUE(s.high_speed);
        EXPECT_TRUE(s.receiver);
        // Open drain: not driving, output value 0 ready for when it is switched to output.
        vesk_hal_gpio_init(&hp, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
        // The state is a snapshot returned by value, so it has to be fetched again after each
        // change to the pin.
        s = chip_gpio_pin_state(ChipGpioDomainHp, 40);
        EXPECT_FALSE(s.drives);
        EXPECT_FALSE(s.output_value);
        // The plain init takes no function argument and puts the pad back to function 0, undoing
        // the 10 set above.
        EXPECT_EQ(s.function, 0);

        const GpioPin uulp{GpioTypeUulp, 2};
        vesk_hal_gpio_init_ex(&uulp, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn3);
        s = chip_gpio_pin_state(ChipGpioDomainUulp, 2);
        EXPECT_TRUE(s.drives);
        EXPECT_EQ(s.function, 3);
        vesk_hal_gpio_init_simple(&uulp, GpioModeInput);
        EXPECT_FALSE(chip_gpio_pin_state(ChipGpioDomainUulp, 2).drives);

        // Makes a ULP pad available to the HP side; the last argument is the routing mode that the
        // pad then reports. An HP pin is refused here, as MisuseStops shows.
        vesk_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, 3);
        s = chip_gpio_pin_state(ChipGpioDomainUlp, 2);
        EXPECT_TRUE(s.routed_to_hp);
        EXPECT_EQ(s.routing_mode, 3);
    });
    expect_clean(result);
}

TEST(BoardGpio, ReadsThePadLevel) {
    FwTestResult result = board_run([] {
        board_early();
        // Input with pull-up: high until something outside pulls it down.
        EXPECT_TRUE(vesk_hal_gpio_read(&gpio_sw_zorbel));
        // HP pad 50 is the one behind gpio_sw_zorbel, so driving it from outside overrides the
        // pull-up.
        chip_gpio_drive(ChipGpioDomainHp, 50, false);
        EXPECT_FALSE(vesk_hal_gpio_read(&gpio_sw_zorbel));
        // Once nothing drives the pad the pull-up decides again, which shows that the low level
        // was not latched.
        chip_gpio_release(ChipGpioDomainHp, 50);
        EXPECT_TRUE(vesk_hal_gpio_read(&gpio_sw_zorbel));
        // Pull-down, and an output that reads back what it drives.
        const GpioPin pin{GpioTypeUlp, 5};
        vesk_hal_gpio_init(&pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
        EXPECT_FALSE(vesk_hal_gpio_read(&pin));
        vesk_hal_gpio_init(&pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
        // Nothing has been written to the pin, so the output has its starting level, low.
        EXPECT_FALSE(vesk_hal_gpio_read(&pin));
    });
    expect_clean(result);
}

TEST(BoardGpio, StartUpConfiguresUnusedAndInputPins) {
    FwTestResult result = board_run([] {
        board_early();
        for(const GpioPin* pin : unused_pins) {
            // The cast needs GpioType and ChipGpioDomain to number the domains alike. Reordering
            // one of them alone would make these checks look at the wrong pad.
            ChipGpioPinState s = chip_gpio_pin_state(ChipGpioDomain(pin->type), pin->pin);
            EXPECT_FALSE(s.drives) << int(pin->pin);
            EXPECT_EQ(s.pull, 1) << int(pin->pin);
        }
        for(const InputPin& row : input_pins) {
            ChipGpioPinState s = chip_gpio_pin_state(ChipGpioDomain(row.gpio->type), row.gpio->pin);
            EXPECT_FALSE(s.drives) << row.name;
            EXPECT_TRUE(s.receiver) << row.name;
            // Always-on pins are set up without a pull, since asking for one on them stops the
            // firmware. The other inputs use a pull-up.
            EXPECT_EQ(s.pull, row.gpio->type == GpioTypeUulp ? 0 : 1) << row.name;
        }
        EXPECT_EQ(chip_gpio_read(ChipGpioRegPadSelect, 0), 0x3FFDFEu);
        EXPECT_EQ(chip_gpio_read(ChipGpioRegPadSelect, 1), 0xFCEu);
        // Start-up has two steps: the early one has already set up the pads, and this one prepares
        // the interrupt lines checked below.
        vesk_hal_resources_init();
        for(int irqn : {52, 53, 54, 55, 56, 57, 58, 59, 18, 21}) {
            EXPECT_EQ(chip_nvic_get_priority(irqn), 5u) << irqn;
            EXPECT_TRUE(chip_nvic_is_enabled(irqn)) << irqn;
        }
    });
    expect_clean(result);
    EXPECT_TRUE(log_has(result.log, "[VeskHalResources] \033[0mInit OK")) << result.log;
}

TEST(BoardGpio, InputTableFollowsTheInputService) {
    const char* names[] = {"Ok", "Back", "Start/Pause", "Switch Zorbel", "Switch Status", "Switch Off", "Switch Apps",
                           "Switch Settings"};
    const GpioPin* pins[] = {&gpio_sw_ok,     &gpio_sw_back, &gpio_sw_start_pause, &gpio_sw_zorbel,
                             &gpio_sw_status, &gpio_sw_off,  &gpio_sw_apps,        &gpio_sw_settings};
    // Row i of the table is compared with entry i of both arrays, so a new input needs an entry in
    // each of them at the same position.
    for(size_t i = 0; i < INPUT_PINS_COUNT; i++) {
        EXPECT_STREQ(input_pins[i].name, names[i]);
        EXPECT_EQ(input_pins[i].gpio, pins[i]);
        // The first three rows are buttons, which report both edges so that press and release are
        // seen. The switches report the falling edge alone.
        EXPECT_EQ(input_pins[i].cond, i < 3 ? GpioConditionRiseFall : GpioConditionFall) << names[i];
        EXPECT_EQ(input_pins[i].device, i < 3 ? InputDeviceButton : InputDeviceSwitch) << names[i];
    }
    EXPECT_EQ(input_pins[1].button, InputButtonBack);
    EXPECT_EQ(input_pins[2].button, InputButtonStart);
    EXPECT_EQ(input_pins[4].pos, InputSwitchPositionStatus);
    EXPECT_EQ(input_pins[5].pos, InputSwitchPositionOff);
    EXPECT_EQ(input_pins[7].pos, InputSwitchPositionSettings);
}

TEST(BoardGpio, EdgesRunTheirCallbacksInInterruptContext) {
    FwTestResult result = board_run([] {
        pins_ready();
        // Static, so that the handler below can set it without a capture. The next line clears
        // what an earlier run may have left.
        static bool in_isr;
        in_isr = false;
        vesk_hal_gpio_add_int_callback(&gpio_sw_zorbel, GpioConditionFall, record, (void*)"zorbel");
        vesk_hal_gpio_add_int_callback(&gpio_sw_apps, GpioConditionRiseFall, record, (void*)"apps");
        vesk_hal_gpio_add_int_callback(
            &gpio_sw_ok, GpioConditionRise,
            [](void*) {
                in_isr = hk_in_isr();
                calls.push_back("ok");
            },
            nullptr);
        // Slots are counted per domain, so the first HP pin and the first ULP pin both get slot 0.
        // A slot holds the address of the GpioPin, not a copy, so the pin object must outlive its
        // registration.
        EXPECT_EQ(gpio_interrupt.hp_ulp[GpioTypeHp][0].gpio, &gpio_sw_zorbel);
        EXPECT_EQ(gpio_interrupt.hp_ulp[GpioTypeUlp][0].gpio, &gpio_sw_apps);

        chip_gpio_drive(ChipGpioDomainHp, 50, false);  // falling: reported
        chip_gpio_drive(ChipGpioDomainHp, 50, true);   // rising: not watched
        chip_gpio_drive(ChipGpioDomainUlp, 6, false);
        chip_gpio_drive(ChipGpioDomainUlp, 6, true);
        chip_gpio_drive(ChipGpioDomainUulp, 1, false);  // falling: not watched
        chip_gpio_drive(ChipGpioDomainUulp, 1, true);
        // Lets interrupts that are still pending run before the journal is read.
        hk_task_delay(1);
        // Six edges give four calls: one fall for zorbel, both edges for apps and one rise for ok.
        // The two edges that nobody watches leave no label.
        EXPECT_EQ(calls, (std::vector<std::string>{"zorbel", "apps", "apps", "ok"}));
        EXPECT_TRUE(in_isr);
        // Each status was cleared after its callback.
        EXPECT_EQ(chip_gpio_read(ChipGpioRegHpSlotStatus, 0), 0u);
        EXPECT_EQ(chip_gpio_read(ChipGpioRegUlpSlotStatus, 0), 0u);
        EXPECT_EQ(chip_gpio_read(ChipGpioRegUulpIntStatus, 0), 0u);
        for(auto [domain, pin] : {std::pair{ChipGpioDomainHp, 50u}, {ChipGpioDomainUlp, 6u}, {ChipGpioDomainUulp, 1u}})
            chip_gpio_release(domain, pin);
    });
    expect_clean(result);
}

TEST(BoardGpio, NinthRegistrationInADomainStops) {
    struct Case {
        GpioType type;
        uint8_t first_pin;
    };
    for(const Case& c : {Case{GpioTypeHp, 30}, Case{GpioTypeUlp, 0}}) {
        // Static, so that the body can read the current row without a capture.
        static Case current;
        current = c;
        FwTestResult result = board_run([] {
            pins_ready();
            // Static, because the slots keep the addresses of these pins after the registering
            // call has returned.
            static GpioPin pins[9];
            // The four always-on pins take no slots.
            for(uint8_t i = 0; i < 4; i++) {
                pins[i] = GpioPin{GpioTypeUulp, i};
                vesk_hal_gpio_add_int_callback(&pins[i], GpioConditionFall, record, (void*)"uulp");
            }
            for(uint8_t i = 0; i < 8; i++) {
                // For HP, pins 30 to 37 fill the eight slots and pin 38 is the ninth. For ULP they
                // are pins 0 to 7, then 8.
                pins[i] = GpioPin{current.type, uint8_t(current.first_pin + i)};
                vesk_hal_gpio_add_int_callback(&pins[i], GpioConditionFall, record, (void*)"pin");
            }
            // The marker reaches the log after eight good registrations, so finding it proves that
            // the stop came at the ninth and not earlier.
            vesk_log_puts("eight taken\n");
            pins[8] = GpioPin{current.type, uint8_t(current.first_pin + 8)};
            vesk_hal_gpio_add_int_callback(&pins[8], GpioConditionFall, record, (void*)"pin");
        });
        expect_stop(result, "eight taken");
        EXPECT_TRUE(log_has(result.log, "Maximum HP/ULP interrupt count exceeded")) << result.log;
    }
}

TEST(BoardGpio, MisuseStops) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    // The last two rows call the interrupt handlers directly as functions, so no line has to be
    // enabled or made pending to reach their stop.
    const Case cases[] = {
        {"pull on an always-on pin", [] { vesk_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullUp, GpioSpeedLow); },
         "vesk_check failed"},
        {"unknown mode",
         [] { vesk_hal_gpio_init_simple(&gpio_sw_zorbel, GpioMode(3)); }, "vesk_check failed"},
        {"unknown domain",
         [] {
             static const GpioPin pin{GpioType(3), 0};
             vesk_hal_gpio_init_simple(&pin, GpioModeInput);
         },
         "vesk_check failed"},
        {"routing an HP pin", [] { vesk_hal_gpio_enable_ulp_on_hp(&gpio_sw_zorbel, 3); }, "vesk_check failed"},
        {"null callback", [] { vesk_hal_gpio_add_int_callback(&gpio_sw_zorbel, GpioConditionFall, nullptr, nullptr); },
         "vesk_check failed"},
        {"group interrupt", [] { IRQ050_Handler(); }, "Not implemented"},
        {"ULP group interrupt", [] { IRQ019_Handler(); }, "Not implemented"},
    };
    for(const Case& c : cases) {
        static const Case* current;
        // The pointer is set before the run, and the body then calls the row's function through
        // it.
        current = &c;
        FwTestResult result = board_run([] {
            // The early start-up is enough: these stops come from checks in the calls themselves
            // and do not need the interrupt lines set up.
            board_early();
            current->body();
        });
        // The case name goes along so that a failure tells which row of the table it came from.
        expect_stop(result, c.message, c.name);
    }
}

}  // namespace
