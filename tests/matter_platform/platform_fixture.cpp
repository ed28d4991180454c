/*
 * Brings up the services a Matter stack expects, then runs that stack on a thread of its own so a
 * test body can drive it from outside. platform_test_services_up has to come before a
 * MatterPlatformRunner is built. The constructor returns once InitChipStack has finished,
 * on_matter hands work to the event loop, and the destructor stops the loop and joins the thread.
 */
#include "tests/matter_platform/platform_fixture.h"

#include "applications/services/network/network.h"
#include "applications/services/nvm/nvm.h"
#include "targets/vesk_hal/vesk_hal_crypto_platform.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_thread.h"

namespace {
VeskPubSub* wifi_hub;
uint8_t wifi_state;
}  // namespace

VeskPubSub* platform_test_wifi_hub() {
    return wifi_hub;
}

void platform_test_services_up() {
    vesk_log_set_level(VeskLogLevelDebug);
    vesk_hal_crypto_platform_init();
    vesk_hal_random_init();
    wifi_hub = vesk_pubsub_alloc();
    vesk_record_create("wifi", wifi_hub);
    network_on_system_start();
    nvm_on_system_start();
}

MatterPlatformRunner::MatterPlatformRunner() {
    started_ = vesk_semaphore_alloc(1, 0);
    thread_ = vesk_thread_alloc_ex("MatterSrv", 8192, thread_main, this);
    vesk_thread_start(thread_);
    vesk_check(vesk_semaphore_acquire(started_, VeskWaitForever) == VeskStatusOk);
}

int32_t MatterPlatformRunner::thread_main(void* context) {
    auto* self = static_cast<MatterPlatformRunner*>(context);
    self->init_result_ = chip::DeviceLayer::PlatformMgr().InitChipStack();
    // Released on failure too, so the constructor gets past its wait. The result is stored before
    // the release, which makes it readable as soon as the constructor returns.
    vesk_semaphore_release(self->started_);
    if(self->init_result_.IsSuccess()) {
        chip::DeviceLayer::PlatformMgr().RunEventLoop();
    }
    return 0;
}

MatterPlatformRunner::~MatterPlatformRunner() {
    // After a failed init the loop was not entered and the thread ends by itself, so the join is
    // enough.
    if(init_result_.IsSuccess()) {
        chip::DeviceLayer::PlatformMgr().StopEventLoopTask();
    }
    vesk_thread_join(thread_);
    vesk_thread_free(thread_);
    vesk_semaphore_free(started_);
}

// The job lives on this stack, which works because the call waits until the work is done. Calling
// it from the Matter thread would block the loop that has to run the job.
void MatterPlatformRunner::on_matter(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        VeskSemaphore* done;
    } job{&work, vesk_semaphore_alloc(1, 0)};
    vesk_check(chip::DeviceLayer::PlatformMgr()
                   .ScheduleWork(
                       [](intptr_t arg) {
                           auto* j = reinterpret_cast<Job*>(arg);
                           (*j->work)();
                           vesk_semaphore_release(j->done);
                       },
                       reinterpret_cast<intptr_t>(&job))
                   .IsSuccess());
    vesk_check(vesk_semaphore_acquire(job.done, VeskWaitForever) == VeskStatusOk);
    vesk_semaphore_free(job.done);
}

void MatterPlatformRunner::publish_wifi_state(uint8_t state) {
    // The hub is given a pointer, so the state is kept in a static that outlasts this call.
    wifi_state = state;
    vesk_pubsub_publish(wifi_hub, &wifi_state);
}
