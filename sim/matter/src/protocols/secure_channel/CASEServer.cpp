/*
 * Runs the responder side of the CASE handshake, one at a time: Sigma1 is matched to a local
 * fabric, Sigma2 goes back, and a Sigma3 that proves the peer's identity becomes a secure session.
 * Init must come before any message. State, ephemeral key, shared secret, IPK and transcript live
 * in members between the messages, and Abort wipes the secrets on success and failure alike. Each
 * key comes from the ECDH secret, salted with the IPK and the hash of the messages so far, so the
 * order in which messages enter the transcript matters.
 */
#include "protocols/secure_channel/CASEServer.h"

#include <string.h>

#include "credentials/CHIPCert.h"
#include "lib/core/TLV.h"
#include "lib/support/BufferIO.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "system/SystemClock.h"

namespace chip {
namespace SecureChannel {

namespace {

using Messaging::SecureChannelMsgType;
using Protocols::SecureChannel::GeneralStatusCode;
namespace Codes = Protocols::SecureChannel;

constexpr size_t kRandomLength = 32;
constexpr size_t kResumptionIdLength = 16;
// The nonces are constant, which AES-CCM allows only when a key never encrypts two different
// messages. Here each key comes from a new ephemeral exchange and covers one message. Their 13
// bytes leave CCM a 2-byte length field.
constexpr uint8_t kSigma2Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '2', 'N'};
constexpr uint8_t kSigma3Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '3', 'N'};
// The info texts keep the keys apart: the same shared secret gives unrelated output for each of
// them. The peer must use the same bytes, so a change here breaks the handshake.
constexpr char kSigma2Info[] = "Sigma2";
constexpr char kSigma3Info[] = "Sigma3";
constexpr char kSessionKeysInfo[] = "SessionKeys";
const Messaging::ReliableMessageProtocolConfig kLocalConfig;

// Monotonic time, so setting the wall clock can neither prolong nor cut short a handshake.
uint64_t NowMs() {
    return System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
}

// A key of 16 bytes from HKDF over the shared secret with `salt` and the info text.
CHIP_ERROR DeriveKey(const Crypto::P256ECDHDerivedSecret& secret, const uint8_t* salt, size_t saltLength, const char* info,
                     uint8_t* out, size_t outLength) {
    // The output length is the caller's choice: 16 bytes for the Sigma2 and Sigma3 keys, 48 for
    // the session keys. Using strlen keeps the text's terminating zero out of the derivation.
    return Crypto::HKDF_sha().HKDF_SHA256(secret.ConstBytes(), secret.Length(), salt, saltLength,
                                          reinterpret_cast<const uint8_t*>(info), strlen(info), out, outLength);
}

// The signed structure of Sigma2 or Sigma3: the sender's NOC (1) and ICAC (2, when it has one),
// the sender's ephemeral key (3) and the receiver's (4).
CHIP_ERROR EncodeTBS(uint8_t* out, size_t capacity, size_t* length, ByteSpan noc, ByteSpan icac, ByteSpan senderKey,
                     ByteSpan receiverKey) {
    TLV::TLVWriter writer;
    writer.Init(out, capacity);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), noc));
    // Without an ICAC the tag is left out rather than written empty. The signature covers the
    // exact bytes, so signer and verifier must encode this case alike.
    if(!icac.empty()) ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), icac));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), senderKey));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), receiverKey));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    *length = writer.GetLengthWritten();
    return CHIP_NO_ERROR;
}

// Takes the error by reference and does nothing once it is set, so the caller can put it in a
// chain of writes and check a single time at the end.
void EncodeSessionParameters(TLV::TLVWriter& writer, CHIP_ERROR& err) {
    TLV::TLVType params;
    if(err.IsSuccess()) err = writer.StartContainer(TLV::ContextTag(5), TLV::kTLVType_Structure, params);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(1), kLocalConfig.idleRetransTimeout.count());
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(2), kLocalConfig.activeRetransTimeout.count());
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(3), static_cast<uint16_t>(kLocalConfig.activeThresholdTime.count()));
    if(err.IsSuccess()) err = writer.EndContainer(params);
}

}  // namespace

// Keeps only pointers, so the four objects must outlive this server.
void CASEServer::Init(Messaging::SessionLayer& layer, SessionManager& sessions, FabricTable& fabrics,
                      Credentials::GroupDataProvider& groups) {
    mLayer = &layer;
    mSessions = &sessions;
    mFabrics = &fabrics;
    mGroups = &groups;
}

// Returns to idle and wipes the key material. The session, exchange and session ids keep their old
// values, which mean nothing while the state is idle.
void CASEServer::Abort() {
    mState = State::kIdle;
    mEphemeral.Clear();
    Crypto::ClearSecretData(mSharedSecret.Bytes(), mSharedSecret.Capacity());
    Crypto::ClearSecretData(mIpk, sizeof(mIpk));
    mTranscript.Clear();
}

bool CASEServer::IsHandshakeExchange(const Messaging::ReceivedMessage& message) const {
    return mState != State::kIdle && message.session == mSession && message.payloadHeader.exchangeId == mExchangeId;
}

// Turns false once the timeout has passed, although the state stays as it is until the next Sigma1
// or Sigma3 clears it.
bool CASEServer::HoldsSession(Messaging::SessionRef session) const {
    return mState != State::kIdle && session == mSession && NowMs() - mStartedMs < kHandshakeTimeoutMs;
}

// True means the message was a handshake message and has been dealt with, even if it was refused;
// the sender learns of a refusal by status report, not through this result.
bool CASEServer::OnMessageReceived(const Messaging::ReceivedMessage& message) {
    switch(static_cast<SecureChannelMsgType>(message.payloadHeader.messageType)) {
    case SecureChannelMsgType::kCASE_Sigma1:
        HandleSigma1(message);
        return true;
    case SecureChannelMsgType::kCASE_Sigma3:
        HandleSigma3(message);
        return true;
    default:
        return false;
    }
}

// Takes the session and exchange as arguments instead of reading the members, so it can also
// answer a peer that has no handshake here, or reply after Abort.
CHIP_ERROR CASEServer::SendStatus(Messaging::SessionRef session, uint16_t exchangeId, GeneralStatusCode general,
                                  uint16_t code) {
    Codes::StatusReport report;
    report.generalCode = general;
    report.protocolId = static_cast<uint32_t>(Protocols::Id::kSecureChannel);
    report.protocolCode = code;
    uint8_t payload[Codes::StatusReport::kLength];
    const size_t length = report.Encode(payload);
    return mLayer->SendMessage(session, exchangeId, false, Protocols::Id::kSecureChannel,
                               static_cast<uint8_t>(SecureChannelMsgType::kStatusReport), payload, length);
}

// The destination id is a keyed hash and cannot be decoded, so the same hash is computed for one
// fabric after another and compared. A match sets mFabricIndex and mIpk, which the rest of the
// handshake relies on; with no match both stay untouched.
CHIP_ERROR CASEServer::FindDestination(ByteSpan initiatorRandom, ByteSpan destinationId) {
    for(const FabricInfo& fabric : *mFabrics) {
        if(!fabric.IsInitialized()) continue;
        Credentials::GroupDataProvider::KeySet keys;
        if(!mGroups->GetIpkKeySet(fabric.GetFabricIndex(), keys).IsSuccess() || keys.num_keys_used == 0) continue;
        uint8_t compressed[Crypto::kCompressedFabricIdentifierSize];
        MutableByteSpan compressedSpan(compressed);
        uint8_t ipk[Crypto::kIdentityProtectionKeySize];
        MutableByteSpan ipkSpan(ipk);
        // A fabric whose keys cannot be prepared is passed over instead of ending the search, so
        // it does not block the others.
        if(!fabric.GetCompressedFabricIdBytes(compressedSpan).IsSuccess() ||
           !Crypto::DeriveGroupOperationalKey(ByteSpan(keys.epoch_keys[0].key, sizeof(keys.epoch_keys[0].key)),
                                              compressedSpan, ipkSpan)
                .IsSuccess()) {
            continue;
        }
        // initiatorRandom, root public key, fabric id and node id (little-endian).
        uint8_t message[kRandomLength + Crypto::kP256_PublicKey_Length + 16];
        // The layout must match the initiator's byte for byte: random at 0, the 65-byte root key
        // at 32, fabric id at 97 and node id at 105, 113 bytes in all. The copy relies on
        // HandleSigma1 having checked the length of the random.
        memcpy(message, initiatorRandom.data(), kRandomLength);
        memcpy(message + kRandomLength, fabric.GetRootPubkey().ConstBytes(), Crypto::kP256_PublicKey_Length);
        Encoding::LittleEndianWriter ids(message + kRandomLength + Crypto::kP256_PublicKey_Length, 16);
        ids.Put64(fabric.GetFabricId()).Put64(fabric.GetNodeId());
        uint8_t candidate[Crypto::kSHA256_Hash_Length];
        Crypto::HMAC_sha().HMAC_SHA256(ipk, sizeof(ipk), message, sizeof(message), candidate, sizeof(candidate));
        // The comparison takes the same time wherever the first difference lies, so timing does
        // not show how much of a guess was right. It reads a full hash length from destinationId,
        // which the caller has checked.
        if(Crypto::IsBufferContentEqualConstantTime(candidate, destinationId.data(), sizeof(candidate))) {
            mFabricIndex = fabric.GetFabricIndex();
            memcpy(mIpk, ipk, sizeof(mIpk));
            Crypto::ClearSecretData(ipk, sizeof(ipk));
            return CHIP_NO_ERROR;
        }
        Crypto::ClearSecretData(ipk, sizeof(ipk));
    }
    return CHIP_ERROR_KEY_NOT_FOUND;
}

void CASEServer::HandleSigma1(const Messaging::ReceivedMessage& message) {
    // The handshake belongs on an unsecured session, so a Sigma1 inside a secure one is dropped
    // without a reply.
    if(message.session.secure) return;
    if(mState != State::kIdle) {
        // Another peer is told busy while the running handshake is within its time. A new Sigma1
        // on the same session, or any after the timeout, drops the old handshake and starts over.
        if(!(message.session == mSession) && NowMs() - mStartedMs < kHandshakeTimeoutMs) {
            SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kBusy, Codes::kBusy);
            return;
        }
        Abort();
    }
    ByteSpan initiatorRandom, destinationId, initiatorKey;
    uint16_t initiatorSessionId = 0;
    Messaging::ReliableMessageProtocolConfig peerConfig;
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    TLV::TLVType outer;
    CHIP_ERROR err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
        if(!TLV::IsContextTag(reader.GetTag())) continue;
        switch(TLV::TagNumFromTag(reader.GetTag())) {
        case 1:
            err = reader.Get(initiatorRandom);
            break;
        case 2:
            err = reader.Get(initiatorSessionId);
            break;
        case 3:
            err = reader.Get(destinationId);
            break;
        case 4:
            err = reader.Get(initiatorKey);
            break;
        case 5: {
            TLV::TLVType params;
            err = reader.EnterContainer(params);
            // The inner loop normally ends with CHIP_END_OF_TLV. ExitContainer then replaces that
            // error and puts the reader back in the outer structure; otherwise the outer loop
            // would stop here. A value that cannot be read leaves the default in peerConfig.
            while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
                uint32_t value = 0;
                if(reader.GetTag() == TLV::ContextTag(2) && reader.Get(value).IsSuccess()) {
                    peerConfig.activeRetransTimeout = System::Clock::Milliseconds32(value);
                } else if(reader.GetTag() == TLV::ContextTag(1) && reader.Get(value).IsSuccess()) {
                    peerConfig.idleRetransTimeout = System::Clock::Milliseconds32(value);
                }
            }
            if(err == CHIP_END_OF_TLV) err = reader.ExitContainer(params);
            break;
        }
        default:
            // Resumption (6, 7) is not offered: the full handshake follows.
            break;
        }
    }
    // Running out of elements is the normal end of the loop, not a failure.
    if(err == CHIP_END_OF_TLV) err = CHIP_NO_ERROR;
    // A field that was absent leaves an empty span, so the length test catches missing and wrongly
    // sized fields together.
    if(err.IsSuccess() && (initiatorRandom.size() != kRandomLength || destinationId.size() != Crypto::kSHA256_Hash_Length ||
                           initiatorKey.size() != Crypto::kP256_PublicKey_Length)) {
        err = CHIP_ERROR_INVALID_CASE_PARAMETER;
    }
    if(!err.IsSuccess()) {
        ChipLogError(SecureChannel, "Sigma1 refused: %s", err.Format());
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        return;
    }
    if(!FindDestination(initiatorRandom, destinationId).IsSuccess()) {
        ChipLogError(SecureChannel, "Sigma1 for no fabric of this node");
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure, Codes::kNoSharedTrustRoots);
        return;
    }
    // Sigma3's signature covers this key, so it is copied: the span points into the payload of the
    // current message.
    memcpy(mInitiatorEphemeral, initiatorKey.data(), sizeof(mInitiatorEphemeral));
    Crypto::P256PublicKey peerKey(initiatorKey);
    err = peerKey.IsValid() ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_PUBLIC_KEY;
    if(err.IsSuccess()) err = mEphemeral.Initialize(Crypto::ECPKeyTarget::ECDH);
    if(err.IsSuccess()) err = mEphemeral.ECDH_derive_secret(peerKey, mSharedSecret);
    if(err.IsSuccess()) err = mTranscript.Begin();
    // The bytes go in exactly as received. A fresh encoding could differ from what the initiator
    // hashed, and the keys would then not match.
    if(err.IsSuccess()) err = mTranscript.AddData(ByteSpan(message.payload, message.payloadLength));
    // BuildSigma2 writes this id into the message, so it has to be set first.
    mLocalSessionId = mSessions->AllocateLocalSessionId();
    size_t sigma2Length = 0;
    if(err.IsSuccess()) err = BuildSigma2(initiatorKey, mMessage, sizeof(mMessage), &sigma2Length);
    // Sigma2 joins the transcript only after it is built, because its own key is salted with the
    // hash of Sigma1 alone.
    if(err.IsSuccess()) err = mTranscript.AddData(ByteSpan(mMessage, sigma2Length));
    if(err.IsSuccess()) {
        err = mLayer->SendMessage(message.session, message.payloadHeader.exchangeId, false, Protocols::Id::kSecureChannel,
                                  static_cast<uint8_t>(SecureChannelMsgType::kCASE_Sigma2), mMessage, sigma2Length);
    }
    if(!err.IsSuccess()) {
        ChipLogError(SecureChannel, "Sigma2 failed: %s", err.Format());
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        Abort();
        return;
    }
    // The handshake is recorded only once Sigma2 has been sent, so a failure above leaves the
    // server idle. The timeout counts from here.
    mState = State::kWaitSigma3;
    mSession = message.session;
    mExchangeId = message.payloadHeader.exchangeId;
    mPeerSessionId = initiatorSessionId;
    mPeerConfig = peerConfig;
    mStartedMs = NowMs();
}

// Signs both ephemeral keys with the fabric's operational key, encrypts certificates and signature
// under S2K, and wraps the result with the random, the session id and the public key the initiator
// needs to derive that key itself.
CHIP_ERROR CASEServer::BuildSigma2(ByteSpan initiatorEphemeral, uint8_t* out, size_t capacity, size_t* length) {
    MutableByteSpan noc(mNoc), icac(mIcac);
    ReturnErrorOnFailure(mFabrics->FetchNOCCert(mFabricIndex, noc));
    ReturnErrorOnFailure(mFabrics->FetchICACert(mFabricIndex, icac));
    const ByteSpan responderKey = mEphemeral.Pubkey();
    size_t tbsLength = 0;
    ReturnErrorOnFailure(EncodeTBS(mStructure, sizeof(mStructure), &tbsLength, noc, icac, responderKey, initiatorEphemeral));
    Crypto::P256ECDSASignature signature;
    ReturnErrorOnFailure(mFabrics->SignWithOpKeypair(mFabricIndex, ByteSpan(mStructure, tbsLength), signature));

    // TBEData2: NOC (1), ICAC (2), signature (3), resumption id (4).
    uint8_t resumptionId[kResumptionIdLength];
    // The id is sent but not stored, in keeping with resumption not being offered.
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(resumptionId, sizeof(resumptionId)));
    TLV::TLVWriter tbe;
    // Reuses the buffer that held the signed structure, so the signature must already have been
    // made.
    tbe.Init(mStructure, sizeof(mStructure));
    TLV::TLVType outer;
    ReturnErrorOnFailure(tbe.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(tbe.Put(TLV::ContextTag(1), ByteSpan(noc)));
    if(!icac.empty()) ReturnErrorOnFailure(tbe.Put(TLV::ContextTag(2), ByteSpan(icac)));
    ReturnErrorOnFailure(tbe.Put(TLV::ContextTag(3), signature.Span()));
    ReturnErrorOnFailure(tbe.Put(TLV::ContextTag(4), ByteSpan(resumptionId, sizeof(resumptionId))));
    ReturnErrorOnFailure(tbe.EndContainer(outer));
    const size_t tbeLength = tbe.GetLengthWritten();

    // S2K: salt of the IPK, the responder's random and ephemeral key, and the hash of Sigma1.
    uint8_t responderRandom[kRandomLength];
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(responderRandom, sizeof(responderRandom)));
    uint8_t salt[Crypto::kIdentityProtectionKeySize + kRandomLength + Crypto::kP256_PublicKey_Length +
                 Crypto::kSHA256_Hash_Length];
    // The order of the parts is fixed by the protocol. With a 16-byte IPK they start at 0, 16, 48
    // and 113, for a salt of 145 bytes.
    memcpy(salt, mIpk, sizeof(mIpk));
    memcpy(salt + sizeof(mIpk), responderRandom, kRandomLength);
    memcpy(salt + sizeof(mIpk) + kRandomLength, responderKey.data(), Crypto::kP256_PublicKey_Length);
    MutableByteSpan sigma1Hash(salt + sizeof(mIpk) + kRandomLength + Crypto::kP256_PublicKey_Length,
                               Crypto::kSHA256_Hash_Length);
    // Reads the hash without closing the transcript, which still has to take in Sigma2 and Sigma3.
    ReturnErrorOnFailure(mTranscript.GetDigest(sigma1Hash));
    uint8_t s2k[16];
    ReturnErrorOnFailure(DeriveKey(mSharedSecret, salt, sizeof(salt), kSigma2Info, s2k, sizeof(s2k)));
    Crypto::Aes128KeyHandle key;
    Crypto::RawKeySessionKeystore keystore;
    ReturnErrorOnFailure(keystore.CreateKey(s2k, key));
    Crypto::ClearSecretData(s2k, sizeof(s2k));
    // The tag is written straight after the ciphertext, so both go out as one byte string. The
    // buffer must hold tbeLength plus the tag.
    CHIP_ERROR err = Crypto::AES_CCM_encrypt(mStructure, tbeLength, nullptr, 0, key, kSigma2Nonce, sizeof(kSigma2Nonce),
                                             mEncrypted, mEncrypted + tbeLength, Crypto::kAES_CCM128_Tag_Length);
    // Destroyed before the result is checked, so the key is released on failure too.
    keystore.DestroyKey(key);
    ReturnErrorOnFailure(err);

    TLV::TLVWriter writer;
    writer.Init(out, capacity);
    err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(1), ByteSpan(responderRandom, sizeof(responderRandom)));
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(2), mLocalSessionId);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(3), responderKey);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(4), ByteSpan(mEncrypted, tbeLength + Crypto::kAES_CCM128_Tag_Length));
    EncodeSessionParameters(writer, err);
    if(err.IsSuccess()) err = writer.EndContainer(outer);
    if(err.IsSuccess()) *length = writer.GetLengthWritten();
    return err;
}

// Decrypts and checks the initiator's proof, then derives the session keys and installs the
// session. The steps share one err and are skipped after the first failure, so cleanup and the
// refusal happen in one place.
void CASEServer::HandleSigma3(const Messaging::ReceivedMessage& message) {
    // A Sigma3 from another session or exchange is refused without touching the handshake in
    // progress.
    if(!IsHandshakeExchange(message) || mState != State::kWaitSigma3) {
        SendStatus(message.session, message.payloadHeader.exchangeId, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        return;
    }
    ByteSpan encrypted;
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    TLV::TLVType outer;
    CHIP_ERROR err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(1));
    if(err.IsSuccess()) err = reader.Get(encrypted);
    // The length must exceed the tag, or the subtraction for tbeLength would wrap around or leave
    // no plaintext.
    if(err.IsSuccess() && (encrypted.size() <= Crypto::kAES_CCM128_Tag_Length || encrypted.size() > sizeof(mEncrypted)))
        err = CHIP_ERROR_INVALID_CASE_PARAMETER;

    // S3K: salt of the IPK and the hash of Sigma1 and Sigma2.
    uint8_t salt[Crypto::kIdentityProtectionKeySize + Crypto::kSHA256_Hash_Length];
    memcpy(salt, mIpk, sizeof(mIpk));
    MutableByteSpan hash(salt + sizeof(mIpk), Crypto::kSHA256_Hash_Length);
    // Has to be read before Sigma3 is added: the initiator could hash only the first two messages
    // when it made this key.
    if(err.IsSuccess()) err = mTranscript.GetDigest(hash);
    uint8_t s3k[16];
    if(err.IsSuccess()) err = DeriveKey(mSharedSecret, salt, sizeof(salt), kSigma3Info, s3k, sizeof(s3k));
    const size_t tbeLength = err.IsSuccess() ? encrypted.size() - Crypto::kAES_CCM128_Tag_Length : 0;
    if(err.IsSuccess()) {
        Crypto::Aes128KeyHandle key;
        Crypto::RawKeySessionKeystore keystore;
        err = keystore.CreateKey(s3k, key);
        if(err.IsSuccess()) {
            err = Crypto::AES_CCM_decrypt(encrypted.data(), tbeLength, nullptr, 0, encrypted.data() + tbeLength,
                                          Crypto::kAES_CCM128_Tag_Length, key, kSigma3Nonce, sizeof(kSigma3Nonce),
                                          mStructure);
        }
        keystore.DestroyKey(key);
    }
    Crypto::ClearSecretData(s3k, sizeof(s3k));

    // TBEData3: NOC (1), ICAC (2, optional), signature (3).
    ByteSpan noc, icac, signature;
    if(err.IsSuccess()) {
        TLV::TLVReader tbe;
        tbe.Init(mStructure, tbeLength);
        TLV::TLVType tbeOuter;
        err = tbe.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
        if(err.IsSuccess()) err = tbe.EnterContainer(tbeOuter);
        while(err.IsSuccess() && (err = tbe.Next()).IsSuccess()) {
            if(tbe.GetTag() == TLV::ContextTag(1)) err = tbe.Get(noc);
            else if(tbe.GetTag() == TLV::ContextTag(2)) err = tbe.Get(icac);
            else if(tbe.GetTag() == TLV::ContextTag(3)) err = tbe.Get(signature);
        }
        if(err == CHIP_END_OF_TLV) err = CHIP_NO_ERROR;
        if(err.IsSuccess() && (noc.empty() || signature.size() != Crypto::kP256_ECDSA_Signature_Length_Raw))
            err = CHIP_ERROR_INVALID_CASE_PARAMETER;
        // Checked before the copies below, which rely on both certificates fitting their buffers.
        if(err.IsSuccess() && (noc.size() > sizeof(mNoc) || icac.size() > sizeof(mIcac))) err = CHIP_ERROR_INVALID_CASE_PARAMETER;
    }
    // The certificates move out of the buffer that the signed structure is built in.
    if(err.IsSuccess()) {
        memcpy(mNoc, noc.data(), noc.size());
        noc = ByteSpan(mNoc, noc.size());
        // A chain without an intermediate (matter.js's) has an empty span, which may carry no pointer.
        if(!icac.empty()) memcpy(mIcac, icac.data(), icac.size());
        icac = ByteSpan(mIcac, icac.size());
        // The signature also points into mStructure, so it is set aside before EncodeTBS
        // overwrites that buffer. mEncrypted is free by now: its Sigma2 content is sent, and the
        // Sigma3 ciphertext was read from the message.
        memcpy(mEncrypted, signature.data(), signature.size());
    }

    // The chain to the fabric's root, the same fabric, and the signature over both ephemeral keys.
    NodeId peerNodeId = kUndefinedNodeId;
    FabricId peerFabricId = kUndefinedFabricId;
    Crypto::P256PublicKey peerKey;
    // Looked up again because the fabric may have gone since Sigma1; a null result becomes an
    // error below, before the pointer is used.
    const FabricInfo* fabric = mFabrics->FindFabricWithIndex(mFabricIndex);
    uint8_t rcac[kMaxCertLength];
    MutableByteSpan rcacSpan(rcac);
    if(err.IsSuccess()) err = fabric != nullptr ? mFabrics->FetchRootCert(mFabricIndex, rcacSpan) : CHIP_ERROR_INVALID_FABRIC_INDEX;
    if(err.IsSuccess()) err = Credentials::ValidateNOCChain(noc, icac, rcacSpan, &peerNodeId, &peerFabricId, &peerKey);
    // A valid chain is not enough, since one root can issue certificates for several fabrics.
    if(err.IsSuccess() && peerFabricId != fabric->GetFabricId()) err = CHIP_ERROR_WRONG_CERT_DN;
    size_t tbsLength = 0;
    // The initiator is the sender now, so its key comes first, the reverse of Sigma2. The
    // signature therefore proves that the holder of the NOC key took part in this very exchange.
    if(err.IsSuccess())
        err = EncodeTBS(mStructure, sizeof(mStructure), &tbsLength, noc, icac,
                        ByteSpan(mInitiatorEphemeral, sizeof(mInitiatorEphemeral)), mEphemeral.Pubkey());
    if(err.IsSuccess()) {
        Crypto::P256ECDSASignature raw;
        memcpy(raw.Bytes(), mEncrypted, Crypto::kP256_ECDSA_Signature_Length_Raw);
        raw.SetLength(Crypto::kP256_ECDSA_Signature_Length_Raw);
        err = peerKey.ECDSA_validate_msg_signature(mStructure, tbsLength, raw);
    }
    CASEAuthTag cats[Access::kMaxSubjectCATs] = {};
    size_t catCount = 0;
    if(err.IsSuccess()) err = Credentials::ExtractCATsFromOpCert(noc, cats, Access::kMaxSubjectCATs, catCount);

    // Session keys: salt of the IPK and the hash of all three messages.
    if(err.IsSuccess()) err = mTranscript.AddData(ByteSpan(message.payload, message.payloadLength));
    // hash is a view of the salt's tail, so this replaces the two-message hash in place and leaves
    // the IPK before it. The salt is then ready for the session keys.
    if(err.IsSuccess()) err = mTranscript.Finish(hash);
    // Split in three: bytes 0 to 15 decrypt what the initiator sends, 16 to 31 encrypt what this
    // node sends, and 32 to 47 go to the session manager. The initiator uses the first two the
    // other way round.
    uint8_t keys[48];
    if(err.IsSuccess()) err = DeriveKey(mSharedSecret, salt, sizeof(salt), kSessionKeysInfo, keys, sizeof(keys));
    // Copied so that the replies after Abort do not depend on the handshake's members.
    const Messaging::SessionRef handshake = mSession;
    const uint16_t exchange = mExchangeId;
    if(!err.IsSuccess()) {
        ChipLogError(SecureChannel, "Sigma3 refused: %s", err.Format());
        Crypto::ClearSecretData(keys, sizeof(keys));
        Abort();
        SendStatus(handshake, exchange, GeneralStatusCode::kFailure, Codes::kInvalidParameter);
        return;
    }
    Transport::SecureSession* session =
        mSessions->NewSecureSession(Transport::SecureSessionType::kCASE, mPeerSessionId, peerNodeId, mFabricIndex,
                                    ByteSpan(keys + 32, 16), cats, catCount, mLocalSessionId);
    Messaging::SecureSessionParameters secure;
    secure.localSessionId = mLocalSessionId;
    secure.peerSessionId = mPeerSessionId;
    secure.localNodeId = fabric->GetNodeId();
    secure.peerNodeId = peerNodeId;
    memcpy(secure.decryptionKey, keys, 16);
    memcpy(secure.encryptionKey, keys + 16, 16);
    secure.peerConfig = mPeerConfig;
    mLayer->GetPeerAddress(mSession, &secure.peerAddress);
    Crypto::ClearSecretData(keys, sizeof(keys));
    // A null session means the session manager had no room; the message layer then gets no keys.
    err = session != nullptr ? mLayer->InstallSecureSession(secure) : CHIP_ERROR_NO_MEMORY;
    Crypto::ClearSecretData(secure);
    const uint16_t localSessionId = mLocalSessionId;
    Abort();
    // The session exists in two places, the manager and the message layer. If the layer refuses
    // it, the manager's entry is expired so that neither side keeps half a session. The peer is
    // told busy, as the fault is not in its credentials.
    if(!err.IsSuccess()) {
        if(session != nullptr) mSessions->ExpireSession(session);
        SendStatus(handshake, exchange, GeneralStatusCode::kBusy, Codes::kBusy);
        return;
    }
    ChipLogProgress(SecureChannel, "CASE session %u established with node 0x%08lx%08lx", localSessionId,
                    static_cast<unsigned long>(peerNodeId >> 32), static_cast<unsigned long>(static_cast<uint32_t>(peerNodeId)));
    // Sent last, on the handshake's own session: the initiator may start using the new keys when
    // it gets this, and by then they are installed here.
    SendStatus(handshake, exchange, GeneralStatusCode::kSuccess, Codes::kSessionEstablishmentSuccess);
}

}  // namespace SecureChannel
}  // namespace chip
