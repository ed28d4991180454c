// The platform manager on the runtime: the stack lock is a runtime mutex, the event queue a
// runtime message queue of 64 events, and the event loop runs on the thread that initialised the
// stack (the Matter service's thread). One platform timer drives the system layer's timers: the
// loop waits on the queue for at most the time left on it.
#pragma once

#include <atomic>

#include "platform/internal/GenericPlatformManagerImpl.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_mutex.h"
#include "vesk/core/vesk_thread.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
class GenericPlatformManagerImpl_Vesk : public GenericPlatformManagerImpl {
public:
    static constexpr uint32_t kEventQueueLength = 64;

    void LockChipStack() override;
    bool TryLockChipStack() override;
    void UnlockChipStack() override;
    bool IsChipStackLockedByCurrentThread() const override;
    CHIP_ERROR PostEvent(const ChipDeviceEvent* event) override;
    CHIP_ERROR PostBackgroundEvent(const ChipDeviceEvent* event) override { return PostEvent(event); }
    CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0) override;
    CHIP_ERROR ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg = 0) override {
        return ScheduleWork(workFunct, arg);
    }
    void RunEventLoop() override;
    CHIP_ERROR StopEventLoopTask() override;
    CHIP_ERROR StartChipTimer(System::Clock::Timeout duration) override;

    // The thread that runs the event loop.
    VeskThread* EventLoopThread() const { return mEventLoopTask; }

protected:
    // Step 4 of the stack's start-up: timer, event-loop thread, lock and queue.
    CHIP_ERROR InitChipStackVesk();
    void CreateStackLock() {
        if(mChipStackLock == nullptr) {
            mChipStackLock = vesk_mutex_alloc(VeskMutexTypeNormal);
        }
    }

    // When the pending platform timer was armed (a tick count) and for how long.
    uint32_t mNextTimerBaseTime = 0;
    uint32_t mNextTimerDurationTicks = 0;
    bool mChipTimerActive = false;
    VeskThread* mEventLoopTask = nullptr;
    VeskMutex* mChipStackLock = nullptr;
    VeskMessageQueue* mChipEventQueue = nullptr;
    std::atomic<bool> mShouldRunEventLoop{false};

private:
    ImplClass& Impl() { return *static_cast<ImplClass*>(this); }
    // Whether the platform timer's time has run out; updates the ticks left.
    bool TimerExpired();
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
