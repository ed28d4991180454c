// A secure session that a session-establishment protocol (PASE or CASE) has set up: who the
// peer is, on which fabric, and the attestation challenge both sides derived. The session layer
// that speaks the protocol on the network creates these through the session manager.
#pragma once

#include <stdint.h>
#include <string.h>

#include "access/SubjectDescriptor.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {

class SessionManagerSessions;

namespace Transport {

using SecureSessionType = DeviceLayer::SecureSessionType;

class SecureSession {
public:
    static constexpr size_t kAttestationChallengeLength = 16;

    SecureSessionType GetSecureSessionType() const { return mType; }
    bool IsPASESession() const { return mType == SecureSessionType::kPASE; }
    bool IsCASESession() const { return mType == SecureSessionType::kCASE; }
    uint16_t GetLocalSessionId() const { return mLocalSessionId; }
    uint16_t GetPeerSessionId() const { return mPeerSessionId; }
    NodeId GetPeerNodeId() const { return mPeerNodeId; }
    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    // A commissioning session takes the fabric that AddNOC created.
    void SetFabricIndex(FabricIndex index) { mFabricIndex = index; }
    ByteSpan GetAttestationChallenge() const { return ByteSpan(mAttestationChallenge, sizeof(mAttestationChallenge)); }
    bool IsActive() const { return mActive; }
    Access::SubjectDescriptor GetSubjectDescriptor() const;

private:
    friend class chip::SessionManagerSessions;
    SecureSessionType mType = SecureSessionType::kPASE;
    uint16_t mLocalSessionId = 0;
    uint16_t mPeerSessionId = 0;
    NodeId mPeerNodeId = kUndefinedNodeId;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    CASEAuthTag mPeerCATs[Access::kMaxSubjectCATs] = {};
    uint8_t mAttestationChallenge[kAttestationChallengeLength] = {};
    bool mActive = false;
};

}  // namespace Transport
}  // namespace chip
