// A Matter stack brought up as the Matter service does it, in a firmware test: the NVM service,
// lwIP and the record "wifi" (a publish/subscribe hub that the test publishes Wi-Fi states on,
// as the Wi-Fi service does), then InitChipStack and the event loop in a thread of their own.
#pragma once

#include <stdint.h>

#include <functional>

#include "platform/PlatformManager.h"
#include "vesk/core/vesk_pubsub.h"

class MatterPlatformRunner {
public:
    MatterPlatformRunner();
    ~MatterPlatformRunner();
    // InitChipStack's result.
    CHIP_ERROR init_result() const { return init_result_; }
    // Runs `work` on the Matter thread and waits for it.
    void on_matter(const std::function<void()>& work);
    // Publishes a Wi-Fi backend state on the record "wifi".
    void publish_wifi_state(uint8_t state);

private:
    static int32_t thread_main(void* context);
    struct VeskThread* thread_ = nullptr;
    struct VeskSemaphore* started_ = nullptr;
    CHIP_ERROR init_result_;
};

// Everything the platform runner needs that the board and the services set up on the device:
// crypto platform, random generator, record "wifi" as a hub, lwIP's thread, the NVM service.
void platform_test_services_up();
VeskPubSub* platform_test_wifi_hub();
