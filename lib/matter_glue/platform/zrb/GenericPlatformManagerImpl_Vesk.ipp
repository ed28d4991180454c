// The platform manager on the runtime (template definitions; instantiated by PlatformManagerImpl).
#pragma once

#include "lib/support/logging/CHIPLogging.h"
#include "matter_glue/platform/zrb/GenericPlatformManagerImpl_Vesk.h"
#include "matter_glue/platform/zrb/SystemLayerImplVesk.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vesk<ImplClass>::InitChipStackVesk() {
    mNextTimerBaseTime = vesk_get_tick();
    mNextTimerDurationTicks = 0;
    mChipTimerActive = false;
    mEventLoopTask = vesk_thread_get_current();
    CreateStackLock();
    if(mChipEventQueue == nullptr) {
        mChipEventQueue = vesk_message_queue_alloc(kEventQueueLength, sizeof(ChipDeviceEvent));
    } else {
        vesk_message_queue_reset(mChipEventQueue);
    }
    mShouldRunEventLoop.store(false);
    return CHIP_NO_ERROR;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vesk<ImplClass>::LockChipStack() {
    vesk_check(mChipStackLock != nullptr);
    vesk_check(vesk_mutex_acquire(mChipStackLock, VeskWaitForever) == VeskStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Vesk<ImplClass>::TryLockChipStack() {
    vesk_check(mChipStackLock != nullptr);
    return vesk_mutex_acquire(mChipStackLock, 0) == VeskStatusOk;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vesk<ImplClass>::UnlockChipStack() {
    vesk_check(mChipStackLock != nullptr);
    vesk_check(vesk_mutex_release(mChipStackLock) == VeskStatusOk);
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Vesk<ImplClass>::IsChipStackLockedByCurrentThread() const {
    return mChipStackLock != nullptr && vesk_mutex_get_owner(mChipStackLock) == vesk_thread_get_current_id();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vesk<ImplClass>::PostEvent(const ChipDeviceEvent* event) {
    if(mChipEventQueue == nullptr) {
        return CHIP_ERROR_INTERNAL;
    }
    VeskStatus status = vesk_message_queue_put(mChipEventQueue, event, 1);
    if(status != VeskStatusOk) {
        ChipLogError(DeviceLayer, "Failed to post event to CHIP Platform event queue");
        return CHIP_ERROR_OS(status);
    }
    return CHIP_NO_ERROR;
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vesk<ImplClass>::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    ChipDeviceEvent event;
    memset(&event, 0, sizeof(event));
    event.Type = DeviceEventType::kCallWorkFunct;
    event.CallWorkFunct.WorkFunct = workFunct;
    event.CallWorkFunct.Arg = arg;
    CHIP_ERROR err = PostEvent(&event);
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Failed to schedule work: %lx", static_cast<unsigned long>(err.AsInteger()));
    }
    return err;
}

template <class ImplClass>
bool GenericPlatformManagerImpl_Vesk<ImplClass>::TimerExpired() {
    uint32_t elapsed = vesk_get_tick() - mNextTimerBaseTime;
    if(elapsed >= mNextTimerDurationTicks) {
        mNextTimerDurationTicks = 0;
        mNextTimerBaseTime += elapsed;
        return true;
    }
    mNextTimerDurationTicks -= elapsed;
    mNextTimerBaseTime += elapsed;
    return false;
}

template <class ImplClass>
void GenericPlatformManagerImpl_Vesk<ImplClass>::RunEventLoop() {
    LockChipStack();
    bool expected = false;
    if(!mShouldRunEventLoop.compare_exchange_strong(expected, true)) {
        ChipLogError(DeviceLayer, "Error trying to run the event loop while it is already running");
        UnlockChipStack();
        return;
    }
    while(mShouldRunEventLoop.load()) {
        uint32_t waitTicks = VeskWaitForever;
        if(mChipTimerActive) {
            if(TimerExpired()) {
                mChipTimerActive = false;
                CHIP_ERROR err = System::SystemLayerImpl().HandlePlatformTimer();
                if(!err.IsSuccess()) {
                    ChipLogError(DeviceLayer, "Error handling CHIP timers: %lx", static_cast<unsigned long>(err.AsInteger()));
                }
                waitTicks = 0;
            } else {
                waitTicks = mNextTimerDurationTicks;
            }
        }
        UnlockChipStack();
        ChipDeviceEvent event;
        VeskStatus status = vesk_message_queue_get(mChipEventQueue, &event, waitTicks);
        LockChipStack();
        while(status == VeskStatusOk) {
            DispatchEvent(&event);
            status = vesk_message_queue_get(mChipEventQueue, &event, 0);
        }
    }
    UnlockChipStack();
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vesk<ImplClass>::StopEventLoopTask() {
    mShouldRunEventLoop.store(false);
    // Wakes the loop so that it sees the flag.
    ChipDeviceEvent event;
    memset(&event, 0, sizeof(event));
    event.Type = DeviceEventType::kNoOp;
    return PostEvent(&event);
}

template <class ImplClass>
CHIP_ERROR GenericPlatformManagerImpl_Vesk<ImplClass>::StartChipTimer(System::Clock::Timeout duration) {
    mChipTimerActive = true;
    mNextTimerBaseTime = vesk_get_tick();
    mNextTimerDurationTicks =
        static_cast<uint32_t>(static_cast<uint64_t>(duration.count()) * vesk_kernel_get_tick_frequency() / 1000);
    // A loop that waits for ever must compute its wait again.
    if(vesk_thread_get_current() != mEventLoopTask) {
        ChipDeviceEvent event;
        memset(&event, 0, sizeof(event));
        event.Type = DeviceEventType::kNoOp;
        ReturnErrorOnFailure(PostEvent(&event));
    }
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
