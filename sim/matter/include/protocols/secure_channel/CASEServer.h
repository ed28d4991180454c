// CASE on the node's side (the responder): Sigma1 names the fabric through its destination
// identifier (HMAC of the initiator's random, the root's public key, the fabric id and this
// node's id, keyed with the fabric's operational IPK); Sigma2 carries this node's certificates
// and signature encrypted under a key from the ephemeral ECDH secret; Sigma3 brings the
// initiator's, which must chain to the fabric's root, name the same fabric and sign the
// ephemeral keys. The session keys come from HKDF over the secret with the IPK and the
// transcript hash as salt. Resumption is not offered: a Sigma1 that asks for it gets the full
// handshake.
#pragma once

#include <stdint.h>

#include "credentials/FabricTable.h"
#include "crypto/CHIPCryptoPAL.h"
#include "credentials/GroupDataProvider.h"
#include "messaging/SessionLayer.h"
#include "protocols/secure_channel/StatusReport.h"

namespace chip {
namespace SecureChannel {

class CASEServer {
public:
    static constexpr uint32_t kHandshakeTimeoutMs = 30000;

    void Init(Messaging::SessionLayer& layer, SessionManager& sessions, FabricTable& fabrics,
              Credentials::GroupDataProvider& groups);
    void Shutdown() { Abort(); }

    // Sigma1 and Sigma3; false when the message is not CASE's.
    bool OnMessageReceived(const Messaging::ReceivedMessage& message);
    // A status report on the handshake's exchange ends it.
    bool IsHandshakeExchange(const Messaging::ReceivedMessage& message) const;
    void Abort();
    bool InProgress() const { return mState != State::kIdle; }
    // The handshake runs over the unsecured session and has not stalled.
    bool HoldsSession(Messaging::SessionRef session) const;

private:
    enum class State : uint8_t { kIdle, kWaitSigma3 };

    void HandleSigma1(const Messaging::ReceivedMessage& message);
    void HandleSigma3(const Messaging::ReceivedMessage& message);
    CHIP_ERROR FindDestination(ByteSpan initiatorRandom, ByteSpan destinationId);
    CHIP_ERROR BuildSigma2(ByteSpan initiatorEphemeral, uint8_t* out, size_t capacity, size_t* length);
    CHIP_ERROR SendStatus(Messaging::SessionRef session, uint16_t exchangeId, Protocols::SecureChannel::GeneralStatusCode general,
                          uint16_t code);

    Messaging::SessionLayer* mLayer = nullptr;
    SessionManager* mSessions = nullptr;
    FabricTable* mFabrics = nullptr;
    Credentials::GroupDataProvider* mGroups = nullptr;

    State mState = State::kIdle;
    Messaging::SessionRef mSession;
    uint16_t mExchangeId = 0;
    uint16_t mPeerSessionId = 0;
    uint16_t mLocalSessionId = 0;
    uint64_t mStartedMs = 0;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    uint8_t mIpk[Crypto::kIdentityProtectionKeySize] = {};
    uint8_t mInitiatorEphemeral[Crypto::kP256_PublicKey_Length] = {};
    Crypto::P256Keypair mEphemeral;
    Crypto::P256ECDHDerivedSecret mSharedSecret;
    Crypto::Hash_SHA256_stream mTranscript;
    Messaging::ReliableMessageProtocolConfig mPeerConfig;
    // The certificates and signed and encrypted structures of one handshake (the stack's thread
    // only; kept off its stack).
    static constexpr size_t kMaxCertLength = 400;
    uint8_t mNoc[kMaxCertLength];
    uint8_t mIcac[kMaxCertLength];
    uint8_t mStructure[1000];
    uint8_t mEncrypted[1000 + 16];
    uint8_t mMessage[1200];
};

}  // namespace SecureChannel
}  // namespace chip
