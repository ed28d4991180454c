/*
 * Carries protocol messages between one UDP endpoint and the registered handlers, over unsecured
 * and encrypted sessions. An incoming datagram is copied, decoded, matched to a session, decrypted
 * if need be and checked for repeats before HandlePayload settles acknowledgements and calls a
 * handler. An outgoing message picks up an acknowledgement still owed on its exchange, goes
 * through Encode and, if reliable, is stored for retransmission before it is sent. One timer, set
 * by ArmTimer, serves both late acknowledgements and retransmissions. Init has to succeed before
 * anything can be sent.
 */
#include "messaging/SessionLayer.h"

#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/PlatformManager.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"
#include "transport/SecureMessageCodec.h"

namespace chip {
namespace Messaging {

namespace {

// Unsecured sessions that have been quiet this long give their slot to a new peer.
constexpr System::Clock::Milliseconds64 kUnsecuredIdle{60000};
// An unsecured session quiet this long with every message acknowledged and no handshake still
// on it is a finished handshake (PASE or CASE leave theirs behind): a new peer may take its
// slot. Commissioning takes two.
constexpr System::Clock::Milliseconds64 kUnsecuredSettled{1000};

}  // namespace

// A non-null mEndPoint is what counts as initialised, so it is set only once Bind and Listen have
// both succeeded. A failure frees the endpoint and leaves the object ready for another Init.
CHIP_ERROR SessionLayer::Init(Inet::UDPEndPointManager& endPoints, SessionManager& sessions, uint16_t port) {
    if(mEndPoint != nullptr) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    Inet::UDPEndPoint* endPoint = nullptr;
    ReturnErrorOnFailure(endPoints.NewEndPoint(&endPoint));
    CHIP_ERROR err = endPoint->Bind(port);
    if(err == CHIP_NO_ERROR) {
        err = endPoint->Listen(OnUdpMessage, this);
    }
    if(err != CHIP_NO_ERROR) {
        endPoint->Free();
        return err;
    }
    mEndPoint = endPoint;
    mSessions = &sessions;
    mUnsecuredCounter.InitRandom();
    uint16_t exchange = 0;
    // Exchange ids start from a random number. If the generator fails, mNextExchangeId keeps its
    // value and Init still succeeds.
    if(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&exchange), sizeof(exchange)) == CHIP_NO_ERROR) {
        mNextExchangeId = exchange;
    }
    return CHIP_NO_ERROR;
}

void SessionLayer::Shutdown() {
    if(mEndPoint == nullptr) {
        return;
    }
    // The timer's callback carries this object's pointer, so it must not stay scheduled. Once
    // mEndPoint is null, ArmTimer returns at once and sending fails with
    // CHIP_ERROR_INCORRECT_STATE.
    DeviceLayer::SystemLayer().CancelTimer(OnTimer, this);
    mEndPoint->Free();
    mEndPoint = nullptr;
    mRetransmissions.Clear();
    for(SecureChannel& channel : mChannels) {
        channel.used = false;
        Crypto::ClearSecretData(channel.parameters);
    }
    for(UnsecuredSession& session : mUnsecured) session = UnsecuredSession();
    for(PendingAck& ack : mPendingAcks) ack = PendingAck();
}

// Takes the first slot that is empty or already has this protocol, so registering a protocol again
// replaces its handler. If other protocols hold all the slots, VerifyOrDie stops the program.
void SessionLayer::RegisterProtocol(Protocols::Id protocol, ProtocolHandler* handler) {
    for(Registration& registration : mHandlers) {
        if(registration.handler == nullptr || registration.protocol == static_cast<uint16_t>(protocol)) {
            registration.protocol = static_cast<uint16_t>(protocol);
            registration.handler = handler;
            return;
        }
    }
    VerifyOrDie(false);
}

void SessionLayer::OnUdpMessage(Inet::UDPEndPoint* endPoint, const Transport::PeerAddress& from, const uint8_t* data,
                                size_t length, void* context) {
    (void) endPoint;
    static_cast<SessionLayer*>(context)->OnDatagram(from, data, length);
}

void SessionLayer::OnDatagram(const Transport::PeerAddress& from, const uint8_t* data, size_t length) {
    if(length > kMaxMessageSize) {
        mCounters.dropped++;
        return;
    }
    // HandleSecure decrypts in place, so the work is done on a copy. The length test has to come
    // first because it bounds this copy. The payload a handler receives points into mBuffer and
    // holds only until the next datagram.
    memcpy(mBuffer, data, length);
    PacketHeader header;
    size_t headerLength = 0;
    if(header.Decode(mBuffer, length, &headerLength) != CHIP_NO_ERROR) {
        mCounters.dropped++;
        return;
    }
    // Privacy obfuscation and group messages are not used by this node's sessions.
    if((header.securityFlags & SecurityFlags::kPrivacy) || header.GetSessionType() != SessionType::kUnicast) {
        mCounters.dropped++;
        return;
    }
    mCounters.received++;
    if(header.IsUnsecured()) {
        HandleUnsecured(from, header, mBuffer, headerLength, length);
    } else {
        HandleSecure(from, header, mBuffer, headerLength, length);
    }
    ArmTimer();
}

// A session is known by node id and address together, so the same node id from another address
// gets its own slot. Without a match a free slot is preferred, then the longest quiet session if
// it has reached kUnsecuredIdle, then the longest quiet settled one; failing these, the result is
// null and the caller drops the message. lastUse is set here, on incoming messages, and not when
// sending.
SessionLayer::UnsecuredSession* SessionLayer::FindOrCreateUnsecured(NodeId peerNodeId,
                                                                    const Transport::PeerAddress& from) {
    UnsecuredSession* free = nullptr;
    UnsecuredSession* oldest = nullptr;
    UnsecuredSession* settled = nullptr;
    const System::Clock::Timestamp now = Now();
    for(UnsecuredSession& session : mUnsecured) {
        if(session.used && session.peerNodeId == peerNodeId && session.peer == from) {
            session.lastUse = now;
            return &session;
        }
        if(!session.used && free == nullptr) free = &session;
        if(!session.used) continue;
        if(oldest == nullptr || session.lastUse < oldest->lastUse) oldest = &session;
        // The slot's index in mUnsecured is the session id, and SessionKey turns it into the key
        // used by the retransmission table.
        const SessionRef ref{false, static_cast<uint16_t>(&session - mUnsecured)};
        // Example: with all slots taken, a session quiet for 1500 ms can be replaced if it has no
        // unacknowledged message and no handler holds it. If a handler does hold it, it stays
        // until it is the oldest and has been quiet for 60000 ms.
        if(now - session.lastUse >= kUnsecuredSettled && !mRetransmissions.HasSession(SessionKey(ref)) &&
           !HeldByHandler(ref) && (settled == nullptr || session.lastUse < settled->lastUse)) {
            settled = &session;
        }
    }
    if(free == nullptr && oldest != nullptr && now - oldest->lastUse >= kUnsecuredIdle) {
        free = oldest;
    } else if(free == nullptr && settled != nullptr) {
        free = settled;
    }
    // The new peer's session will have the same key, so messages stored for the old one must go,
    // or they would be repeated and reported under the new session.
    if(free != nullptr && free->used) {
        mRetransmissions.RemoveSession(SessionKey(SessionRef{false, static_cast<uint16_t>(free - mUnsecured)}));
    }
    if(free == nullptr) {
        return nullptr;
    }
    *free = UnsecuredSession();
    free->used = true;
    free->peerNodeId = peerNodeId;
    free->peer = from;
    free->lastUse = now;
    return free;
}

// Lets a handler keep a session's slot while it waits with nothing left to be acknowledged.
bool SessionLayer::HeldByHandler(SessionRef session) const {
    for(const Registration& registration : mHandlers) {
        if(registration.handler != nullptr && registration.handler->HoldsSession(session)) return true;
    }
    return false;
}

void SessionLayer::HandleUnsecured(const Transport::PeerAddress& from, PacketHeader& header, uint8_t* message,
                                   size_t headerLength, size_t length) {
    // A peer that starts a session names itself by an ephemeral node id; messages addressed to a
    // node id come for a session this node started, and it starts none unsecured.
    if(!header.sourceNodeId.HasValue() || header.destinationNodeId.HasValue()) {
        mCounters.dropped++;
        return;
    }
    UnsecuredSession* session = FindOrCreateUnsecured(header.sourceNodeId.Value(), from);
    if(session == nullptr) {
        ChipLogError(SecureChannel, "No room for another unsecured session");
        mCounters.dropped++;
        return;
    }
    const bool duplicate = session->peerCounter.VerifyUnencrypted(header.messageCounter) ==
                           PeerMessageCounter::Verdict::kDuplicate;
    ReceivedMessage received;
    received.session.secure = false;
    received.session.id = static_cast<uint16_t>(session - mUnsecured);
    received.from = from;
    received.packetHeader = header;
    HandlePayload(received, message + headerLength, length - headerLength, duplicate);
}

// This lookup has a side effect: if the session manager no longer knows the id, the channel is
// removed with its keys, stored messages and pending acknowledgements, and the result is null. A
// channel pointer should not be kept across calls that may look up the same id again.
SessionLayer::SecureChannel* SessionLayer::FindChannel(uint16_t localSessionId) {
    for(SecureChannel& channel : mChannels) {
        if(channel.used && channel.parameters.localSessionId == localSessionId) {
            // The session manager decides how long a session lives.
            if(mSessions->FindByLocalSessionId(localSessionId) == nullptr) {
                RemoveSecureSession(localSessionId);
                return nullptr;
            }
            return &channel;
        }
    }
    return nullptr;
}

void SessionLayer::HandleSecure(const Transport::PeerAddress& from, PacketHeader& header, uint8_t* message,
                                size_t headerLength, size_t length) {
    SecureChannel* channel = FindChannel(header.sessionId);
    if(channel == nullptr) {
        mCounters.dropped++;
        return;
    }
    size_t plaintextLength = 0;
    // The node id passed is the sender's, so it is the peer's here and the local one when Encode
    // encrypts.
    if(SecureMessageCodec::Decrypt(channel->decryptionKey, header, channel->parameters.peerNodeId, message, headerLength,
                                   length, &plaintextLength) != CHIP_NO_ERROR) {
        mCounters.authenticationFailures++;
        return;
    }
    // The counter is checked only after decryption has succeeded, so a datagram that fails it
    // changes neither what counts as a repeat nor the peer's address.
    const bool duplicate = channel->peerCounter.VerifyEncryptedUnicast(header.messageCounter) ==
                           PeerMessageCounter::Verdict::kDuplicate;
    if(!duplicate) {
        // The peer may have moved; answers go where it was last heard from.
        channel->parameters.peerAddress = from;
    }
    ReceivedMessage received;
    received.session.secure = true;
    received.session.id = channel->parameters.localSessionId;
    received.from = from;
    received.packetHeader = header;
    HandlePayload(received, message + headerLength, plaintextLength, duplicate);
}

void SessionLayer::HandlePayload(ReceivedMessage& received, const uint8_t* plaintext, size_t length, bool duplicate) {
    size_t payloadHeaderLength = 0;
    if(received.payloadHeader.Decode(plaintext, length, &payloadHeaderLength) != CHIP_NO_ERROR) {
        mCounters.dropped++;
        return;
    }
    const PayloadHeader& payloadHeader = received.payloadHeader;
    const uint32_t sessionKey = SessionKey(received.session);
    // The flag describes the sender of this message. If the peer set it, the exchange is the
    // peer's, and acknowledgements from here go out without it.
    const bool weInitiated = !payloadHeader.IsInitiator();
    if(duplicate) {
        // A repeat of a message already handled: its ack may have been lost, so acknowledge again.
        mCounters.duplicates++;
        if(payloadHeader.NeedsAck()) {
            SendStandaloneAck(sessionKey, payloadHeader.exchangeId, received.packetHeader.messageCounter, weInitiated);
        }
        return;
    }
    if(payloadHeader.ackMessageCounter.HasValue()) {
        mRetransmissions.Acknowledge(sessionKey, payloadHeader.ackMessageCounter.Value());
    }
    if(payloadHeader.NeedsAck()) {
        // Recorded before the handler runs, so that a reply sent from within the handler on this
        // exchange can carry the acknowledgement and save a separate message.
        RecordPendingAck(sessionKey, payloadHeader.exchangeId, received.packetHeader.messageCounter, weInitiated);
    }
    if(payloadHeader.HasMessageType(Protocols::Id::kSecureChannel,
                                    static_cast<uint8_t>(SecureChannelMsgType::kStandaloneAck))) {
        return;
    }
    received.payload = plaintext + payloadHeaderLength;
    received.payloadLength = length - payloadHeaderLength;
    // Only messages with vendor id 0 can match, and at most one handler gets each. Without a
    // match, an acknowledgement recorded above still goes out when it falls due.
    for(Registration& registration : mHandlers) {
        if(registration.handler != nullptr && payloadHeader.vendorId == 0 &&
           registration.protocol == payloadHeader.protocolId) {
            registration.handler->OnMessageReceived(*this, received);
            return;
        }
    }
    ChipLogDetail(ExchangeManager, "No handler for protocol 0x%04x", payloadHeader.protocolId);
}

// Keeps one acknowledgement waiting per exchange. Example: with counter 100 waiting, message 101
// on the same exchange sends the acknowledgement for 100 at once and leaves 101 waiting for
// kStandaloneAckTimeout.
void SessionLayer::RecordPendingAck(uint32_t sessionKey, uint16_t exchangeId, uint32_t messageCounter, bool initiator) {
    PendingAck* slot = nullptr;
    for(PendingAck& ack : mPendingAcks) {
        if(ack.used && ack.sessionKey == sessionKey && ack.exchangeId == exchangeId) {
            // A newer message on the exchange: acknowledge the older one now.
            SendStandaloneAck(ack.sessionKey, ack.exchangeId, ack.messageCounter, ack.initiator);
            slot = &ack;
            break;
        }
        // The first free slot is only remembered, as an entry for the same exchange may still
        // follow further on.
        if(!ack.used && slot == nullptr) slot = &ack;
    }
    if(slot == nullptr) {
        // The table is full: the ack cannot wait.
        SendStandaloneAck(sessionKey, exchangeId, messageCounter, initiator);
        return;
    }
    slot->used = true;
    slot->sessionKey = sessionKey;
    slot->exchangeId = exchangeId;
    slot->messageCounter = messageCounter;
    slot->initiator = initiator;
    slot->due = Now() + kStandaloneAckTimeout;
}

// Empties the entry as it hands over the counter, so the timer will not send it as well. From then
// on the caller has to see that the acknowledgement goes out.
bool SessionLayer::TakePendingAck(uint32_t sessionKey, uint16_t exchangeId, uint32_t* messageCounter) {
    for(PendingAck& ack : mPendingAcks) {
        if(ack.used && ack.sessionKey == sessionKey && ack.exchangeId == exchangeId) {
            *messageCounter = ack.messageCounter;
            ack = PendingAck();
            return true;
        }
    }
    return false;
}

// Neither asks for an acknowledgement nor enters the retransmission table: if it is lost, the peer
// repeats its message and HandlePayload answers again. It overwrites mTxBuffer, so it must not run
// between encoding a message there and sending it.
CHIP_ERROR SessionLayer::SendStandaloneAck(uint32_t sessionKey, uint16_t exchangeId, uint32_t messageCounter,
                                           bool initiator) {
    VerifyOrReturnError(mEndPoint != nullptr, CHIP_ERROR_INCORRECT_STATE);
    PayloadHeader header;
    header.exchangeFlags = initiator ? ExchangeFlags::kInitiator : 0;
    header.exchangeId = exchangeId;
    header.protocolId = static_cast<uint16_t>(Protocols::Id::kSecureChannel);
    header.messageType = static_cast<uint8_t>(SecureChannelMsgType::kStandaloneAck);
    header.SetAck(messageCounter);
    uint8_t* out = mTxBuffer;
    size_t outLength = 0;
    uint32_t counter = 0;
    Transport::PeerAddress to;
    ReturnErrorOnFailure(Encode(SessionFromKey(sessionKey), header, nullptr, 0, out, &outLength, &counter, &to));
    mCounters.standaloneAcks++;
    return mEndPoint->SendTo(to, out, outLength);
}

// Builds the whole datagram in out: packet header, payload header and payload, encrypted on a
// secure session. The counter is drawn before the size checks, so a call that fails there leaves a
// gap in the numbering and does not reuse a number.
CHIP_ERROR SessionLayer::Encode(SessionRef session, const PayloadHeader& payloadHeader, const uint8_t* payload,
                                size_t length, uint8_t* out, size_t* outLength, uint32_t* counter,
                                Transport::PeerAddress* to) {
    PacketHeader header;
    SecureChannel* channel = nullptr;
    if(session.secure) {
        channel = FindChannel(session.id);
        VerifyOrReturnError(channel != nullptr, CHIP_ERROR_NOT_FOUND);
        // A counter must not repeat under one key, so a session that has used up its counters can
        // send nothing more.
        VerifyOrReturnError(!channel->localCounter.Exhausted(), CHIP_ERROR_INCORRECT_STATE);
        header.sessionId = channel->parameters.peerSessionId;
        header.messageCounter = channel->localCounter.Next();
        *to = channel->parameters.peerAddress;
    } else {
        VerifyOrReturnError(session.id < kMaxUnsecuredSessions && mUnsecured[session.id].used, CHIP_ERROR_NOT_FOUND);
        header.sessionId = 0;
        header.messageCounter = mUnsecuredCounter.Next();
        // Unsecured messages all carry session id 0, so the peer's own node id tells it which
        // session is meant.
        header.destinationNodeId.SetValue(mUnsecured[session.id].peerNodeId);
        *to = mUnsecured[session.id].peer;
    }
    *counter = header.messageCounter;
    size_t headerLength = 0;
    ReturnErrorOnFailure(header.Encode(out, kMaxMessageSize, &headerLength));
    size_t payloadHeaderLength = 0;
    ReturnErrorOnFailure(
        payloadHeader.Encode(out + headerLength, kMaxMessageSize - headerLength, &payloadHeaderLength));
    const size_t plaintextLength = payloadHeaderLength + length;
    // This must come before the copy into out. Room for the tag is required on unsecured messages
    // too, although they carry none.
    VerifyOrReturnError(headerLength + plaintextLength + SecureMessageCodec::kTagLength <= kMaxMessageSize,
                        CHIP_ERROR_MESSAGE_TOO_LONG);
    if(length > 0) {
        memcpy(out + headerLength + payloadHeaderLength, payload, length);
    }
    if(channel == nullptr) {
        *outLength = headerLength + plaintextLength;
        return CHIP_NO_ERROR;
    }
    return SecureMessageCodec::Encrypt(channel->encryptionKey, header, channel->parameters.localNodeId, out, headerLength,
                                       plaintextLength, kMaxMessageSize, outLength);
}

CHIP_ERROR SessionLayer::SendMessage(SessionRef session, uint16_t exchangeId, bool initiator, Protocols::Id protocol,
                                     uint8_t messageType, const uint8_t* payload, size_t length, bool reliable) {
    VerifyOrReturnError(mEndPoint != nullptr, CHIP_ERROR_INCORRECT_STATE);
    const uint32_t sessionKey = SessionKey(session);
    PayloadHeader header;
    header.exchangeFlags = static_cast<uint8_t>((initiator ? ExchangeFlags::kInitiator : 0) |
                                                (reliable ? ExchangeFlags::kNeedsAck : 0));
    header.exchangeId = exchangeId;
    header.protocolId = static_cast<uint16_t>(protocol);
    header.messageType = messageType;
    uint32_t ackCounter = 0;
    const bool hadAck = TakePendingAck(sessionKey, exchangeId, &ackCounter);
    if(hadAck) {
        header.SetAck(ackCounter);
    }
    uint8_t* out = mTxBuffer;
    size_t outLength = 0;
    uint32_t counter = 0;
    Transport::PeerAddress to;
    CHIP_ERROR err = Encode(session, header, payload, length, out, &outLength, &counter, &to);
    if(err.IsSuccess() && reliable) {
        const SecureChannel* channel = session.secure ? FindChannel(session.id) : nullptr;
        // The peer has just been heard from, so it is taken to be active.
        const System::Clock::Milliseconds32 base =
            channel != nullptr ? channel->parameters.peerConfig.activeRetransTimeout : ReliableMessageProtocolConfig().activeRetransTimeout;
        // The table copies the finished bytes, so a repeat has the same counter and the peer can
        // recognise it as a duplicate. Storing comes before sending: if the table is full or
        // memory is short, the message is not sent at all.
        err = mRetransmissions.Add(sessionKey, exchangeId, counter, out, outLength, to, base, Now(), Jitter());
    }
    if(err == CHIP_NO_ERROR) {
        err = mEndPoint->SendTo(to, out, outLength);
        // A datagram lost on the way out is what retransmission is for.
        if(!err.IsSuccess() && reliable) {
            ChipLogDetail(ExchangeManager, "Send failed (%s), retransmission follows", err.Format());
            err = CHIP_NO_ERROR;
        }
    } else if(hadAck) {
        // The acknowledgement has already left the pending table, so it goes out by itself here;
        // otherwise the peer would keep repeating its message.
        SendStandaloneAck(sessionKey, exchangeId, ackCounter, initiator);
    }
    ArmTimer();
    return err;
}

CHIP_ERROR SessionLayer::InstallSecureSession(const SecureSessionParameters& parameters) {
    VerifyOrReturnError(parameters.localSessionId != 0, CHIP_ERROR_INVALID_ARGUMENT);
    // An older channel with this id goes first, together with the messages and acknowledgements
    // waiting on it, so that none of them carry over to the new session.
    RemoveSecureSession(parameters.localSessionId);
    for(SecureChannel& channel : mChannels) {
        if(channel.used) continue;
        channel.used = true;
        channel.parameters = parameters;
        Crypto::RawKeySessionKeystore keystore;
        ReturnErrorOnFailure(keystore.CreateKey(parameters.encryptionKey, channel.encryptionKey));
        ReturnErrorOnFailure(keystore.CreateKey(parameters.decryptionKey, channel.decryptionKey));
        // The keystore has taken the keys by now, so the raw bytes in the channel's parameters are
        // wiped. The caller's copy is not touched.
        Crypto::ClearSecretData(channel.parameters.encryptionKey);
        Crypto::ClearSecretData(channel.parameters.decryptionKey);
        channel.localCounter.InitRandom();
        channel.peerCounter.Reset();
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NO_MEMORY;
}

void SessionLayer::RemoveSecureSession(uint16_t localSessionId) {
    for(SecureChannel& channel : mChannels) {
        if(channel.used && channel.parameters.localSessionId == localSessionId) {
            Crypto::RawKeySessionKeystore keystore;
            keystore.DestroyKey(channel.encryptionKey);
            keystore.DestroyKey(channel.decryptionKey);
            channel.used = false;
        }
    }
    // The key comes from the id alone, so waiting messages and acknowledgements are cleared even
    // if no channel has this id.
    const uint32_t key = SessionKey(SessionRef{true, localSessionId});
    mRetransmissions.RemoveSession(key);
    for(PendingAck& ack : mPendingAcks) {
        if(ack.used && ack.sessionKey == key) ack = PendingAck();
    }
}

// Searches the channels itself because FindChannel is not const and may remove one. It can
// therefore still answer for a session the session manager has already dropped.
bool SessionLayer::GetPeerAddress(SessionRef session, Transport::PeerAddress* address) const {
    if(session.secure) {
        for(const SecureChannel& channel : mChannels) {
            if(channel.used && channel.parameters.localSessionId == session.id) {
                *address = channel.parameters.peerAddress;
                return true;
            }
        }
        return false;
    }
    if(session.id >= kMaxUnsecuredSessions || !mUnsecured[session.id].used) return false;
    *address = mUnsecured[session.id].peer;
    return true;
}

NodeId SessionLayer::GetPeerNodeId(SessionRef session) const {
    if(session.secure) {
        for(const SecureChannel& channel : mChannels) {
            if(channel.used && channel.parameters.localSessionId == session.id) return channel.parameters.peerNodeId;
        }
        return kUndefinedNodeId;
    }
    return session.id < kMaxUnsecuredSessions && mUnsecured[session.id].used ? mUnsecured[session.id].peerNodeId
                                                                            : kUndefinedNodeId;
}

System::Clock::Timestamp SessionLayer::Now() const {
    return System::Clock::SystemClock().GetMonotonicTimestamp();
}

uint8_t SessionLayer::Jitter() const {
    uint8_t jitter = 0;
    // Without a random byte the jitter is 0, which gives the shortest wait GetBackoff has for that
    // step.
    if(Crypto::DRBG_get_bytes(&jitter, 1) != CHIP_NO_ERROR) jitter = 0;
    return jitter;
}

void SessionLayer::ExecuteTimers() {
    const System::Clock::Timestamp now = Now();
    for(PendingAck& ack : mPendingAcks) {
        if(ack.used && ack.due <= now) {
            // Copied and emptied before sending, so the acknowledgement is tried once even if the
            // send fails. A repeat from the peer brings another.
            const PendingAck due = ack;
            ack = PendingAck();
            SendStandaloneAck(due.sessionKey, due.exchangeId, due.messageCounter, due.initiator);
        }
    }
    mRetransmissions.ExecuteDue(
        now, Jitter(),
        [this](const Transport::PeerAddress& to, const uint8_t* bytes, size_t length) {
            mCounters.retransmissions++;
            mEndPoint->SendTo(to, bytes, length);
        },
        [this](uint32_t sessionKey, uint16_t exchangeId) {
            const SessionRef session = SessionFromKey(sessionKey);
            ChipLogError(ExchangeManager, "No acknowledgement on exchange 0x%04x", exchangeId);
            // Only the session and exchange are known here, not the protocol, so every handler is
            // told and has to recognise its own exchange.
            for(Registration& registration : mHandlers) {
                if(registration.handler != nullptr) registration.handler->OnDeliveryFailed(*this, session, exchangeId);
            }
        });
}

void SessionLayer::OnTimer(System::Layer* layer, void* context) {
    (void) layer;
    SessionLayer* self = static_cast<SessionLayer*>(context);
    if(self->mEndPoint == nullptr) return;
    self->ExecuteTimers();
    self->ArmTimer();
}

// Example: at time 5000, a retransmission due at 5300 and an acknowledgement due at 5200 give a
// wait of 200 ms. The test of any has to come before the comparison, because mTimerDue holds an
// old time when NextDue returns false.
void SessionLayer::ArmTimer() {
    if(mEndPoint == nullptr) return;
    bool any = mRetransmissions.NextDue(&mTimerDue);
    for(const PendingAck& ack : mPendingAcks) {
        if(ack.used && (!any || ack.due < mTimerDue)) {
            mTimerDue = ack.due;
            any = true;
        }
    }
    if(!any) {
        DeviceLayer::SystemLayer().CancelTimer(OnTimer, this);
        return;
    }
    const System::Clock::Timestamp now = Now();
    // A due time already past gives a wait of 0; subtracting regardless would wrap round to a huge
    // one.
    const uint64_t wait = mTimerDue > now ? (mTimerDue - now).count() : 0;
    DeviceLayer::SystemLayer().StartTimer(System::Clock::Timeout(static_cast<uint32_t>(wait)), OnTimer, this);
}

}  // namespace Messaging
}  // namespace chip
