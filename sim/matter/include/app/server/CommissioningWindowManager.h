// The commissioning window: while it is open, a commissioner may establish a PASE session with
// the device's setup passcode (the basic window, from the provisioned verifier) or with a
// verifier an administrator gave (the enhanced window). The session layer asks for the PASE
// parameters and reports the outcome; an established PASE session arms the fail-safe for 60
// seconds. The window closes when its time runs out, when commissioning completes or when
// it is revoked; a fail-safe that expires ends the PASE session and, while the window's time
// lasts, lets a new one begin.
#pragma once

#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"
#include "lib/core/Optional.h"
#include "platform/CHIPDeviceEvent.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"

namespace chip {

namespace Transport {
class SecureSession;
}

class Server;

enum class CommissioningWindowAdvertisement : uint8_t {
    kAllSupported,
    kDnssdOnly,
};

// The Administrator Commissioning cluster's WindowStatus.
enum class CommissioningWindowStatus : uint8_t {
    kWindowNotOpen = 0,
    kEnhancedWindowOpen = 1,
    kBasicWindowOpen = 2,
};

class CommissioningWindowManager {
public:
    static constexpr uint32_t kMaxCommissioningTimeoutSeconds = 900;
    static constexpr uint32_t kMinCommissioningTimeoutSeconds = 180;
    // PASE attempts that failed before the window closes itself.
    static constexpr uint8_t kMaxFailedCommissioningAttempts = 20;

    // What a PASE responder needs while the window is open.
    struct PASEParameters {
        uint32_t iterations = 0;
        uint8_t salt[Crypto::kSpake2p_Max_PBKDF_Salt_Length] = {};
        size_t saltLength = 0;
        Crypto::Spake2pVerifier verifier;
        uint16_t discriminator = 0;
    };

    CHIP_ERROR Init(Server* server);
    void Shutdown();

    // The basic window with the provisioned verifier, salt, iteration count and discriminator.
    CHIP_ERROR OpenBasicCommissioningWindow(System::Clock::Seconds32 commissioningTimeout =
                                                System::Clock::Seconds32(kMaxCommissioningTimeoutSeconds),
                                            CommissioningWindowAdvertisement advertisementMode =
                                                CommissioningWindowAdvertisement::kAllSupported);
    // The enhanced window of the Administrator Commissioning cluster.
    CHIP_ERROR OpenEnhancedCommissioningWindow(System::Clock::Seconds32 commissioningTimeout, uint16_t discriminator,
                                               const Crypto::Spake2pVerifier& verifier, uint32_t iterations,
                                               ByteSpan salt, FabricIndex fabricIndex, VendorId vendorId);
    void CloseCommissioningWindow();

    bool IsCommissioningWindowOpen() const { return mWindowStatus != CommissioningWindowStatus::kWindowNotOpen; }
    CommissioningWindowStatus CommissioningWindowStatusForCluster() const { return mWindowStatus; }
    // The fabric and vendor of the administrator that opened an enhanced window.
    const Optional<FabricIndex>& GetOpenerFabricIndex() const { return mOpenerFabricIndex; }
    const Optional<VendorId>& GetOpenerVendorId() const { return mOpenerVendorId; }
    // Whether a PASE session could begin now (window open, none established).
    bool IsPASEAllowed() const;
    const PASEParameters* GetPASEParameters() const { return IsPASEAllowed() ? &mPASEParameters : nullptr; }

    // The session layer's report of a PASE session established over this window: the new
    // session, or null when the window does not allow one (it has been refused).
    // `localSessionId`: the id PASE announced to the peer (0: any).
    Transport::SecureSession* OnPASESessionEstablished(uint16_t peerSessionId, ByteSpan attestationChallenge,
                                                       uint16_t localSessionId = 0);
    void OnPASESessionEstablishmentError();
    bool HasPASESession() const { return mPASESessionActive; }

    // Device events: fail-safe expiry, commissioning complete.
    void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event);

private:
    static void OnCommissioningWindowTimeout(System::Layer* layer, void* appState);
    void WindowOpened(CommissioningWindowStatus status, System::Clock::Seconds32 timeout);
    void PostWindowEvent(uint16_t type);

    Server* mServer = nullptr;
    CommissioningWindowStatus mWindowStatus = CommissioningWindowStatus::kWindowNotOpen;
    PASEParameters mPASEParameters;
    Optional<FabricIndex> mOpenerFabricIndex;
    Optional<VendorId> mOpenerVendorId;
    bool mPASESessionActive = false;
    uint8_t mFailedCommissioningAttempts = 0;
};

}  // namespace chip
