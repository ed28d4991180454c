// The commissioning window.
#include "app/server/CommissioningWindowManager.h"

#include <string.h>

#include "app/server/Server.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/PlatformManager.h"

namespace chip {

// Leaves the window closed; opening it is a separate call. The server pointer is borrowed, and
// both open methods fail with CHIP_ERROR_INCORRECT_STATE until it is set.
CHIP_ERROR CommissioningWindowManager::Init(Server* server) {
    VerifyOrReturnError(server != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mServer = server;
    mWindowStatus = CommissioningWindowStatus::kWindowNotOpen;
    mPASESessionActive = false;
    mFailedCommissioningAttempts = 0;
    return CHIP_NO_ERROR;
}

// The window is closed first, because that cancels the timer, which holds a pointer to this
// object.
void CommissioningWindowManager::Shutdown() {
    CloseCommissioningWindow();
    mServer = nullptr;
}

// One PASE session at a time: the window may stay open while a session is active, but a second one
// is refused until the flag is cleared in OnPlatformEvent.
bool CommissioningWindowManager::IsPASEAllowed() const {
    return IsCommissioningWindowOpen() && !mPASESessionActive;
}

void CommissioningWindowManager::PostWindowEvent(uint16_t type) {
    DeviceLayer::ChipDeviceEvent event;
    // Only the type is set, so the rest is zeroed to keep stale stack contents out of the posted
    // event.
    memset(&event, 0, sizeof(event));
    event.Type = type;
    DeviceLayer::PlatformMgr().PostEvent(&event);
}

// Common last step of both open methods. They must have stored mPASEParameters by now, since the
// log line reads the discriminator from there. A new window starts with a fresh count of failed
// attempts.
void CommissioningWindowManager::WindowOpened(CommissioningWindowStatus status, System::Clock::Seconds32 timeout) {
    mWindowStatus = status;
    mFailedCommissioningAttempts = 0;
    // The timer takes milliseconds, so 180 s becomes 180000. Callback and this together identify
    // the timer, and CloseCommissioningWindow must pass the same pair to cancel it.
    DeviceLayer::SystemLayer().StartTimer(System::Clock::Timeout(timeout.count() * 1000u), OnCommissioningWindowTimeout, this);
    ChipLogProgress(AppServer, "Commissioning window open for %lu s (discriminator %u)",
                    static_cast<unsigned long>(timeout.count()), mPASEParameters.discriminator);
    PostWindowEvent(DeviceLayer::DeviceEventType::kCommissioningWindowOpened);
}

// Opens the window with the device's own setup code data from the commissionable data provider.
// Only the upper limit of the timeout is checked here, and what rules out opening is an active
// PASE session, not an open window.
CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(System::Clock::Seconds32 commissioningTimeout,
                                                                    CommissioningWindowAdvertisement advertisementMode) {
    (void)advertisementMode;
    VerifyOrReturnError(mServer != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(commissioningTimeout.count() <= kMaxCommissioningTimeoutSeconds, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(!mPASESessionActive, CHIP_ERROR_INCORRECT_STATE);
    DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::GetCommissionableDataProvider();
    VerifyOrReturnError(provider != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Collected in a local object, so that a provider error or a failed check leaves the
    // parameters in use untouched.
    PASEParameters parameters;
    ReturnErrorOnFailure(provider->GetSetupDiscriminator(parameters.discriminator));
    ReturnErrorOnFailure(provider->GetSpake2pIterationCount(parameters.iterations));
    MutableByteSpan salt(parameters.salt);
    ReturnErrorOnFailure(provider->GetSpake2pSalt(salt));
    parameters.saltLength = salt.size();
    uint8_t verifier[Crypto::kSpake2p_VerifierSerialized_Length];
    MutableByteSpan verifierSpan(verifier);
    size_t verifierLength = 0;
    ReturnErrorOnFailure(provider->GetSpake2pVerifier(verifierSpan, verifierLength));
    ReturnErrorOnFailure(parameters.verifier.Deserialize(ByteSpan(verifier, verifierLength)));
    // The provider's values are checked as well. There is no upper check on the salt length
    // because the span over parameters.salt already limits it.
    VerifyOrReturnError(parameters.saltLength >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
                            parameters.iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations &&
                            parameters.iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations,
                        CHIP_ERROR_INVALID_PASE_PARAMETER);
    mPASEParameters = parameters;
    // No fabric asked for this window, so the opener left by an earlier one must not remain
    // visible.
    mOpenerFabricIndex.ClearValue();
    mOpenerVendorId.ClearValue();
    WindowOpened(CommissioningWindowStatus::kBasicWindowOpen, commissioningTimeout);
    return CHIP_NO_ERROR;
}

// Opens the window with a verifier, salt and iteration count chosen by an administrator, so the
// passcode itself never reaches the device. The opener's fabric and vendor are kept until the
// window closes.
CHIP_ERROR CommissioningWindowManager::OpenEnhancedCommissioningWindow(System::Clock::Seconds32 commissioningTimeout,
                                                                       uint16_t discriminator,
                                                                       const Crypto::Spake2pVerifier& verifier,
                                                                       uint32_t iterations, ByteSpan salt,
                                                                       FabricIndex fabricIndex, VendorId vendorId) {
    VerifyOrReturnError(mServer != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(commissioningTimeout.count() >= kMinCommissioningTimeoutSeconds &&
                            commissioningTimeout.count() <= kMaxCommissioningTimeoutSeconds,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(!IsCommissioningWindowOpen(), CHIP_ERROR_INCORRECT_STATE);
    // The salt limit has to be checked before the memcpy below, which trusts it. A discriminator
    // has 12 bits: 4095 passes, 4096 is refused.
    VerifyOrReturnError(salt.size() >= Crypto::kSpake2p_Min_PBKDF_Salt_Length &&
                            salt.size() <= Crypto::kSpake2p_Max_PBKDF_Salt_Length &&
                            iterations >= Crypto::kSpake2p_Min_PBKDF_Iterations &&
                            iterations <= Crypto::kSpake2p_Max_PBKDF_Iterations && discriminator <= 0xFFF,
                        CHIP_ERROR_INVALID_ARGUMENT);
    PASEParameters parameters;
    parameters.discriminator = discriminator;
    parameters.iterations = iterations;
    memcpy(parameters.salt, salt.data(), salt.size());
    parameters.saltLength = salt.size();
    parameters.verifier = verifier;
    mPASEParameters = parameters;
    mOpenerFabricIndex.SetValue(fabricIndex);
    mOpenerVendorId.SetValue(vendorId);
    WindowOpened(CommissioningWindowStatus::kEnhancedWindowOpen, commissioningTimeout);
    return CHIP_NO_ERROR;
}

// May be called when the window is already closed; the event is posted only on a real change from
// open to closed. mPASESessionActive is left alone, so a commissioning already under way goes on
// after the window closes.
void CommissioningWindowManager::CloseCommissioningWindow() {
    DeviceLayer::SystemLayer().CancelTimer(OnCommissioningWindowTimeout, this);
    // Read before the status is overwritten, otherwise the closing event would never be posted.
    bool wasOpen = IsCommissioningWindowOpen();
    mWindowStatus = CommissioningWindowStatus::kWindowNotOpen;
    mOpenerFabricIndex.ClearValue();
    mOpenerVendorId.ClearValue();
    if(wasOpen) {
        ChipLogProgress(AppServer, "Commissioning window closed");
        PostWindowEvent(DeviceLayer::DeviceEventType::kCommissioningWindowClosed);
    }
}

// Static because the timer takes a plain function; appState is the this pointer handed over in
// WindowOpened.
void CommissioningWindowManager::OnCommissioningWindowTimeout(System::Layer* layer, void* appState) {
    (void)layer;
    auto* self = static_cast<CommissioningWindowManager*>(appState);
    ChipLogProgress(AppServer, "Commissioning window timed out");
    self->CloseCommissioningWindow();
}

// Turns a finished PASE handshake into a secure session, or returns nullptr if the window, the
// fail-safe or the session table does not permit one.
Transport::SecureSession* CommissioningWindowManager::OnPASESessionEstablished(uint16_t peerSessionId,
                                                                              ByteSpan attestationChallenge,
                                                                              uint16_t localSessionId) {
    if(!IsPASEAllowed() || mServer == nullptr) {
        ChipLogError(AppServer, "PASE session refused: the commissioning window does not allow one");
        return nullptr;
    }
    app::FailSafeContext& failSafe = mServer->GetFailSafeContext();
    if(failSafe.IsFailSafeBusy()) {
        return nullptr;
    }
    // The session starts with the undefined fabric index, as the commissioner has no fabric here
    // yet; AddNOC assigns one later.
    Transport::SecureSession* session =
        mServer->GetSecureSessionManager().NewSecureSession(Transport::SecureSessionType::kPASE, peerSessionId,
                                                            NodeIdFromPAKEKeyId(0), kUndefinedFabricIndex,
                                                            attestationChallenge, nullptr, 0, localSessionId);
    if(session == nullptr) {
        return nullptr;
    }
    // Set only once the session exists, so a failed allocation does not block the next attempt.
    mPASESessionActive = true;
    // The commissionee arms the fail-safe itself once PASE is up.
    if(!failSafe.IsFailSafeArmed()) {
        CHIP_ERROR err =
            failSafe.ArmFailSafe(kUndefinedFabricIndex, System::Clock::Seconds16(app::FailSafeContext::kFailSafeExpiryLengthSeconds));
        if(!err.IsSuccess()) {
            ChipLogError(AppServer, "Failed to arm the fail-safe: %lx", static_cast<unsigned long>(err.AsInteger()));
        }
    }
    return session;
}

// Limits passcode guessing: the failure that brings the count to the maximum closes the window.
// The count starts again only with Init or a newly opened window, not after a successful session.
void CommissioningWindowManager::OnPASESessionEstablishmentError() {
    mFailedCommissioningAttempts++;
    if(mFailedCommissioningAttempts >= kMaxFailedCommissioningAttempts) {
        ChipLogError(AppServer, "Too many failed PASE attempts, closing the commissioning window");
        CloseCommissioningWindow();
    }
}

void CommissioningWindowManager::OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event) {
    switch(event->Type) {
    case DeviceLayer::DeviceEventType::kFailSafeTimerExpired:
        // Commissioning did not finish in time. The PASE sessions are dropped and the flag is
        // cleared, but the window is not closed, so another attempt can follow if it is still
        // open.
        if(mPASESessionActive) {
            mServer->GetSecureSessionManager().ExpireAllPASESessions();
            mPASESessionActive = false;
        }
        break;
    case DeviceLayer::DeviceEventType::kCommissioningComplete:
        // The flag is cleared apart from closing, because CloseCommissioningWindow does not touch
        // it and a later window would otherwise refuse PASE.
        mPASESessionActive = false;
        CloseCommissioningWindow();
        break;
    default:
        break;
    }
}

}  // namespace chip
