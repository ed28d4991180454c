// The fail-safe of commissioning: armed by a commissioner (or by the device itself when a PASE
// session is established) for a time; what is added meanwhile (trusted root, NOC, ACL entries,
// key sets) stays pending until commissioning completes. When the time runs out, or the
// fail-safe is disarmed with a time of 0, everything pending is rolled back (the device event
// kFailSafeTimerExpired carries what was invoked).
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {
namespace app {

class FailSafeContext {
public:
    // The most time arming may reach from the first arming on (BasicCommissioningInfo).
    static constexpr uint16_t kMaxCumulativeFailsafeSeconds = 900;
    static constexpr uint16_t kFailSafeExpiryLengthSeconds = 60;

    // Where the fail-safe keeps its marker of a commissioning in progress (a NOC added), so that
    // a power loss before commissioning completes is rolled back at the next start.
    void SetStorage(PersistentStorageDelegate* storage) { mStorage = storage; }
    // The fabric of an interrupted commissioning, if the marker says there was one.
    bool ReadCommitMarker(FabricIndex& fabricIndex) const;
    void ClearCommitMarker();

    // Arms (or re-arms) for `expiryLengthSeconds`; CHIP_ERROR_INVALID_ARGUMENT beyond the
    // cumulative limit.
    CHIP_ERROR ArmFailSafe(FabricIndex accessingFabricIndex, System::Clock::Seconds16 expiryLengthSeconds);
    // Commissioning complete: disarms without rolling back.
    void DisarmFailSafe();
    // Ends the fail-safe now, as if its time ran out.
    void ForceFailSafeTimerExpiry();

    bool IsFailSafeArmed() const { return mFailSafeArmed; }
    bool IsFailSafeArmed(FabricIndex accessingFabricIndex) const {
        return mFailSafeArmed && MatchesFabricIndex(accessingFabricIndex);
    }
    bool IsFailSafeBusy() const { return mFailSafeBusy; }
    bool IsFailSafeFullyDisarmed() const { return !mFailSafeArmed && !mFailSafeBusy; }
    bool MatchesFabricIndex(FabricIndex accessingFabricIndex) const { return accessingFabricIndex == mFabricIndex; }
    FabricIndex GetFabricIndex() const { return mFabricIndex; }

    bool NocCommandHasBeenInvoked() const { return mAddNocCommandHasBeenInvoked || mUpdateNocCommandHasBeenInvoked; }
    bool AddNocCommandHasBeenInvoked() const { return mAddNocCommandHasBeenInvoked; }
    bool UpdateNocCommandHasBeenInvoked() const { return mUpdateNocCommandHasBeenInvoked; }
    bool AddTrustedRootCertHasBeenInvoked() const { return mAddTrustedRootCertHasBeenInvoked; }
    bool IsCsrRequestForUpdateNoc() const { return mIsCsrRequestForUpdateNoc; }
    void SetAddNocCommandInvoked(FabricIndex nocFabricIndex);
    void SetUpdateNocCommandInvoked() { mUpdateNocCommandHasBeenInvoked = true; }
    void SetAddTrustedRootCertInvoked() { mAddTrustedRootCertHasBeenInvoked = true; }
    void SetCsrRequestForUpdateNoc(bool isForUpdateNoc) { mIsCsrRequestForUpdateNoc = isForUpdateNoc; }

private:
    static void HandleArmFailSafeTimer(System::Layer* layer, void* appState);
    static void HandleMaxCumulativeFailSafeTimer(System::Layer* layer, void* appState);
    void FailSafeTimerExpired();
    void ResetState();

    PersistentStorageDelegate* mStorage = nullptr;
    bool mFailSafeArmed = false;
    bool mFailSafeBusy = false;
    bool mAddNocCommandHasBeenInvoked = false;
    bool mUpdateNocCommandHasBeenInvoked = false;
    bool mAddTrustedRootCertHasBeenInvoked = false;
    bool mIsCsrRequestForUpdateNoc = false;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    // When the first arming of this fail-safe period happened.
    System::Clock::Timestamp mFirstArmed{0};
};

}  // namespace app
}  // namespace chip
