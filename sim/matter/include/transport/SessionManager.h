// The secure sessions of the node. The session layer adds a session once PASE or CASE has
// established it (which posts the device event kSecureSessionEstablished); sessions end when
// they are expired (commissioning over, fabric removed) or replaced.
#pragma once

#include "lib/core/CHIPError.h"
#include "transport/SecureSession.h"

namespace chip {

class SessionManagerSessions {
public:
    static constexpr size_t kMaxSessions = 8;

    // A new active session; null when the table is full. For CASE, `peerCATs` are the peer's
    // CASE authenticated tags (up to three). `localSessionId`: the id the establishment protocol
    // announced to the peer (from AllocateLocalSessionId); 0 takes the next free one.
    Transport::SecureSession* NewSecureSession(Transport::SecureSessionType type, uint16_t peerSessionId,
                                               NodeId peerNodeId, FabricIndex fabricIndex, ByteSpan attestationChallenge,
                                               const CASEAuthTag* peerCATs = nullptr, size_t peerCATCount = 0,
                                               uint16_t localSessionId = 0);
    // A local session id that no active session uses, for a session still being established
    // (PASE and CASE announce it to the peer before the session exists).
    uint16_t AllocateLocalSessionId();
    void ExpireSession(Transport::SecureSession* session);
    void ExpireAllPASESessions();
    void ExpireAllSessionsForFabric(FabricIndex fabricIndex);
    void ExpireAllSessions();
    Transport::SecureSession* FindByLocalSessionId(uint16_t localSessionId);
    size_t ActiveSessionCount() const;

private:
    Transport::SecureSession mSessions[kMaxSessions];
    uint16_t mNextLocalSessionId = 1;
};

using SessionManager = SessionManagerSessions;

}  // namespace chip
