/*
 * Answers a node's secure channel messages: it runs the responder side of the PASE handshake,
 * offers each message to mCase first, and acts on status reports. A handshake passes from
 * HandlePBKDFParamRequest through HandlePake1 to HandlePake3, with mState naming the message
 * awaited and mSession and mExchangeId tying later messages to the first. One PASE handshake runs
 * at a time, and another peer is told to wait until it ends or times out. The transcript hash in
 * mContext feeds mSpake2p, whose key yields the session keys installed in the message layer. Init
 * has to run before messages are handled.
 */
#include "protocols/secure_channel/SecureChannelServer.h"

#include <string.h>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "system/SystemClock.h"

namespace chip {
namespace SecureChannel {

namespace {

using Messaging::SecureChannelMsgType;
using Protocols::SecureChannel::GeneralStatusCode;
namespace Codes = Protocols::SecureChannel;

// These characters are the first input to the transcript hash. The commissioner has to hash the
// same bytes, so any change here makes key confirmation fail.
constexpr char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
constexpr char kSessionKeysInfo[] = "SessionKeys";
constexpr size_t kMaxPASEMessage = 256;

// The node's own reliable messaging intervals, as it announces them.
const Messaging::ReliableMessageProtocolConfig kLocalConfig;

// A monotonic clock keeps the handshake timeout unaffected when the wall clock is set.
uint64_t NowMs() {
    return System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
}

// The session parameters structure: idle and active intervals, active threshold.
CHIP_ERROR DecodeSessionParameters(TLV::TLVReader& reader, Messaging::ReliableMessageProtocolConfig& config) {
    // Fields may come in any order and each may be absent, in which case `config` keeps the value
    // it came in with. Unknown tags are skipped, so a peer may send more fields than are read
    // here.
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while((err = reader.Next()) == CHIP_NO_ERROR) {
        if(!TLV::IsContextTag(reader.GetTag())) continue;
        uint32_t value = 0;
        switch(TLV::TagNumFromTag(reader.GetTag())) {
        case 1:
            ReturnErrorOnFailure(reader.Get(value));
            config.idleRetransTimeout = System::Clock::Milliseconds32(value);
            break;
        case 2:
            ReturnErrorOnFailure(reader.Get(value));
            config.activeRetransTimeout = System::Clock::Milliseconds32(value);
            break;
        case 3:
            ReturnErrorOnFailure(reader.Get(value));
            config.activeThresholdTime = System::Clock::Milliseconds32(value);
            break;
        default:
            break;
        }
    }
    // Only the end of the container is a normal way out of the loop; any other error means
    // malformed data. Leaving the container puts the reader back at the outer level for the
    // caller.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// Writes the same three tags that DecodeSessionParameters reads, under the tag the caller chooses.
CHIP_ERROR EncodeSessionParameters(TLV::TLVWriter& writer, TLV::Tag tag) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), kLocalConfig.idleRetransTimeout.count()));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), kLocalConfig.activeRetransTimeout.count()));
    // The threshold goes out as a 16-bit number, so its value has to stay at or below 65535 ms.
    ReturnErrorOnFailure(
        writer.Put(TLV::ContextTag(3), static_cast<uint16_t>(kLocalConfig.activeThresholdTime.count())));
    return writer.EndContainer(outer);
}

// The one byte-string field `tag` of an anonymous structure, of exactly `length` bytes (0: any).
CHIP_ERROR ReadOctets(const uint8_t* payload, size_t payloadLength, uint8_t tag, size_t length, ByteSpan& out) {
    // The result points into `payload` and is not a copy, so it may be used only while the message
    // buffer lives.
    TLV::TLVReader reader;
    reader.Init(payload, payloadLength);
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while((err = reader.Next()) == CHIP_NO_ERROR) {
        // The first field with the tag decides, and fields before it are skipped whatever they
        // hold. The container need not be left, because the reader is local.
        if(reader.GetTag() == TLV::ContextTag(tag)) {
            ReturnErrorOnFailure(reader.Get(out));
            VerifyOrReturnError(length == 0 || out.size() == length, CHIP_ERROR_INVALID_TLV_ELEMENT);
            return CHIP_NO_ERROR;
        }
    }
    // Reaching the end means the field is absent, which is reported as an invalid element; a real
    // read error is passed on unchanged.
    return err == CHIP_END_OF_TLV ? CHIP_ERROR_INVALID_TLV_ELEMENT : err;
}

}  // namespace

// Registration comes last so that a message delivered from then on finds mCase and the pointers
// set. The pointers are not owned, so the objects behind them must outlive their use here.
void SecureChannelServer::Init(Messaging::SessionLayer& layer, SessionManager& sessions, CommissioningWindowManager& window,
                               FabricTable& fabrics, Credentials::GroupDataProvider& groups) {
    mCase.Init(layer, sessions, fabrics, groups);
    mLayer = &layer;
    mSessions = &sessions;
    mWindow = &window;
    layer.RegisterProtocol(Protocols::Id::kSecureChannel, this);
}

// Ending a handshake this way is no fault of the commissioner, so no failure is counted. mLayer is
// dropped last; replies go through it and are possible only between Init and this call.
void SecureChannelServer::Shutdown() {
    Abort(false);
    mCase.Shutdown();
    mLayer = nullptr;
}

// The state has to be tested as well, because Abort leaves mSession and mExchangeId as they were
// and a late message could still match them.
bool SecureChannelServer::IsHandshakeMessage(const Messaging::ReceivedMessage& message) const {
    return mState != State::kIdle && message.session == mSession && message.payloadHeader.exchangeId == mExchangeId;
}

void SecureChannelServer::OnMessageReceived(Messaging::SessionLayer& layer, const Messaging::ReceivedMessage& message) {
    (void) layer;
    // A true result means the message has been dealt with. Whatever mCase declines, status reports
    // included, goes on to the switch.
    if(mCase.OnMessageReceived(message)) {
        return;
    }
    switch(static_cast<SecureChannelMsgType>(message.payloadHeader.messageType)) {
    case SecureChannelMsgType::kPBKDFParamRequest:
        HandlePBKDFParamRequest(message);
        break;
    case SecureChannelMsgType::kPASE_Pake1:
        HandlePake1(message);
        break;
    case SecureChannelMsgType::kPASE_Pake3:
        HandlePake3(message);
        break;
    case SecureChannelMsgType::kStatusReport:
        HandleStatusReport(message);
        break;
    default:
        ChipLogDetail(SecureChannel, "Secure channel message 0x%02x not handled", message.payloadHeader.messageType);
        break;
    }
}

// Sends a status report on the given exchange. With `withBusyWait` two more bytes follow the fixed
// part and tell the peer how long to wait before it tries again.
CHIP_ERROR SecureChannelServer::SendStatus(Messaging::SessionRef session, uint16_t exchangeId, GeneralStatusCode general,
                                           uint16_t protocolCode, bool withBusyWait) {
    Codes::StatusReport report;
    report.generalCode = general;
    report.protocolId = static_cast<uint32_t>(Protocols::Id::kSecureChannel);
    report.protocolCode = protocolCode;
    uint8_t payload[Codes::StatusReport::kLength + 2];
    // Encode accepts only an array of exactly kLength bytes, so the report is built here and then
    // copied into the larger payload.
    uint8_t fixed[Codes::StatusReport::kLength];
    size_t length = report.Encode(fixed);
    memcpy(payload, fixed, length);
    if(withBusyWait) {
        // The wait is sent low byte first, like the report's other fields: 5000 ms, or 0x1388,
        // would go out as 0x88 0x13.
        payload[length++] = static_cast<uint8_t>(kBusyWaitMs);
        payload[length++] = static_cast<uint8_t>(kBusyWaitMs >> 8);
    }
    return mLayer->SendMessage(session, exchangeId, false, Protocols::Id::kSecureChannel,
                               static_cast<uint8_t>(SecureChannelMsgType::kStatusReport), payload, length);
}

// Ends the current handshake and wipes its key material. When idle it does nothing, so repeated
// calls cannot count one failure twice. The state turns idle before the window is told, so a
// nested call would return at once.
void SecureChannelServer::Abort(bool countAsFailure) {
    if(mState == State::kIdle) return;
    mState = State::kIdle;
    mSpake2p.Clear();
    mContext.Clear();
    if(countAsFailure && mWindow != nullptr) {
        mWindow->OnPASESessionEstablishmentError();
    }
}

void SecureChannelServer::HandlePBKDFParamRequest(const Messaging::ReceivedMessage& message) {
    // PASE starts on an unsecured session; a request that arrives over a secure one is dropped
    // without a reply.
    if(message.session.secure) return;
    if(mState != State::kIdle) {
        // A running handshake is replaced in two cases: its own peer starts again, or it has
        // reached the timeout. Both count as a failed attempt. Until then any other peer gets a
        // busy status with a wait time, and the running handshake is left alone.
        if(message.session == mSession) {
            // The same commissioner starts over.
            Abort(true);
        } else if(NowMs() - mStartedMs < kHandshakeTimeoutMs) {
            SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kBusy, Codes::kBusy, true);
            return;
        } else {
            Abort(true);
        }
    }
    // Fetched after the aborts above, because they report a failure to the window and the answer
    // has to reflect its state afterwards.
    const CommissioningWindowManager::PASEParameters* parameters = mWindow->GetPASEParameters();
    if(parameters == nullptr) {
        ChipLogError(SecureChannel, "PASE refused: the commissioning window is not open");
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure,
                   Codes::kInvalidParameter);
        return;
    }

    // initiatorRandom (1), initiatorSessionId (2), passcodeId (3), hasPBKDFParameters (4),
    // initiatorSessionParams (5, optional).
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    ByteSpan initiatorRandom;
    uint16_t initiatorSessionId = 0, passcodeId = 0;
    bool hasParameters = false;
    Messaging::ReliableMessageProtocolConfig peerConfig;
    TLV::TLVType outer;
    // Each step runs only if the ones before it succeeded, so the first error survives to the
    // check below. Fields 1 to 4 are required and must come in this order, as Next with a tag
    // rejects any other element.
    CHIP_ERROR err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err == CHIP_NO_ERROR) err = reader.EnterContainer(outer);
    if(err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(1));
    if(err == CHIP_NO_ERROR) err = reader.Get(initiatorRandom);
    if(err.IsSuccess() && initiatorRandom.size() != kRandomLength) err = CHIP_ERROR_INVALID_TLV_ELEMENT;
    if(err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(2));
    if(err == CHIP_NO_ERROR) err = reader.Get(initiatorSessionId);
    if(err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(3));
    if(err == CHIP_NO_ERROR) err = reader.Get(passcodeId);
    if(err == CHIP_NO_ERROR) err = reader.Next(TLV::ContextTag(4));
    if(err == CHIP_NO_ERROR) err = reader.Get(hasParameters);
    if(err == CHIP_NO_ERROR) {
        // The end of the structure is acceptable here because the session parameters are optional;
        // peerConfig then keeps its defaults. An element with another tag is left unread.
        err = reader.Next();
        if(err.IsSuccess() && reader.GetTag() == TLV::ContextTag(5)) {
            err = DecodeSessionParameters(reader, peerConfig);
        } else if(err == CHIP_END_OF_TLV) {
            err = CHIP_NO_ERROR;
        }
    }
    // Zero is the only passcode id this node accepts.
    if(err.IsSuccess() && passcodeId != 0) err = CHIP_ERROR_INVALID_PASE_PARAMETER;
    if(err != CHIP_NO_ERROR) {
        ChipLogError(SecureChannel, "PBKDFParamRequest refused: %s", err.Format());
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure,
                   Codes::kInvalidParameter);
        // The window is told directly because mState is still idle, and Abort would return without
        // counting the failure.
        mWindow->OnPASESessionEstablishmentError();
        return;
    }

    uint8_t responderRandom[kRandomLength];
    uint8_t response[kMaxPASEMessage];
    TLV::TLVWriter writer;
    writer.Init(response, sizeof(response));
    // The id is chosen now because the response announces it to the peer; the session itself is
    // created under the same id only in HandlePake3.
    mLocalSessionId = mSessions->AllocateLocalSessionId();
    err = Crypto::DRBG_get_bytes(responderRandom, sizeof(responderRandom));
    if(err == CHIP_NO_ERROR) err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(1), initiatorRandom);
    if(err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(2), ByteSpan(responderRandom, sizeof(responderRandom)));
    if(err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(3), mLocalSessionId);
    // Iterations and salt are left out when the commissioner says it already has them. It needs
    // both to derive the same secret from the passcode.
    if(err.IsSuccess() && !hasParameters) {
        TLV::TLVType pbkdf;
        err = writer.StartContainer(TLV::ContextTag(4), TLV::kTLVType_Structure, pbkdf);
        if(err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(1), parameters->iterations);
        if(err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(2), ByteSpan(parameters->salt, parameters->saltLength));
        if(err == CHIP_NO_ERROR) err = writer.EndContainer(pbkdf);
    }
    if(err == CHIP_NO_ERROR) err = EncodeSessionParameters(writer, TLV::ContextTag(5));
    if(err == CHIP_NO_ERROR) err = writer.EndContainer(outer);
    if(err == CHIP_NO_ERROR) err = writer.Finalize();
    // The length is read after Finalize, so that it covers the whole encoding.
    const size_t responseLength = writer.GetLengthWritten();

    // The context binds both parameter messages as they went on the wire.
    if(err == CHIP_NO_ERROR) err = mContext.Begin();
    // Subtracting one keeps the string's terminator out of the hash: 26 characters go in, not 27
    // bytes.
    if(err == CHIP_NO_ERROR)
        err = mContext.AddData(ByteSpan(reinterpret_cast<const uint8_t*>(kContextPrefix), sizeof(kContextPrefix) - 1));
    if(err == CHIP_NO_ERROR) err = mContext.AddData(ByteSpan(message.payload, message.payloadLength));
    // The order is fixed: prefix, request, response. The response is hashed from the very buffer
    // that is sent, since encoding it again could give different bytes.
    if(err == CHIP_NO_ERROR) err = mContext.AddData(ByteSpan(response, responseLength));
    if(err == CHIP_NO_ERROR) {
        err = mLayer->SendMessage(message.session, message.payloadHeader.exchangeId, false, Protocols::Id::kSecureChannel,
                                  static_cast<uint8_t>(SecureChannelMsgType::kPBKDFParamResponse), response,
                                  responseLength);
    }
    if(err != CHIP_NO_ERROR) {
        ChipLogError(SecureChannel, "PBKDFParamResponse failed: %s", err.Format());
        // mState is still idle, so Abort would do nothing and the hash has to be cleared here.
        mContext.Clear();
        return;
    }
    // The handshake is recorded only once the response has been sent; a failure before this point
    // leaves the server idle and free for the next request.
    mState = State::kWaitPake1;
    mSession = message.session;
    mExchangeId = message.payloadHeader.exchangeId;
    mPeerSessionId = initiatorSessionId;
    mPeerConfig = peerConfig;
    mStartedMs = NowMs();
}

// Takes the commissioner's point X, and answers with the node's point Y and confirmation value cB.
// A message that does not fit the handshake gets a failure status but does not disturb the one in
// progress.
void SecureChannelServer::HandlePake1(const Messaging::ReceivedMessage& message) {
    if(!IsHandshakeMessage(message) || mState != State::kWaitPake1) {
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        return;
    }
    // The window is asked again because it may have closed since the request. A null result sets
    // an error, and that also keeps `parameters->verifier` below from being reached.
    const CommissioningWindowManager::PASEParameters* parameters = mWindow->GetPASEParameters();
    ByteSpan X;
    CHIP_ERROR err = parameters != nullptr ? ReadOctets(message.payload, message.payloadLength, 1,
                                                        Crypto::kSpake2p_Point_Length, X)
                                           : CHIP_ERROR_INCORRECT_STATE;
    uint8_t context[Crypto::kSHA256_Hash_Length];
    MutableByteSpan contextSpan(context);
    // Finishing the hash fixes the transcript, and its digest becomes the SPAKE2+ context. If the
    // two sides saw different parameter messages, their confirmation values will not match.
    if(err == CHIP_NO_ERROR) err = mContext.Finish(contextSpan);
    if(err == CHIP_NO_ERROR) err = mSpake2p.Begin(ByteSpan(context, sizeof(context)), parameters->verifier);
    uint8_t Y[Crypto::kSpake2p_Point_Length], cB[Crypto::kSpake2p_Confirmation_Length];
    if(err == CHIP_NO_ERROR) err = mSpake2p.ComputeRoundTwo(X, Y, cB);
    uint8_t response[kMaxPASEMessage];
    TLV::TLVWriter writer;
    writer.Init(response, sizeof(response));
    TLV::TLVType outer;
    if(err == CHIP_NO_ERROR) err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(1), ByteSpan(Y, sizeof(Y)));
    if(err == CHIP_NO_ERROR) err = writer.Put(TLV::ContextTag(2), ByteSpan(cB, sizeof(cB)));
    if(err == CHIP_NO_ERROR) err = writer.EndContainer(outer);
    if(err == CHIP_NO_ERROR) err = writer.Finalize();
    if(err == CHIP_NO_ERROR) {
        err = mLayer->SendMessage(mSession, mExchangeId, false, Protocols::Id::kSecureChannel,
                                  static_cast<uint8_t>(SecureChannelMsgType::kPASE_Pake2), response,
                                  writer.GetLengthWritten());
    }
    if(err != CHIP_NO_ERROR) {
        ChipLogError(SecureChannel, "Pake1 refused: %s", err.Format());
        // A failed Pake1 ends the handshake and counts as an attempt, so the commissioner has to
        // begin again with a new parameter request.
        SendStatus(mSession, mExchangeId, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        Abort(true);
        return;
    }
    mState = State::kWaitPake3;
}

// Checks the commissioner's confirmation, derives the session keys, and installs the session under
// the ids exchanged in the first two messages.
void SecureChannelServer::HandlePake3(const Messaging::ReceivedMessage& message) {
    if(!IsHandshakeMessage(message) || mState != State::kWaitPake3) {
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        return;
    }
    ByteSpan cA;
    CHIP_ERROR err = ReadOctets(message.payload, message.payloadLength, 1, Crypto::kSpake2p_Confirmation_Length, cA);
    // Confirmation comes before GetKeys, so no session keys are derived for a peer that has not
    // proved it knows the passcode.
    if(err == CHIP_NO_ERROR) err = mSpake2p.KeyConfirm(cA);
    uint8_t ke[Crypto::kSpake2p_Ke_Length];
    if(err == CHIP_NO_ERROR) err = mSpake2p.GetKeys(ke);
    // I2R key, R2I key, attestation challenge.
    uint8_t keys[16 * 3];
    if(err == CHIP_NO_ERROR) {
        // No salt is used, and the info string goes in as 11 characters without its terminator.
        // The 48 bytes of output are split into three parts of 16.
        err = Crypto::HKDF_sha().HKDF_SHA256(ke, sizeof(ke), nullptr, 0, reinterpret_cast<const uint8_t*>(kSessionKeysInfo),
                                             sizeof(kSessionKeysInfo) - 1, keys, sizeof(keys));
    }
    // Cleared before the error check, so the shared key is wiped on both paths.
    Crypto::ClearSecretData(ke, sizeof(ke));
    if(err != CHIP_NO_ERROR) {
        ChipLogError(SecureChannel, "PASE failed: %s", err.Format());
        SendStatus(mSession, mExchangeId, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        Abort(true);
        return;
    }
    // Bytes 32 to 47 are the attestation challenge. A null result means there is no session, and
    // is turned into an error below.
    Transport::SecureSession* session =
        mWindow->OnPASESessionEstablished(mPeerSessionId, ByteSpan(keys + 32, 16), mLocalSessionId);
    Messaging::SecureSessionParameters secure;
    secure.localSessionId = mLocalSessionId;
    secure.peerSessionId = mPeerSessionId;
    // This node is the responder, so the initiator-to-responder key decrypts and the
    // responder-to-initiator key encrypts. Swapping them would leave both sides unable to read
    // each other.
    memcpy(secure.decryptionKey, keys, 16);
    memcpy(secure.encryptionKey, keys + 16, 16);
    secure.peerConfig = mPeerConfig;
    // The new session takes over the address of the unsecured session that carried the handshake.
    mLayer->GetPeerAddress(mSession, &secure.peerAddress);
    Crypto::ClearSecretData(keys, sizeof(keys));
    err = session != nullptr ? mLayer->InstallSecureSession(secure) : CHIP_ERROR_INCORRECT_STATE;
    Crypto::ClearSecretData(secure);
    const Messaging::SessionRef handshake = mSession;
    const uint16_t exchange = mExchangeId;
    // The handshake is over whether or not the session was installed. Going idle here, and not
    // through Abort(true), counts no failure against the window.
    mState = State::kIdle;
    mSpake2p.Clear();
    if(err != CHIP_NO_ERROR) {
        // Without keys in the message layer the session could carry no traffic, so the entry made
        // a moment ago is expired.
        if(session != nullptr) mSessions->ExpireSession(session);
        ChipLogError(SecureChannel, "PASE session refused: %s", err.Format());
        SendStatus(handshake, exchange, GeneralStatusCode::kBusy, Codes::kBusy, true);
        return;
    }
    ChipLogProgress(SecureChannel, "PASE session %u established", mLocalSessionId);
    // Success goes out on the handshake's own unsecured exchange, and only after the keys are
    // installed, so the peer's first encrypted message can be read.
    SendStatus(handshake, exchange, GeneralStatusCode::kSuccess, Codes::kSessionEstablishmentSuccess);
}

void SecureChannelServer::HandleStatusReport(const Messaging::ReceivedMessage& message) {
    Codes::StatusReport report;
    if(report.Decode(message.payload, message.payloadLength) != CHIP_NO_ERROR) return;
    // A failure report ends whichever handshake its exchange belongs to. Success reports pass both
    // tests and matter only as a session close below.
    if(mCase.IsHandshakeExchange(message) && report.generalCode != GeneralStatusCode::kSuccess) {
        ChipLogError(SecureChannel, "The initiator ended CASE (status 0x%04x)", report.protocolCode);
        mCase.Abort();
        return;
    }
    if(IsHandshakeMessage(message) && report.generalCode != GeneralStatusCode::kSuccess) {
        ChipLogError(SecureChannel, "The commissioner ended PASE (status 0x%04x)", report.protocolCode);
        Abort(true);
        return;
    }
    // A peer that closes its secure session.
    if(message.session.secure && report.generalCode == GeneralStatusCode::kSuccess &&
       report.protocolId == static_cast<uint32_t>(Protocols::Id::kSecureChannel) &&
       report.protocolCode == Codes::kCloseSession) {
        // The keys are removed from the message layer even if no session entry is found under this
        // id.
        Transport::SecureSession* session = mSessions->FindByLocalSessionId(message.session.id);
        mLayer->RemoveSecureSession(message.session.id);
        if(session != nullptr) mSessions->ExpireSession(session);
    }
}

// A PASE handshake past its timeout no longer holds its session, although mState stays set until
// something aborts it.
bool SecureChannelServer::HoldsSession(Messaging::SessionRef session) const {
    const bool pase = mState != State::kIdle && session == mSession && NowMs() - mStartedMs < kHandshakeTimeoutMs;
    return pase || mCase.HoldsSession(session);
}

void SecureChannelServer::OnDeliveryFailed(Messaging::SessionLayer& layer, Messaging::SessionRef session,
                                           uint16_t exchangeId) {
    (void) layer;
    // Only a lost message of the handshake's own exchange ends it; failures on other exchanges are
    // ignored.
    if(mState != State::kIdle && session == mSession && exchangeId == mExchangeId) {
        Abort(true);
    }
}

}  // namespace SecureChannel
}  // namespace chip
