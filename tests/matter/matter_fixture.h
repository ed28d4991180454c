// Matter tests on the booted firmware in virtual time: key storage provisioned with the Matter
// items as provisioning would write them (values generated here, the SPAKE2+ verifier computed
// from passcode, salt and iteration count), the host link library on the host-link UART with the
// Matter channel, and the test controller acting on the device's stack on the Matter thread.
// The flashes outlive a run, so a second run is the same device after a power cycle.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/link/link.h"
#include "host/link/matter.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/matter_support/test_controller.h"
#include "tests/support/fw_system.h"

// What provisioning writes for the device.
struct MatterProvisioning {
    uint16_t discriminator = 0xF00;
    uint32_t passcode = 20202021;
    uint32_t iterations = 1000;
    std::vector<uint8_t> salt = std::vector<uint8_t>({'S', 'P', 'A', 'K', 'E', '2', 'P', ' ',
                                                      'K', 'e', 'y', ' ', 'S', 'a', 'l', 't'});
    uint16_t vendor_id = 0xFFF1;
    uint16_t product_id = 0x8001;
    std::string vendor_name = "Zorbel Test";
    std::string product_name = "Desk Status Light";
    std::string serial_number = "ZRB-0001";
};

struct MatterHost {
    std::unique_ptr<hostlink::HostLink> link;
    std::unique_ptr<hostlink::matter::MatterClient> matter;
    std::unique_ptr<TestController> controller;

    // Initialization with the built-in test declaration (or `cd`).
    void init(uint8_t hardware_version = 3, const std::string& text = "rev-C",
              const std::vector<uint8_t>* cd = nullptr);
    void send(const std::vector<uint8_t>& frame);
    // The next frame; fails the test when it is not of `type` or none comes.
    hostlink::matter::Event expect(uint8_t type, uint32_t timeout_ms = 10000);
    // Initialization, then the start-up report: SwitchState, FabricCountUpdate, BackendReady.
    // Returns the switch state reported.
    uint8_t init_and_wait_ready();
    // No frame within `ms`.
    bool quiet_for(uint32_t ms);
    // Runs `work` on the Matter thread (with the stack lock) and waits for it.
    void on_matter(const std::function<void()>& work);
    // The controller, made on the Matter thread at first use.
    TestController& control();
};

class MatterSystem {
public:
    MatterSystem();
    ~MatterSystem();
    // Writes the items into key storage in a boot of its own.
    void provision(const MatterProvisioning& items = MatterProvisioning());
    // Boots the firmware and runs `body` once the Matter channel is open on both sides.
    FwSystemResult run(const std::function<void(MatterHost&)>& body, const FwSystemOptions& options = {});
    const MatterProvisioning& provisioning() const { return items_; }

private:
    StorageFlashes flashes_;
    MatterProvisioning items_;
};
