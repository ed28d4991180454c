// The secure channel protocol on the node's side: it answers PASE as the commissionee while
// the commissioning window allows it, CASE for the node's fabrics, and handles the status
// reports that close sessions.
//
// PASE: PBKDFParamRequest → PBKDFParamResponse (the window's salt and iteration count, unless
// the commissioner has them already) → Pake1 (X) → Pake2 (Y, cB) → Pake3 (cA) → status report.
// The session keys I2R, R2I and the attestation challenge come from HKDF over Ke with the info
// "SessionKeys". One PASE handshake runs at a time; another commissioner meanwhile is told busy.
#pragma once

#include <stdint.h>

#include "app/server/CommissioningWindowManager.h"
#include "crypto/CHIPCryptoPAL.h"
#include "crypto/Spake2p.h"
#include "messaging/SessionLayer.h"
#include "protocols/secure_channel/CASEServer.h"
#include "protocols/secure_channel/StatusReport.h"

namespace chip {
namespace SecureChannel {

class SecureChannelServer : public Messaging::ProtocolHandler {
public:
    static constexpr size_t kRandomLength = 32;
    // A handshake that has stalled this long gives way to another commissioner.
    static constexpr uint32_t kHandshakeTimeoutMs = 30000;
    // What busy tells the other commissioner to wait.
    static constexpr uint16_t kBusyWaitMs = 5000;

    void Init(Messaging::SessionLayer& layer, SessionManager& sessions, CommissioningWindowManager& window,
              FabricTable& fabrics, Credentials::GroupDataProvider& groups);
    void Shutdown();

    void OnMessageReceived(Messaging::SessionLayer& layer, const Messaging::ReceivedMessage& message) override;
    void OnDeliveryFailed(Messaging::SessionLayer& layer, Messaging::SessionRef session, uint16_t exchangeId) override;
    // A PASE or CASE handshake that has not stalled runs over the unsecured session.
    bool HoldsSession(Messaging::SessionRef session) const override;

    bool IsPASEInProgress() const { return mState != State::kIdle; }

private:
    enum class State : uint8_t { kIdle, kWaitPake1, kWaitPake3 };

    void HandlePBKDFParamRequest(const Messaging::ReceivedMessage& message);
    void HandlePake1(const Messaging::ReceivedMessage& message);
    void HandlePake3(const Messaging::ReceivedMessage& message);
    void HandleStatusReport(const Messaging::ReceivedMessage& message);
    CHIP_ERROR SendStatus(Messaging::SessionRef session, uint16_t exchangeId, Protocols::SecureChannel::GeneralStatusCode general,
                          uint16_t protocolCode, bool withBusyWait = false);
    // Gives up the handshake (an error was reported or the peer went away).
    void Abort(bool countAsFailure);
    bool IsHandshakeMessage(const Messaging::ReceivedMessage& message) const;

    Messaging::SessionLayer* mLayer = nullptr;
    SessionManager* mSessions = nullptr;
    CommissioningWindowManager* mWindow = nullptr;

    State mState = State::kIdle;
    Messaging::SessionRef mSession;
    uint16_t mExchangeId = 0;
    uint16_t mPeerSessionId = 0;
    uint16_t mLocalSessionId = 0;
    uint64_t mStartedMs = 0;
    Messaging::ReliableMessageProtocolConfig mPeerConfig;
    Crypto::Hash_SHA256_stream mContext;
    Crypto::Spake2pVerifierRole mSpake2p;
    CASEServer mCase;
};

}  // namespace SecureChannel
}  // namespace chip
