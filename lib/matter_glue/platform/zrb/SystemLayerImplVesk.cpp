/*
 * Runs callbacks after a delay or from the event loop, with nodes from a fixed pool. StartTimer
 * links a node into the list sorted by expiry and arms the platform timer when that node comes
 * first; HandlePlatformTimer runs what is due and arms the timer for the next node. ScheduleWork
 * draws on the same pool but passes its node to ScheduleLambda and does not link it into the list.
 * Both refuse work until Init has succeeded.
 */
#include "matter_glue/platform/zrb/SystemLayerImplVesk.h"

#include "lib/support/CodeUtils.h"
#include "matter_glue/platform/zrb/ZrbSingleton.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace System {

CHIP_ERROR LayerImplVesk::Init() {
    VerifyOrReturnError(mLayerState == LayerState::kNotInitialized, CHIP_ERROR_INCORRECT_STATE);
    mLayerState = LayerState::kInitializing;
    for(Node& node : mTimerPool) {
        node = Node();
    }
    mTimerList = nullptr;
    mHandlingTimerComplete = false;
    mLayerState = LayerState::kInitialized;
    return CHIP_NO_ERROR;
}

void LayerImplVesk::Shutdown() {
    mTimerList = nullptr;
    for(Node& node : mTimerPool) {
        node = Node();
    }
    mLayerState = LayerState::kNotInitialized;
}

// Takes the first free node by a linear search and marks it in use; null when all are taken. The
// node is not in the list yet: StartTimer links it, ScheduleWork does not.
LayerImplVesk::Node* LayerImplVesk::TakeNode(Clock::Timestamp expiry, TimerCompleteCallback callback, void* appState) {
    for(Node& node : mTimerPool) {
        if(!node.inUse) {
            node = Node{expiry, callback, appState, nullptr, true};
            return &node;
        }
    }
    return nullptr;
}

void LayerImplVesk::ReleaseNode(Node* node) {
    *node = Node();
}

// Unlinks the first node that matches both callback and appState, but leaves it marked in use, so
// the caller has to release it. Walking by the address of each link lets the head go the same way
// as a middle node.
LayerImplVesk::Node* LayerImplVesk::Remove(TimerCompleteCallback callback, void* appState) {
    for(Node** link = &mTimerList; *link != nullptr; link = &(*link)->next) {
        Node* node = *link;
        if(node->callback == callback && node->appState == appState) {
            *link = node->next;
            node->next = nullptr;
            return node;
        }
    }
    return nullptr;
}

const LayerImplVesk::Node* LayerImplVesk::Find(TimerCompleteCallback callback, void* appState) const {
    for(const Node* node = mTimerList; node != nullptr; node = node->next) {
        if(node->callback == callback && node->appState == appState) {
            return node;
        }
    }
    return nullptr;
}

// Sorted by expiry; a timer due at the same time as others goes behind them.
void LayerImplVesk::Insert(Node* node) {
    Node** link = &mTimerList;
    while(*link != nullptr && (*link)->expiry <= node->expiry) {
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

CHIP_ERROR LayerImplVesk::StartPlatformTimer(Clock::Timeout delay) {
    return DeviceLayer::PlatformMgr().StartChipTimer(delay);
}

CHIP_ERROR LayerImplVesk::StartTimer(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState == LayerState::kInitialized, CHIP_ERROR_INCORRECT_STATE);
    // A callback and appState pair has at most one armed timer, so starting it again replaces the
    // old one. Cancelling first also frees its node, so a restart works with a full pool.
    CancelTimer(aComplete, aAppState);
    Node* node = TakeNode(Clock::SystemClock().GetMonotonicTimestamp() + aDelay, aComplete, aAppState);
    VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
    Insert(node);
    // Only a new head changes the next wake-up. While a timer callback runs, arming is left to
    // HandlePlatformTimer, which does it once after its loop.
    if(mTimerList == node && !mHandlingTimerComplete) {
        return StartPlatformTimer(aDelay);
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR LayerImplVesk::ExtendTimerTo(Clock::Timeout aDelay, TimerCompleteCallback aComplete, void* aAppState) {
    VerifyOrReturnError(aDelay.count() > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // A timer is only ever lengthened: with 500 ms left, a request for 300 changes nothing and one
    // for 800 restarts it. A timer that is not armed has zero left, so the check for a positive
    // delay above makes sure it gets started.
    if(GetRemainingTime(aComplete, aAppState) >= aDelay) {
        return CHIP_NO_ERROR;
    }
    return StartTimer(aDelay, aComplete, aAppState);
}

bool LayerImplVesk::IsTimerActive(TimerCompleteCallback aComplete, void* aAppState) {
    return Find(aComplete, aAppState) != nullptr;
}

Clock::Timeout LayerImplVesk::GetRemainingTime(TimerCompleteCallback aComplete, void* aAppState) {
    const Node* node = Find(aComplete, aAppState);
    if(node == nullptr) {
        return Clock::kZero;
    }
    Clock::Timestamp now = Clock::SystemClock().GetMonotonicTimestamp();
    return node->expiry > now ? Clock::Timeout(static_cast<uint32_t>((node->expiry - now).count())) : Clock::kZero;
}

// The platform timer is not stopped or moved. If the head was cancelled, HandlePlatformTimer finds
// nothing due at the old time and arms for the new head.
void LayerImplVesk::CancelTimer(TimerCompleteCallback aComplete, void* aAppState) {
    assertChipStackLockedByCurrentThread();
    Node* node = Remove(aComplete, aAppState);
    if(node != nullptr) {
        ReleaseNode(node);
    }
}

CHIP_ERROR LayerImplVesk::ScheduleWork(TimerCompleteCallback aComplete, void* aAppState) {
    assertChipStackLockedByCurrentThread();
    VerifyOrReturnError(mLayerState == LayerState::kInitialized, CHIP_ERROR_INCORRECT_STATE);
    Node* node = TakeNode(Clock::SystemClock().GetMonotonicTimestamp(), aComplete, aAppState);
    VerifyOrReturnError(node != nullptr, CHIP_ERROR_NO_MEMORY);
    // The node carries callback and appState until the lambda runs. As it is not in the list,
    // CancelTimer and IsTimerActive do not find it.
    CHIP_ERROR err = DeviceLayer::PlatformMgr().ScheduleLambda([this, node] {
        TimerCompleteCallback callback = node->callback;
        void* appState = node->appState;
        // Released before the call, so that the callback can take this node again for new work.
        ReleaseNode(node);
        callback(this, appState);
    });
    if(!err.IsSuccess()) {
        ReleaseNode(node);
    }
    return err;
}

CHIP_ERROR LayerImplVesk::HandlePlatformTimer() {
    // Timers due within the next millisecond run now instead of causing another short wait: at
    // 1000 the limit is 1001, so an expiry of 1001 runs and 1002 stays.
    Clock::Timestamp limit = Clock::SystemClock().GetMonotonicTimestamp() + Clock::Milliseconds64(1);
    // The cap keeps callbacks that keep starting timers with no delay from holding the event loop;
    // what is left over is armed below.
    for(size_t run = 0; run < kMaxTimersPerRun && mTimerList != nullptr && mTimerList->expiry <= limit; run++) {
        Node* node = mTimerList;
        mTimerList = node->next;
        TimerCompleteCallback callback = node->callback;
        void* appState = node->appState;
        // Unlinked and released before the callback, which may then start the same timer again or
        // cancel others without touching this node.
        ReleaseNode(node);
        mHandlingTimerComplete = true;
        callback(this, appState);
        mHandlingTimerComplete = false;
    }
    if(mTimerList != nullptr) {
        // The clock is read again because the callbacks took time; a head that is overdue by now
        // gets a delay of zero.
        Clock::Timestamp now = Clock::SystemClock().GetMonotonicTimestamp();
        Clock::Timeout delay = mTimerList->expiry > now
                                   ? Clock::Timeout(static_cast<uint32_t>((mTimerList->expiry - now).count()))
                                   : Clock::kZero;
        return StartPlatformTimer(delay);
    }
    return CHIP_NO_ERROR;
}

size_t LayerImplVesk::ArmedTimerCount() const {
    size_t count = 0;
    for(const Node* node = mTimerList; node != nullptr; node = node->next) {
        count++;
    }
    return count;
}

LayerImplVesk& SystemLayerImpl() {
    ZRB_SINGLETON_INSTANCE(LayerImplVesk);
}

}  // namespace System

namespace DeviceLayer {
System::Layer& SystemLayer() {
    return System::SystemLayerImpl();
}
}  // namespace DeviceLayer

}  // namespace chip
