// The interaction model on the network: Read, Subscribe, Write, Invoke and Timed requests that
// arrive over secure sessions, answered with the data model through the interaction model
// engine (which checks access with the session's subject). Attribute paths may be wildcards
// (endpoint, cluster and attribute each optional); a report that does not fit one message goes
// out in chunks, each after the peer's status response. A subscription reports its paths once
// (the priming report), then again when an attribute on them changes (no sooner than its
// minimum interval), and at least once per maximum interval to show it is alive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "access/SubjectDescriptor.h"
#include "app/util/attribute-storage.h"
#include "lib/core/TLV.h"
#include "messaging/SessionLayer.h"
#include "protocols/interaction_model/StatusCode.h"
#include "system/SystemLayer.h"

namespace chip {
namespace app {

enum class MsgType : uint8_t {
    StatusResponse = 0x01,
    ReadRequest = 0x02,
    SubscribeRequest = 0x03,
    SubscribeResponse = 0x04,
    ReportData = 0x05,
    WriteRequest = 0x06,
    WriteResponse = 0x07,
    InvokeRequest = 0x08,
    InvokeResponse = 0x09,
    TimedRequest = 0x0A,
};

// One requested attribute path; a missing part is a wildcard.
struct AttributePathParams {
    bool hasEndpoint = false, hasCluster = false, hasAttribute = false;
    EndpointId endpoint = kInvalidEndpointId;
    ClusterId cluster = kInvalidClusterId;
    AttributeId attribute = kInvalidAttributeId;
    bool IsWildcard() const { return !hasEndpoint || !hasCluster || !hasAttribute; }
    bool Matches(const ConcreteAttributePath& path) const {
        return (!hasEndpoint || endpoint == path.mEndpointId) && (!hasCluster || cluster == path.mClusterId) &&
               (!hasAttribute || attribute == path.mAttributeId);
    }
};

// Where the expansion of a request's paths stands.
struct ReportCursor {
    uint8_t pathIndex = 0;
    uint16_t endpointIndex = 0;
    uint8_t clusterIndex = 0;
    uint16_t attributeIndex = 0;
    bool concreteDone = false;
};

class InteractionModelServer : public Messaging::ProtocolHandler, public AttributeChangeListener {
public:
    static constexpr size_t kMaxPaths = 9;
    static constexpr size_t kMaxHandlers = 4;
    static constexpr size_t kMaxChanged = 8;
    static constexpr uint8_t kInteractionModelRevision = 11;
    // How long a peer may take with its status response between chunks, or to a report.
    static constexpr uint32_t kResponseTimeoutMs = 10000;

    void Init(Messaging::SessionLayer& layer, SessionManager& sessions);
    void Shutdown();

    void OnMessageReceived(Messaging::SessionLayer& layer, const Messaging::ReceivedMessage& message) override;
    void OnDeliveryFailed(Messaging::SessionLayer& layer, Messaging::SessionRef session, uint16_t exchangeId) override;
    void OnAttributeChanged(const ConcreteAttributePath& path) override;

    size_t ActiveSubscriptionCount() const;

    // Expands one path from the cursor: the next existing concrete path, false at the end. A
    // concrete path that does not exist is returned too (its status is reported).
    static bool NextPath(const AttributePathParams& params, ReportCursor& cursor, ConcreteAttributePath* out);

private:
    struct Handler {
        bool used = false;
        bool subscription = false;
        bool established = false;  // the subscribe response has gone out
        Messaging::SessionRef session;
        uint16_t exchangeId = 0;
        bool weInitiated = false;
        bool awaitingStatus = false;  // a report went out and its status response is due
        bool moreChunks = false;
        bool dirty = false;
        bool fabricFiltered = true;
        AttributePathParams paths[kMaxPaths];
        uint8_t pathCount = 0;
        ReportCursor cursor;
        uint32_t subscriptionId = 0;
        uint16_t minInterval = 0, maxInterval = 0;
        uint64_t lastReportMs = 0;
        uint64_t waitStartedMs = 0;
        // Changed attributes not yet reported; `overflow`: too many, report every path.
        ConcreteAttributePath changed[kMaxChanged];
        uint8_t changedCount = 0;
        bool overflow = false;
        // The report in progress covers only the changed attributes (up to reportingChanged).
        bool reportingChanged = false;
        uint8_t changedIndex = 0;
    };

    void HandleRead(const Messaging::ReceivedMessage& message, bool subscribe);
    void HandleStatusResponse(const Messaging::ReceivedMessage& message);
    void HandleWrite(const Messaging::ReceivedMessage& message);
    void HandleInvoke(const Messaging::ReceivedMessage& message);
    void HandleTimed(const Messaging::ReceivedMessage& message);
    CHIP_ERROR SendStatusResponse(const Messaging::ReceivedMessage& message, Protocols::InteractionModel::Status status);
    // The next report (chunk) of the handler; `keepAlive`: an empty report of a subscription.
    CHIP_ERROR SendReport(Handler& handler, bool keepAlive);
    CHIP_ERROR SendSubscribeResponse(Handler& handler);
    bool SubjectFor(Messaging::SessionRef session, Access::SubjectDescriptor* subject) const;
    Handler* FindHandler(Messaging::SessionRef session, uint16_t exchangeId);
    void Release(Handler& handler);
    static void OnTimer(System::Layer* layer, void* context);
    void Service();
    void ArmTimer();

    Messaging::SessionLayer* mLayer = nullptr;
    SessionManager* mSessions = nullptr;
    Handler mHandlers[kMaxHandlers];
    uint32_t mNextSubscriptionId = 1;
    // The exchange a timed request opened, and until when.
    Messaging::SessionRef mTimedSession;
    uint16_t mTimedExchange = 0;
    uint64_t mTimedUntilMs = 0;
    uint8_t mMessage[Messaging::SessionLayer::kMaxMessageSize];
};

}  // namespace app
}  // namespace chip
