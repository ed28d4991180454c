/*
 * Lets tests work the device from outside: contacts are pressed by driving virtual GPIO pins, and
 * the status light is read back from virtual PWM channels. device_test_run wraps a firmware test
 * so that no contact state leaks between runs. Light values come from the live channels or, as
 * expected values, from a colour and a brightness. Timeline records them through the PWM observer,
 * which may run on another thread than the test, so its list is guarded by a mutex.
 */
#include "tests/input/device_fixture.h"

#include <sstream>

#include "applications/services/startup_dfu_hook/startup_dfu_hook.h"
#include "applications/services/status_lights/status_lights_i.h"
#include "sim/chip/chip_pwm.h"
#include "sim/kernel/host_kernel.h"
#include "tests/intercom/intercom_fixture.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

const Contact kContactOk{ChipGpioDomainUulp, 1};
const Contact kContactBack{ChipGpioDomainUulp, 3};
const Contact kContactStart{ChipGpioDomainUulp, 2};
const Contact kContactZorbel{ChipGpioDomainHp, 50};
const Contact kContactStatus{ChipGpioDomainUlp, 7};
const Contact kContactOff{ChipGpioDomainUulp, 0};
const Contact kContactApps{ChipGpioDomainUlp, 6};
const Contact kContactSettings{ChipGpioDomainHp, 51};

void press(Contact c) {
    chip_gpio_drive(c.domain, c.pin, false);
}

// Drives the pin high, so it is still held from outside. Only release_all_contacts stops driving
// it.
void release(Contact c) {
    chip_gpio_drive(c.domain, c.pin, true);
}

void release_all_contacts() {
    for(const Contact& c : {kContactOk, kContactBack, kContactStart, kContactZorbel, kContactStatus, kContactOff,
                            kContactApps, kContactSettings}) {
        chip_gpio_release(c.domain, c.pin);
    }
}

FwTestResult device_test_run(const std::function<void()>& body, std::initializer_list<Contact> held) {
    release_all_contacts();
    // Pressed before the firmware starts, so the contacts already read low during start-up.
    for(const Contact& c : held) press(c);
    FwTestResult result = fw_test_run(body);
    release_all_contacts();
    return result;
}

namespace {
constexpr uint32_t kRed = 0, kGreen = 2, kBlue = 3;
}

const Light kLightOff{0, false, 0, 0, 0};

// Ignores the tick, and ignores the colour when both are off, so any dark state equals kLightOff.
bool operator==(const Light& x, const Light& y) {
    return x.on == y.on && (!x.on || (x.r == y.r && x.g == y.g && x.b == y.b));
}

std::ostream& operator<<(std::ostream& out, const Light& l) {
    if(!l.on) return out << "@" << l.tick << " off";
    return out << "@" << l.tick << " r" << l.r << " g" << l.g << " b" << l.b;
}

std::string show(const std::vector<Light>& lights) {
    std::ostringstream out;
    for(const Light& l : lights) out << l << "\n";
    return out.str();
}

Light light_now() {
    ChipPwmChannelState r = chip_pwm_channel(kRed), g = chip_pwm_channel(kGreen), b = chip_pwm_channel(kBlue);
    // The light counts as on only while all three channels run.
    return Light{hk_tick_count(), r.running && g.running && b.running, r.duty, g.duty, b.duty};
}

// Reads the period from the red channel at the time of the call and uses it for all three colours.
// With a period of 1000, a scaled component of 32768 gives 1000 * 32768 / 65536 = 500. The product
// is formed in 64 bits so it cannot overflow.
Light light_of(Color c, float brightness) {
    uint32_t period = chip_pwm_channel(kRed).period;
    auto duty = [&](uint8_t component) {
        return uint32_t(uint64_t(period) * status_lights_scale_component(component, brightness) / 65536u);
    };
    return Light{0, true, duty(c.r), duty(c.g), duty(c.b)};
}

Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Color{.b = b, .g = g, .r = r, .a = 0};
}

Timeline::Timeline() {
    chip_pwm_set_observer(observe, this);
}

Timeline::~Timeline() {
    // The observer holds a plain pointer to this object, so it must be removed before the members
    // go.
    chip_pwm_set_observer(nullptr, nullptr);
}

std::vector<Light> Timeline::changes() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Light> out;
    for(const Light& l : seen_) {
        // A later state of the same tick replaces the earlier one, which hides the steps between
        // channel updates. The comparison follows the removal, so red at tick 1, then green and
        // red again at tick 2, leaves only the entry for tick 1.
        if(!out.empty() && out.back().tick == l.tick) out.pop_back();
        if(!out.empty() && out.back() == l) continue;
        out.push_back(l);
    }
    return out;
}

void Timeline::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    seen_.clear();
}

void Timeline::observe(uint32_t, void* context) {
    Timeline* self = static_cast<Timeline*>(context);
    // Reads the channels before taking the mutex, so no chip call is made while it is held.
    Light l = light_now();
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->seen_.push_back(l);
}

Intercom* device_start_services() {
    Intercom* intercom = intercom_test_start_service();
    VeskThread* input = vesk_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
    // Nothing here waits for the input and lights threads to become ready.
    vesk_thread_start(input);
    VeskThread* lights = vesk_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr);
    vesk_thread_start(lights);
    return intercom;
}

namespace {

int32_t dfu_hook_thread(void*) {
    startup_dfu_hook_on_system_start();
    return 0;
}

}  // namespace

void device_start_dfu_hook() {
    VeskThread* thread = vesk_thread_alloc_ex("Hook thread", 1024, dfu_hook_thread, nullptr);
    vesk_thread_start(thread);
}
