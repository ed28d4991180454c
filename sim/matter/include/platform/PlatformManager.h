// The platform manager: the stack's thread, its event queue and its lock. Every use of the
// stack happens on the event-loop thread or under the stack lock; other threads hand work and
// events over through the queue. The platform supplies the implementation (PlatformMgr()).
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/CodeUtils.h"
#include "platform/CHIPDeviceEvent.h"
#include "system/SystemClock.h"

namespace chip {
namespace DeviceLayer {

class PlatformManager {
public:
    using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

    virtual ~PlatformManager() = default;

    virtual CHIP_ERROR InitChipStack() = 0;
    virtual CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0) = 0;
    virtual void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0) = 0;
    // Runs the function on the event-loop thread; from any thread.
    virtual CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0) = 0;
    virtual CHIP_ERROR ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg = 0) = 0;
    virtual CHIP_ERROR PostEvent(const ChipDeviceEvent* event) = 0;
    virtual CHIP_ERROR PostBackgroundEvent(const ChipDeviceEvent* event) = 0;
    // PostEvent; a failure stops the system.
    void PostEventOrDie(const ChipDeviceEvent* event);
    // Runs a lambda (capturing a few pointers) on the event-loop thread.
    template <typename Lambda>
    CHIP_ERROR ScheduleLambda(const Lambda& lambda) {
        ChipDeviceEvent event;
        memset(&event, 0, sizeof(event));
        event.Type = DeviceEventType::kChipLambdaEvent;
        event.LambdaEvent.Initialize(lambda);
        return PostEvent(&event);
    }

    // Runs the event loop on the calling thread until StopEventLoopTask.
    virtual void RunEventLoop() = 0;
    virtual CHIP_ERROR StopEventLoopTask() = 0;
    virtual void Shutdown() = 0;

    virtual void LockChipStack() = 0;
    virtual bool TryLockChipStack() = 0;
    virtual void UnlockChipStack() = 0;
    virtual bool IsChipStackLockedByCurrentThread() const = 0;

    // Delivers an event to the device layer and every registered handler (event-loop thread).
    virtual void DispatchEvent(const ChipDeviceEvent* event) = 0;
    // Arms the one platform timer that drives the system layer's timers.
    virtual CHIP_ERROR StartChipTimer(System::Clock::Timeout duration) = 0;

    // Whether InitChipStack has succeeded and Shutdown has not run since.
    bool IsInitialized() const { return mInitialized; }
    void SetInitialized(bool initialized) { mInitialized = initialized; }

private:
    bool mInitialized = false;
};

PlatformManager& PlatformMgr();

// RAII for the stack lock.
class StackLock {
public:
    StackLock() { PlatformMgr().LockChipStack(); }
    ~StackLock() { PlatformMgr().UnlockChipStack(); }
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;
};

}  // namespace DeviceLayer
}  // namespace chip

#define assertChipStackLockedByCurrentThread() \
    VerifyOrDie(::chip::DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread())
