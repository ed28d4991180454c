// The table of secure sessions.
#include "transport/SessionManager.h"

#include <string.h>

#include "lib/support/logging/CHIPLogging.h"
#include "platform/PlatformManager.h"

namespace chip {

namespace Transport {

// A PASE peer is described by PAKE key id 0 and marked as commissioning; a CASE peer by its node
// id and CATs.
Access::SubjectDescriptor SecureSession::GetSubjectDescriptor() const {
    Access::SubjectDescriptor subject;
    subject.fabricIndex = mFabricIndex;
    if(mType == SecureSessionType::kPASE) {
        subject.authMode = Access::AuthMode::kPase;
        subject.subject = NodeIdFromPAKEKeyId(0);
        subject.isCommissioning = true;
    } else {
        subject.authMode = Access::AuthMode::kCase;
        subject.subject = mPeerNodeId;
        // Copies the whole array, unused entries included, so no count has to go with it.
        memcpy(subject.cats, mPeerCATs, sizeof(subject.cats));
    }
    return subject;
}

}  // namespace Transport

// Returns a pointer into the session table, or null on failure. The table keeps ownership, and a
// slot is given to another session once it has expired, so a pointer must not be used beyond that.
Transport::SecureSession* SessionManagerSessions::NewSecureSession(Transport::SecureSessionType type,
                                                                   uint16_t peerSessionId, NodeId peerNodeId,
                                                                   FabricIndex fabricIndex, ByteSpan attestationChallenge,
                                                                   const CASEAuthTag* peerCATs, size_t peerCATCount,
                                                                   uint16_t localSessionId) {
    // The free slot is only noted here; the checks below come before any write, so a refused
    // request leaves the table as it was.
    Transport::SecureSession* slot = nullptr;
    for(Transport::SecureSession& session : mSessions) {
        if(!session.mActive) {
            slot = &session;
            break;
        }
    }
    // An id of 0 asks for one to be allocated. A given id must not belong to an active session,
    // because FindByLocalSessionId returns the first match and would hide the second.
    if(localSessionId != 0 && FindByLocalSessionId(localSessionId) != nullptr) {
        ChipLogError(SecureChannel, "Local session id %u is in use", localSessionId);
        return nullptr;
    }
    // The CAT count is checked here because the copy loop below has no bound of its own.
    if(slot == nullptr || peerCATCount > Access::kMaxSubjectCATs) {
        ChipLogError(SecureChannel, "No room for a new secure session");
        return nullptr;
    }
    *slot = Transport::SecureSession();
    // The reset just before drops what the slot's previous session left, so CAT entries beyond
    // peerCATCount do not carry over.
    slot->mType = type;
    slot->mPeerSessionId = peerSessionId;
    slot->mPeerNodeId = peerNodeId;
    slot->mFabricIndex = fabricIndex;
    slot->mLocalSessionId = localSessionId != 0 ? localSessionId : AllocateLocalSessionId();
    // A challenge of another size, an empty one included, is not copied, and the session is still
    // created.
    if(attestationChallenge.size() == sizeof(slot->mAttestationChallenge)) {
        memcpy(slot->mAttestationChallenge, attestationChallenge.data(), attestationChallenge.size());
    }
    for(size_t i = 0; i < peerCATCount; i++) {
        slot->mPeerCATs[i] = peerCATs[i];
    }
    slot->mActive = true;

    DeviceLayer::ChipDeviceEvent event;
    memset(&event, 0, sizeof(event));
    event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
    // The 64-bit node id travels as two halves: 0x0000000112344321 becomes 1 and 0x12344321.
    event.SessionEstablished.PeerNodeIdHigh = static_cast<uint32_t>(peerNodeId >> 32);
    event.SessionEstablished.PeerNodeIdLow = static_cast<uint32_t>(peerNodeId);
    event.SessionEstablished.fabricIndex = fabricIndex;
    event.SessionEstablished.sessionType = type;
    event.SessionEstablished.LocalSessionId = slot->mLocalSessionId;
    // Posted last, when the slot is filled in and active, so the id in the event can already be
    // looked up.
    DeviceLayer::PlatformMgr().PostEvent(&event);
    return slot;
}

uint16_t SessionManagerSessions::AllocateLocalSessionId() {
    // Local session ids are never 0 (the unsecured session's); at most kMaxSessions are in use,
    // so a free one turns up within kMaxSessions + 1 tries.
    for(;;) {
        // Ids are handed out in rising order, and 65535 is followed by 1. An expired session's id
        // thus comes back only after the counter has gone round, unless a caller asks for it.
        const uint16_t id = mNextLocalSessionId++;
        if(mNextLocalSessionId == 0) {
            mNextLocalSessionId = 1;
        }
        if(id != 0 && FindByLocalSessionId(id) == nullptr) {
            return id;
        }
    }
}

// Only the flag is cleared; the other fields keep their values until NewSecureSession reuses the
// slot. Null is accepted and does nothing.
void SessionManagerSessions::ExpireSession(Transport::SecureSession* session) {
    if(session != nullptr) {
        session->mActive = false;
    }
}

void SessionManagerSessions::ExpireAllPASESessions() {
    for(Transport::SecureSession& session : mSessions) {
        if(session.mActive && session.IsPASESession()) {
            session.mActive = false;
        }
    }
}

// Looks only at the fabric index, so PASE and CASE sessions of that fabric both end.
void SessionManagerSessions::ExpireAllSessionsForFabric(FabricIndex fabricIndex) {
    for(Transport::SecureSession& session : mSessions) {
        if(session.mActive && session.mFabricIndex == fabricIndex) {
            session.mActive = false;
        }
    }
}

void SessionManagerSessions::ExpireAllSessions() {
    for(Transport::SecureSession& session : mSessions) {
        session.mActive = false;
    }
}

// The active flag must be tested as well, because an expired slot still holds its old id.
Transport::SecureSession* SessionManagerSessions::FindByLocalSessionId(uint16_t localSessionId) {
    for(Transport::SecureSession& session : mSessions) {
        if(session.mActive && session.mLocalSessionId == localSessionId) {
            return &session;
        }
    }
    return nullptr;
}

// Counted afresh on each call, so there is no stored total to keep in step with the functions that
// expire sessions.
size_t SessionManagerSessions::ActiveSessionCount() const {
    size_t count = 0;
    for(const Transport::SecureSession& session : mSessions) {
        count += session.mActive ? 1 : 0;
    }
    return count;
}

}  // namespace chip
