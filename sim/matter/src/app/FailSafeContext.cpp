/*
 * Keeps the time-limited fail-safe that guards commissioning. ArmFailSafe starts an expiry timer,
 * which later calls may extend, and a second timer that caps the total time. The period ends
 * either in DisarmFailSafe, which also removes the stored commit marker, or in
 * FailSafeTimerExpired, which posts an event carrying the fabric and the NOC flags for its
 * handlers to roll back. Both cancel the two timers and reset the shared state, so the event must
 * be filled before that reset.
 */
#include "app/FailSafeContext.h"

#include <string.h>

#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace app {

CHIP_ERROR FailSafeContext::ArmFailSafe(FabricIndex accessingFabricIndex, System::Clock::Seconds16 expiryLengthSeconds) {
    VerifyOrReturnError(!mFailSafeBusy, CHIP_ERROR_INCORRECT_STATE);
    System::Clock::Timestamp now = System::Clock::SystemClock().GetMonotonicTimestamp();
    if(!mFailSafeArmed) {
        // Only the first arming sets the start of the cumulative period; extending an armed
        // fail-safe keeps it.
        mFirstArmed = now;
    }
    System::Clock::Timestamp until = now + System::Clock::Milliseconds64(uint64_t(expiryLengthSeconds.count()) * 1000);
    System::Clock::Timestamp limit = mFirstArmed + System::Clock::Milliseconds64(uint64_t(kMaxCumulativeFailsafeSeconds) * 1000);
    // The new end may not pass the cumulative limit. If that were 900 s, a request for 60 s made
    // 850 s after the first arming would end at 910 s and be refused, with the running timers
    // unchanged.
    VerifyOrReturnError(until <= limit, CHIP_ERROR_INVALID_ARGUMENT);
    System::Layer& layer = DeviceLayer::SystemLayer();
    ReturnErrorOnFailure(layer.StartTimer(System::Clock::Timeout(uint32_t(expiryLengthSeconds.count()) * 1000),
                                          HandleArmFailSafeTimer, this));
    // Started once per period, so extending the expiry does not push the final limit back.
    if(!mFailSafeArmed) {
        ReturnErrorOnFailure(layer.StartTimer(System::Clock::Timeout(uint32_t(kMaxCumulativeFailsafeSeconds) * 1000),
                                              HandleMaxCumulativeFailSafeTimer, this));
    }
    mFailSafeArmed = true;
    mFabricIndex = accessingFabricIndex;
    DeviceLayer::ConfigurationMgr().SetFailSafeArmed(true);
    return CHIP_NO_ERROR;
}

void FailSafeContext::SetAddNocCommandInvoked(FabricIndex nocFabricIndex) {
    mAddNocCommandHasBeenInvoked = true;
    // From here on an expiry reports the fabric of the new NOC instead of the one that armed the
    // fail-safe.
    mFabricIndex = nocFabricIndex;
    if(mStorage != nullptr) {
        mStorage->SyncSetKeyValue(DefaultStorageKeyAllocator::FailSafeCommitMarkerKey().KeyName(), &nocFabricIndex,
                                  sizeof(nocFabricIndex));
    }
}

bool FailSafeContext::ReadCommitMarker(FabricIndex& fabricIndex) const {
    if(mStorage == nullptr) {
        return false;
    }
    FabricIndex index = kUndefinedFabricIndex;
    uint16_t size = sizeof(index);
    // The size check rejects a stored value of another length. `fabricIndex` is written only on
    // success.
    if(!mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FailSafeCommitMarkerKey().KeyName(), &index, size).IsSuccess() ||
       size != sizeof(index)) {
        return false;
    }
    fabricIndex = index;
    return true;
}

void FailSafeContext::ClearCommitMarker() {
    if(mStorage != nullptr) {
        mStorage->SyncDeleteKeyValue(DefaultStorageKeyAllocator::FailSafeCommitMarkerKey().KeyName());
    }
}

// Leaves mFailSafeBusy alone, because FailSafeTimerExpired sets it just before calling this and it
// must outlast the reset.
void FailSafeContext::ResetState() {
    mFailSafeArmed = false;
    mAddNocCommandHasBeenInvoked = false;
    mUpdateNocCommandHasBeenInvoked = false;
    mAddTrustedRootCertHasBeenInvoked = false;
    mIsCsrRequestForUpdateNoc = false;
    mFabricIndex = kUndefinedFabricIndex;
}

void FailSafeContext::DisarmFailSafe() {
    DeviceLayer::SystemLayer().CancelTimer(HandleArmFailSafeTimer, this);
    DeviceLayer::SystemLayer().CancelTimer(HandleMaxCumulativeFailSafeTimer, this);
    ResetState();
    ClearCommitMarker();
    DeviceLayer::ConfigurationMgr().SetFailSafeArmed(false);
}

void FailSafeContext::ForceFailSafeTimerExpiry() {
    // Without an armed fail-safe there is nothing to roll back, so no event is posted.
    if(!mFailSafeArmed) {
        return;
    }
    FailSafeTimerExpired();
}

void FailSafeContext::HandleArmFailSafeTimer(System::Layer* layer, void* appState) {
    (void)layer;
    static_cast<FailSafeContext*>(appState)->FailSafeTimerExpired();
}

void FailSafeContext::HandleMaxCumulativeFailSafeTimer(System::Layer* layer, void* appState) {
    (void)layer;
    static_cast<FailSafeContext*>(appState)->FailSafeTimerExpired();
}

// The roll-back happens in the event's handlers; until they have run the fail-safe is busy and
// cannot be armed again.
void FailSafeContext::FailSafeTimerExpired() {
    // Either timer can lead here, as can a forced expiry, so both are cancelled to keep the other
    // from firing later.
    DeviceLayer::SystemLayer().CancelTimer(HandleArmFailSafeTimer, this);
    DeviceLayer::SystemLayer().CancelTimer(HandleMaxCumulativeFailSafeTimer, this);
    ChipLogProgress(FailSafe, "Fail-safe timer expired");
    DeviceLayer::ChipDeviceEvent event;
    memset(&event, 0, sizeof(event));
    event.Type = DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
    // Copied now because ResetState clears all three values.
    event.FailSafeTimerExpired.fabricIndex = mFabricIndex;
    event.FailSafeTimerExpired.addNocCommandHasBeenInvoked = mAddNocCommandHasBeenInvoked;
    event.FailSafeTimerExpired.updateNocCommandHasBeenInvoked = mUpdateNocCommandHasBeenInvoked;
    mFailSafeBusy = true;
    // Unlike DisarmFailSafe, this path leaves the commit marker in storage.
    ResetState();
    DeviceLayer::ConfigurationMgr().SetFailSafeArmed(false);
    DeviceLayer::PlatformMgr().PostEventOrDie(&event);
    // Queued after the event, so the busy flag falls only once the event's turn has passed.
    // Clearing it directly here would let ArmFailSafe succeed before the roll-back.
    DeviceLayer::PlatformMgr().ScheduleWork([](intptr_t arg) { reinterpret_cast<FailSafeContext*>(arg)->mFailSafeBusy = false; },
                                            reinterpret_cast<intptr_t>(this));
}

}  // namespace app
}  // namespace chip
