// What the tests of the device services share: the board's contacts as the virtual chip sees
// them, the status light as its PWM block shows it, and the device started as the boot starts it
// (board, host link, input, status lights, optionally the firmware-update hint).
#pragma once

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/status_lights/status_lights.h"
#include "sim/chip/chip_gpio.h"
#include "tests/support/fw_test.h"

// One contact of the board. Contacts are active low.
struct Contact {
    ChipGpioDomain domain;
    uint32_t pin;
};

extern const Contact kContactOk, kContactBack, kContactStart;
extern const Contact kContactZorbel, kContactStatus, kContactOff, kContactApps, kContactSettings;

void press(Contact c);
void release(Contact c);
// No contact driven from outside.
void release_all_contacts();

// fw_test_run with every contact open and the chip at reset, `held` pressed through power-up;
// every contact open again afterwards.
FwTestResult device_test_run(const std::function<void()>& body, std::initializer_list<Contact> held = {});

// The light as the PWM block shows it: the duty counts of red, green and blue, or off.
struct Light {
    uint32_t tick;
    bool on;
    uint32_t r, g, b;
};
bool operator==(const Light& x, const Light& y);
std::ostream& operator<<(std::ostream& out, const Light& light);
std::string show(const std::vector<Light>& lights);

extern const Light kLightOff;

Light light_now();
// The duty counts a colour shows at a brightness (0.0 to 1.0).
Light light_of(Color color, float brightness);
Color rgb(uint8_t r, uint8_t g, uint8_t b);

// Every change of the light while it exists, one entry per tick (the last state of that tick).
class Timeline {
public:
    Timeline();
    ~Timeline();
    std::vector<Light> changes();
    void clear();

private:
    static void observe(uint32_t channel, void* context);
    std::mutex mutex_;
    std::vector<Light> seen_;
};

// In a firmware test body: the board as the boot brings it up, then the host link, input and
// status lights services in their threads, in the order of the service table. Returns the link.
Intercom* device_start_services();
// The firmware-update hint in its own thread, as the boot runs start-up hooks.
void device_start_dfu_hook();
