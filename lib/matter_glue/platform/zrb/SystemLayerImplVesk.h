// The system layer on the platform manager: a pool of 32 timer nodes, the armed ones in a list
// sorted by expiry, driven by the platform manager's one platform timer. Every call needs the
// stack lock.
#pragma once

#include "system/SystemLayer.h"

namespace chip {
namespace System {

class LayerImplVesk : public Layer {
public:
    static constexpr size_t kTimerPoolSize = 32;
    static constexpr size_t kMaxTimersPerRun = 32;

    CHIP_ERROR Init() override;
    void Shutdown() override;
    bool IsInitialized() const override { return mLayerState == LayerState::kInitialized; }
    CHIP_ERROR StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) override;
    CHIP_ERROR ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) override;
    bool IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) override;
    Clock::Timeout GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) override;
    void CancelTimer(TimerCompleteCallback aComplete, void* aAppState) override;
    CHIP_ERROR ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) override;

    // Called by the event loop when the platform timer ran out: runs the due timers.
    CHIP_ERROR HandlePlatformTimer();
    // Timers armed and nodes free (tests and figures).
    size_t ArmedTimerCount() const;

private:
    struct Node {
        Clock::Timestamp expiry;
        TimerCompleteCallback callback;
        void* appState;
        Node* next;
        bool inUse;
    };
    enum class LayerState : uint8_t { kNotInitialized, kInitializing, kInitialized };

    Node* TakeNode(Clock::Timestamp expiry, TimerCompleteCallback callback, void* appState);
    void ReleaseNode(Node* node);
    Node* Remove(TimerCompleteCallback callback, void* appState);
    const Node* Find(TimerCompleteCallback callback, void* appState) const;
    void Insert(Node* node);
    CHIP_ERROR StartPlatformTimer(Clock::Timeout delay);

    Node mTimerPool[kTimerPoolSize] = {};
    Node* mTimerList = nullptr;
    bool mHandlingTimerComplete = false;
    LayerState mLayerState = LayerState::kNotInitialized;
};

LayerImplVesk& SystemLayerImpl();

}  // namespace System
}  // namespace chip
