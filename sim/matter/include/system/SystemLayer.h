// The system layer: one-shot timers and work scheduled on the stack's thread. The platform
// supplies the implementation (DeviceLayer::SystemLayer()); every call needs the stack lock.
#pragma once

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"

namespace chip {
namespace System {

class Layer;
using TimerCompleteCallback = void (*)(Layer* aLayer, void* appState);

class Layer {
public:
    virtual ~Layer() = default;
    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool IsInitialized() const = 0;
    // Starts (or restarts: a timer with the same callback and state is cancelled first) a timer.
    virtual CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) = 0;
    // Like StartTimer, but an armed timer that ends later keeps its time.
    virtual CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) = 0;
    virtual bool IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) = 0;
    virtual Clock::Timeout GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) = 0;
    virtual void CancelTimer(TimerCompleteCallback aComplete, void* aAppState) = 0;
    // Runs the callback on the stack's thread as soon as it can.
    virtual CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) = 0;
};

}  // namespace System

namespace DeviceLayer {
System::Layer& SystemLayer();
}  // namespace DeviceLayer

}  // namespace chip
