// The node's message layer on UDP: it receives datagrams from the operational port, decodes the
// packet header, finds the session (the unsecured session of a peer that is establishing one, or
// a secure session by its local id), decrypts and checks the message counter, runs the reliable
// messaging protocol (acknowledgements piggy-backed or standalone, retransmissions) and hands
// each new message to the handler of its protocol. Handlers answer through SendMessage on the
// same exchange.
//
// Every call runs on the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/SessionKeystore.h"
#include "inet/UDPEndPoint.h"
#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"
#include "messaging/ReliableMessageProtocol.h"
#include "transport/MessageCounter.h"
#include "transport/PeerAddress.h"
#include "transport/SessionManager.h"
#include "transport/raw/MessageHeader.h"

namespace chip {
namespace Messaging {

// Opcodes of the secure channel protocol.
enum class SecureChannelMsgType : uint8_t {
    kMsgCounterSyncReq = 0x00,
    kMsgCounterSyncRsp = 0x01,
    kStandaloneAck = 0x10,
    kPBKDFParamRequest = 0x20,
    kPBKDFParamResponse = 0x21,
    kPASE_Pake1 = 0x22,
    kPASE_Pake2 = 0x23,
    kPASE_Pake3 = 0x24,
    kCASE_Sigma1 = 0x30,
    kCASE_Sigma2 = 0x31,
    kCASE_Sigma3 = 0x32,
    kCASE_Sigma2Resume = 0x33,
    kStatusReport = 0x40,
};

// Which session a message came over: a secure session by its local id, or an unsecured session
// by its slot.
struct SessionRef {
    bool secure = false;
    uint16_t id = 0;
    bool operator==(const SessionRef& other) const { return secure == other.secure && id == other.id; }
};

// One received message, as a protocol handler sees it. `payload` lives only for the call.
struct ReceivedMessage {
    SessionRef session;
    Transport::PeerAddress from;
    PacketHeader packetHeader;
    PayloadHeader payloadHeader;
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
};

class SessionLayer;

class ProtocolHandler {
public:
    virtual ~ProtocolHandler() = default;
    virtual void OnMessageReceived(SessionLayer& layer, const ReceivedMessage& message) = 0;
    // A reliable message on an exchange of this protocol was never acknowledged.
    virtual void OnDeliveryFailed(SessionLayer& layer, SessionRef session, uint16_t exchangeId) {
        (void) layer;
        (void) session;
        (void) exchangeId;
    }
    // Whether a handshake of this protocol is still under way on the unsecured session: its slot
    // is then kept from a new peer until the handshake ends or stalls, or the session has been
    // quiet a minute.
    virtual bool HoldsSession(SessionRef session) const {
        (void) session;
        return false;
    }
};

// What a session-establishment protocol hands over for a new secure session.
struct SecureSessionParameters {
    uint16_t localSessionId = 0;
    uint16_t peerSessionId = 0;
    NodeId localNodeId = kUndefinedNodeId;
    NodeId peerNodeId = kUndefinedNodeId;
    // The key this node encrypts with and the one it decrypts with.
    Crypto::Aes128KeyByteArray encryptionKey = {};
    Crypto::Aes128KeyByteArray decryptionKey = {};
    Transport::PeerAddress peerAddress;
    ReliableMessageProtocolConfig peerConfig;
};

class SessionLayer {
public:
    static constexpr size_t kMaxUnsecuredSessions = 4;
    static constexpr size_t kMaxSecureSessions = SessionManager::kMaxSessions;
    static constexpr size_t kMaxPendingAcks = 8;
    static constexpr size_t kMaxMessageSize = 1280;

    CHIP_ERROR Init(Inet::UDPEndPointManager& endPoints, SessionManager& sessions, uint16_t port);
    void Shutdown();
    bool IsInitialized() const { return mEndPoint != nullptr; }
    uint16_t GetBoundPort() const { return mEndPoint != nullptr ? mEndPoint->GetBoundPort() : 0; }

    void RegisterProtocol(Protocols::Id protocol, ProtocolHandler* handler);

    // Sends on the exchange `exchangeId` of `session`. `initiator`: this node began the exchange.
    // A pending acknowledgement of the exchange rides along. `reliable`: kept and retransmitted
    // until acknowledged.
    CHIP_ERROR SendMessage(SessionRef session, uint16_t exchangeId, bool initiator, Protocols::Id protocol,
                           uint8_t messageType, const uint8_t* payload, size_t length, bool reliable = true);
    // A fresh exchange id for an exchange this node begins.
    uint16_t NewExchangeId() { return mNextExchangeId++; }

    // Keys for a session that PASE or CASE has established (the session is already in the
    // session manager under the same local id).
    CHIP_ERROR InstallSecureSession(const SecureSessionParameters& parameters);
    // Ends what this layer keeps of a session (keys, retransmissions, pending acks).
    void RemoveSecureSession(uint16_t localSessionId);
    // The peer address of a session (where it was last heard from).
    bool GetPeerAddress(SessionRef session, Transport::PeerAddress* address) const;
    // The peer's node id (for an unsecured session, its ephemeral id).
    NodeId GetPeerNodeId(SessionRef session) const;

    // Counters for tests and the log.
    struct Counters {
        uint32_t received = 0;
        uint32_t dropped = 0;
        uint32_t duplicates = 0;
        uint32_t authenticationFailures = 0;
        uint32_t retransmissions = 0;
        uint32_t standaloneAcks = 0;
    };
    const Counters& GetCounters() const { return mCounters; }

    // The datagram's way in (internal; also the fuzz target's entry).
    void OnDatagram(const Transport::PeerAddress& from, const uint8_t* data, size_t length);

private:
    struct UnsecuredSession {
        bool used = false;
        NodeId peerNodeId = kUndefinedNodeId;
        Transport::PeerAddress peer;
        PeerMessageCounter peerCounter;
        System::Clock::Timestamp lastUse{0};
    };
    struct SecureChannel {
        bool used = false;
        SecureSessionParameters parameters;
        Crypto::Aes128KeyHandle encryptionKey;
        Crypto::Aes128KeyHandle decryptionKey;
        LocalMessageCounter localCounter;
        PeerMessageCounter peerCounter;
    };
    struct PendingAck {
        bool used = false;
        uint32_t sessionKey = 0;
        uint16_t exchangeId = 0;
        uint32_t messageCounter = 0;
        // This node began the exchange (the ack then carries the initiator flag).
        bool initiator = false;
        System::Clock::Timestamp due{0};
    };

    static void OnUdpMessage(Inet::UDPEndPoint* endPoint, const Transport::PeerAddress& from, const uint8_t* data,
                             size_t length, void* context);
    static void OnTimer(System::Layer* layer, void* context);
    static uint32_t SessionKey(SessionRef session) { return session.secure ? session.id : 0x10000u + session.id; }
    static SessionRef SessionFromKey(uint32_t key) {
        SessionRef ref;
        ref.secure = key < 0x10000u;
        ref.id = static_cast<uint16_t>(key & 0xFFFF);
        return ref;
    }

    void HandleUnsecured(const Transport::PeerAddress& from, PacketHeader& header, uint8_t* message, size_t headerLength,
                         size_t length);
    void HandleSecure(const Transport::PeerAddress& from, PacketHeader& header, uint8_t* message, size_t headerLength,
                      size_t length);
    void HandlePayload(ReceivedMessage& received, const uint8_t* plaintext, size_t length, bool duplicate);
    SecureChannel* FindChannel(uint16_t localSessionId);
    UnsecuredSession* FindOrCreateUnsecured(NodeId peerNodeId, const Transport::PeerAddress& from);
    bool HeldByHandler(SessionRef session) const;
    void RecordPendingAck(uint32_t sessionKey, uint16_t exchangeId, uint32_t messageCounter, bool initiator);
    bool TakePendingAck(uint32_t sessionKey, uint16_t exchangeId, uint32_t* messageCounter);
    CHIP_ERROR SendStandaloneAck(uint32_t sessionKey, uint16_t exchangeId, uint32_t messageCounter, bool initiator);
    CHIP_ERROR Encode(SessionRef session, const PayloadHeader& payloadHeader, const uint8_t* payload, size_t length,
                      uint8_t* out, size_t* outLength, uint32_t* counter, Transport::PeerAddress* to);
    void ExecuteTimers();
    void ArmTimer();
    System::Clock::Timestamp Now() const;
    uint8_t Jitter() const;

    Inet::UDPEndPoint* mEndPoint = nullptr;
    SessionManager* mSessions = nullptr;
    struct Registration {
        uint16_t protocol = 0;
        ProtocolHandler* handler = nullptr;
    } mHandlers[4];
    UnsecuredSession mUnsecured[kMaxUnsecuredSessions];
    SecureChannel mChannels[kMaxSecureSessions];
    PendingAck mPendingAcks[kMaxPendingAcks];
    RetransmissionTable mRetransmissions;
    LocalMessageCounter mUnsecuredCounter;
    uint16_t mNextExchangeId = 1;
    Counters mCounters;
    System::Clock::Timestamp mTimerDue{0};
    // The received message being handled, and the message being sent (the stack's thread is
    // the only user of each; they stay off its stack).
    uint8_t mBuffer[kMaxMessageSize];
    uint8_t mTxBuffer[kMaxMessageSize];
};

}  // namespace Messaging
}  // namespace chip
