/*
 * Serves the interaction model over secure sessions: it decodes read, subscribe, write, invoke and
 * timed requests, passes the work to InteractionModelEngine and encodes the answers. Reads and
 * subscriptions occupy a slot in mHandlers, whose cursor lets a long report continue chunk by
 * chunk as the peer acknowledges each one. Attribute changes just mark the subscriptions they
 * concern; a single timer, set to the earliest deadline, later sends the reports and drops peers
 * that stay silent. All messages are built in the shared buffer mMessage, so one must be sent
 * before the next is begun.
 */
#include "app/InteractionModelServer.h"

#include <string.h>

#include "app/CommandHandler.h"
#include "app/InteractionModelEngine.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "system/SystemClock.h"

namespace chip {
namespace app {

namespace {

using Protocols::InteractionModel::Status;

// Room for the IM payload: the message's headers and tag come on top, and the whole must fit
// a 1280-byte IPv6 packet with its IPv6 and UDP headers.
constexpr size_t kMaxPayload = 1150;
// Room kept free while reports are added, for the closing fields of the message.
constexpr size_t kReportTail = 16;
// Each message built here ends with the revision under this tag, after its other fields.
constexpr TLV::Tag kRevisionTag = TLV::ContextTag(0xFF);

// A monotonic clock, so that changes to the wall clock neither trigger nor delay timeouts and
// report intervals.
uint64_t NowMs() {
    return System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
}

// Writes the same tag numbers that DecodeAttributePath reads. All three ids are written, so the
// path must be a concrete one.
CHIP_ERROR EncodeAttributePath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteAttributePath& path) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_List, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), path.mEndpointId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), path.mClusterId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), path.mAttributeId));
    return writer.EndContainer(outer);
}

// The cluster status is passed by pointer so that null can mean there is none; a code of zero is
// still written.
CHIP_ERROR EncodeStatusIB(TLV::TLVWriter& writer, TLV::Tag tag, Status status, const uint8_t* clusterStatus = nullptr) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
    if(clusterStatus != nullptr) {
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), *clusterStatus));
    }
    return writer.EndContainer(outer);
}

// An attribute path IB of a request: endpoint (2), cluster (3), attribute (4), list index (5);
// node (1) and tag compression (0) are not used by this node's peers and are skipped.
CHIP_ERROR DecodeAttributePath(TLV::TLVReader& reader, AttributePathParams& params, bool* listIndexNull = nullptr) {
    // The reader must stand on the path's list. On success it has left the list again, so the
    // caller's loop goes on with the element after it.
    TLV::TLVType outer;
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_List, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while((err = reader.Next()).IsSuccess()) {
        if(!TLV::IsContextTag(reader.GetTag())) continue;
        switch(TLV::TagNumFromTag(reader.GetTag())) {
        case 2:
            // A field that is absent leaves its has-flag unset, and NextPath then treats that part
            // of the path as matching everything.
            ReturnErrorOnFailure(reader.Get(params.endpoint));
            params.hasEndpoint = true;
            break;
        case 3:
            ReturnErrorOnFailure(reader.Get(params.cluster));
            params.hasCluster = true;
            break;
        case 4:
            ReturnErrorOnFailure(reader.Get(params.attribute));
            params.hasAttribute = true;
            break;
        case 5:
            // Only the null index (append to a list) exists for writes; reads of list items are refused.
            VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Null, CHIP_ERROR_INVALID_TLV_ELEMENT);
            if(listIndexNull != nullptr) *listIndexNull = true;
            break;
        default:
            break;
        }
    }
    // The loop ends on any error, and running out of elements is the one normal end. Anything else
    // means broken input and goes back to the caller.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

// Null marks the end of an endpoint's clusters and also covers an endpoint without a type.
// Clusters that are not servers are returned as well, so the caller has to filter them.
const EmberAfCluster* ServerClusterAt(uint16_t endpointIndex, uint8_t clusterIndex) {
    const EmberAfEndpointType* type = emberAfFindEndpointType(emberAfEndpointFromIndex(endpointIndex));
    if(type == nullptr || clusterIndex >= type->clusterCount) return nullptr;
    return &type->cluster[clusterIndex];
}

// The attribute ids of a cluster as reads enumerate them: its own, then the global lists.
constexpr AttributeId kGlobalLists[] = {Globals::Attributes::GeneratedCommandList,
                                        Globals::Attributes::AcceptedCommandList, Globals::Attributes::AttributeList};

// Makes one continuous index out of two tables. With 3 own attributes, 0 to 2 are those, 3 to 5
// are the global lists, and 6 returns false.
bool AttributeAt(const EmberAfCluster& cluster, uint16_t index, AttributeId* id) {
    if(index < cluster.attributeCount) {
        *id = cluster.attributes[index].attributeId;
        return true;
    }
    // From here the index counts within the global lists: 4 with 3 own attributes becomes 1, the
    // accepted commands.
    index = static_cast<uint16_t>(index - cluster.attributeCount);
    if(index < sizeof(kGlobalLists) / sizeof(kGlobalLists[0])) {
        *id = kGlobalLists[index];
        return true;
    }
    return false;
}

}  // namespace

// Yields one path per call and keeps its place in the cursor, which is what lets a report stop in
// the middle of a wildcard and resume in a later message. The walk goes by endpoint, cluster and
// attribute, and false means this request path is used up.
bool InteractionModelServer::NextPath(const AttributePathParams& params, ReportCursor& cursor, ConcreteAttributePath* out) {
    if(!params.IsWildcard()) {
        // A concrete path is yielded once without checking that it exists, so that the read that
        // follows can report the exact error.
        if(cursor.concreteDone) return false;
        cursor.concreteDone = true;
        *out = ConcreteAttributePath(params.endpoint, params.cluster, params.attribute);
        return true;
    }
    // Nothing is initialised here because the loops pick up where the last call stopped. Moving to
    // another endpoint restarts its clusters, and moving to another cluster restarts its
    // attributes.
    for(; cursor.endpointIndex < emberAfEndpointCount(); cursor.endpointIndex++, cursor.clusterIndex = 0) {
        const EndpointId endpoint = emberAfEndpointFromIndex(cursor.endpointIndex);
        if((params.hasEndpoint && params.endpoint != endpoint) || !emberAfEndpointIsEnabled(endpoint)) continue;
        for(const EmberAfCluster* cluster; (cluster = ServerClusterAt(cursor.endpointIndex, cursor.clusterIndex)) != nullptr;
            cursor.clusterIndex++, cursor.attributeIndex = 0) {
            // Here continue still runs the loop's step, so the cursor moves past the cluster and
            // the attribute index returns to zero.
            if(!cluster->IsServer() || (params.hasCluster && params.cluster != cluster->clusterId)) continue;
            AttributeId attribute;
            while(AttributeAt(*cluster, cursor.attributeIndex, &attribute)) {
                // Advanced before the path is returned, or the next call would yield the same
                // attribute again.
                cursor.attributeIndex++;
                if(params.hasAttribute && params.attribute != attribute) continue;
                *out = ConcreteAttributePath(endpoint, cluster->clusterId, attribute);
                return true;
            }
        }
    }
    return false;
}

// Keeps pointers to both objects, so they must outlive the server's use of them. The change
// listener registered here is what feeds OnAttributeChanged.
void InteractionModelServer::Init(Messaging::SessionLayer& layer, SessionManager& sessions) {
    mLayer = &layer;
    mSessions = &sessions;
    layer.RegisterProtocol(Protocols::Id::kInteractionModel, this);
    emberAfAddAttributeChangeListener(this);
}

// Does nothing before Init or on a second call. Slots are cleared without telling the peers.
void InteractionModelServer::Shutdown() {
    if(mLayer == nullptr) return;
    emberAfRemoveAttributeChangeListener(this);
    DeviceLayer::SystemLayer().CancelTimer(OnTimer, this);
    for(Handler& handler : mHandlers) handler = Handler();
    // The null pointer is the mark of a stopped server that OnTimer and ArmTimer check.
    mLayer = nullptr;
}

// Returns false, leaving the output alone, for an unsecured session or one whose id can no longer
// be found. Service uses that answer to notice that a subscriber's session is gone.
bool InteractionModelServer::SubjectFor(Messaging::SessionRef session, Access::SubjectDescriptor* subject) const {
    if(!session.secure) return false;
    Transport::SecureSession* secure = mSessions->FindByLocalSessionId(session.id);
    if(secure == nullptr) return false;
    *subject = secure->GetSubjectDescriptor();
    return true;
}

// The exchange id alone is not enough, as two sessions may use the same number. For a running
// subscription this is the exchange of its latest report, because Service assigns a new one each
// time.
InteractionModelServer::Handler* InteractionModelServer::FindHandler(Messaging::SessionRef session, uint16_t exchangeId) {
    for(Handler& handler : mHandlers) {
        if(handler.used && handler.session == session && handler.exchangeId == exchangeId) return &handler;
    }
    return nullptr;
}

// Frees a slot by overwriting it with a blank one. The reference stays valid but everything in it
// is lost, so callers must not go on with the handler afterwards.
void InteractionModelServer::Release(Handler& handler) {
    if(handler.subscription && handler.established) {
        ChipLogProgress(DataManagement, "Subscription 0x%lx ended", static_cast<unsigned long>(handler.subscriptionId));
    }
    handler = Handler();
}

// Subscriptions still sending their first report are not counted, as they have not been
// established yet.
size_t InteractionModelServer::ActiveSubscriptionCount() const {
    size_t count = 0;
    for(const Handler& handler : mHandlers) count += handler.used && handler.subscription && handler.established ? 1 : 0;
    return count;
}

void InteractionModelServer::OnMessageReceived(Messaging::SessionLayer& layer, const Messaging::ReceivedMessage& message) {
    (void) layer;
    Access::SubjectDescriptor subject;
    if(!SubjectFor(message.session, &subject)) {
        // The interaction model is spoken over secure sessions only.
        return;
    }
    switch(static_cast<MsgType>(message.payloadHeader.messageType)) {
    case MsgType::ReadRequest:
        HandleRead(message, false);
        break;
    case MsgType::SubscribeRequest:
        HandleRead(message, true);
        break;
    case MsgType::StatusResponse:
        HandleStatusResponse(message);
        break;
    case MsgType::WriteRequest:
        HandleWrite(message);
        break;
    case MsgType::InvokeRequest:
        HandleInvoke(message);
        break;
    case MsgType::TimedRequest:
        HandleTimed(message);
        break;
    default:
        // An unknown message type is answered, not dropped, so the peer does not have to wait for
        // a timeout.
        SendStatusResponse(message, Status::InvalidAction);
        break;
    }
    // A message can add, finish or release a handler, and each of these may move the earliest
    // deadline.
    ArmTimer();
}

// Builds in mMessage and so destroys any half-built response there. The write and invoke handlers
// depend on this when they give up on a request.
CHIP_ERROR InteractionModelServer::SendStatusResponse(const Messaging::ReceivedMessage& message, Status status) {
    TLV::TLVWriter writer;
    writer.Init(mMessage, kMaxPayload);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), static_cast<uint8_t>(status)));
    ReturnErrorOnFailure(writer.Put(kRevisionTag, kInteractionModelRevision));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    // The answer takes the opposite role on the exchange: if the peer's message came from the
    // initiator, this one is sent as the responder.
    return mLayer->SendMessage(message.session, message.payloadHeader.exchangeId, !message.payloadHeader.IsInitiator(),
                               Protocols::Id::kInteractionModel, static_cast<uint8_t>(MsgType::StatusResponse), mMessage,
                               writer.GetLengthWritten());
}

// Serves both reads and subscriptions, which differ in their tags and in what happens after the
// last chunk. The first report is sent from here, and further chunks follow from
// HandleStatusResponse.
void InteractionModelServer::HandleRead(const Messaging::ReceivedMessage& message, bool subscribe) {
    Handler* handler = nullptr;
    for(Handler& candidate : mHandlers) {
        if(!candidate.used) {
            handler = &candidate;
            break;
        }
    }
    if(handler == nullptr) {
        SendStatusResponse(message, Status::ResourceExhausted);
        return;
    }
    // The request is collected in a local copy and moved into the slot once it has been accepted,
    // so a refused one leaves the slot free.
    Handler request;
    request.used = true;
    request.subscription = subscribe;
    request.session = message.session;
    request.exchangeId = message.payloadHeader.exchangeId;
    // Read: attribute requests (0), fabric filtered (3). Subscribe: keep subscriptions (0),
    // min interval floor (1), max interval ceiling (2), attribute requests (3), fabric filtered (7).
    const uint8_t pathsTag = subscribe ? 3 : 0;
    const uint8_t filteredTag = subscribe ? 7 : 3;
    // Subscriptions are kept when the request does not carry the field.
    bool keepSubscriptions = true;
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    TLV::TLVType outer;
    CHIP_ERROR err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
        if(!TLV::IsContextTag(reader.GetTag())) continue;
        const uint32_t tag = TLV::TagNumFromTag(reader.GetTag());
        if(tag == pathsTag) {
            TLV::TLVType array;
            err = reader.EnterContainer(array);
            while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
                // Checked before decoding, as the path would be written past the end of the array.
                // The error is turned into PathsExhausted below, which tells the peer that it
                // asked for too much, not that its message was malformed.
                if(request.pathCount >= kMaxPaths) {
                    err = CHIP_ERROR_NO_MEMORY;
                    break;
                }
                err = DecodeAttributePath(reader, request.paths[request.pathCount]);
                request.pathCount++;
            }
            // Leaving the array replaces the end-of-list error with success, so the outer loop can
            // carry on. Any other error stays and stops it.
            if(err == CHIP_END_OF_TLV) err = reader.ExitContainer(array);
        } else if(tag == filteredTag) {
            err = reader.Get(request.fabricFiltered);
        } else if(subscribe && tag == 0) {
            err = reader.Get(keepSubscriptions);
        } else if(subscribe && tag == 1) {
            err = reader.Get(request.minInterval);
        } else if(subscribe && tag == 2) {
            err = reader.Get(request.maxInterval);
        }
    }
    // Reaching the end of the outer structure is the normal way out of the loop.
    if(err == CHIP_END_OF_TLV) err = CHIP_NO_ERROR;
    if(!err.IsSuccess()) {
        ChipLogError(DataManagement, "Read request refused: %s", err.Format());
        SendStatusResponse(message, err == CHIP_ERROR_NO_MEMORY ? Status::PathsExhausted : Status::InvalidAction);
        return;
    }
    if(subscribe) {
        // Subscriptions are held to more than reads here: a read without paths gets an empty
        // report, while a subscription without paths is refused. An interval pair such as 60 to 30
        // seconds is refused too.
        if(request.pathCount == 0 || request.maxInterval < request.minInterval) {
            SendStatusResponse(message, Status::InvalidAction);
            return;
        }
        if(!keepSubscriptions) {
            // A new subscription of the same peer replaces its old ones.
            for(Handler& other : mHandlers) {
                // Old subscriptions are matched by session, so those the peer holds over another
                // session stay. The new request is not in a slot yet and cannot release itself.
                if(other.used && other.subscription && other.session == message.session) Release(other);
            }
        }
        request.subscriptionId = mNextSubscriptionId++;
    }
    *handler = request;
    // A read that fits one message is finished when this returns, as SendReport has then freed the
    // slot itself. Releasing here is for reports that could not be sent.
    if(SendReport(*handler, false) != CHIP_NO_ERROR) {
        Release(*handler);
    }
}

// Fills one message with as many attributes as fit and records in the handler where the next chunk
// begins. The source is either the request's paths or, for a change report, the list of changed
// attributes; a keep-alive carries no attributes at all. On an error the handler is left in place
// and the caller releases it.
CHIP_ERROR InteractionModelServer::SendReport(Handler& handler, bool keepAlive) {
    Access::SubjectDescriptor subject;
    // The subject is looked up for each chunk, so a session that ended between two chunks stops
    // the report.
    VerifyOrReturnError(SubjectFor(handler.session, &subject), CHIP_ERROR_INCORRECT_STATE);
    TLV::TLVWriter writer;
    writer.Init(mMessage, kMaxPayload);
    TLV::TLVType outer, reports;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    if(handler.subscription) {
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), handler.subscriptionId));
    }
    // Holds back room that attributes cannot use. The end of the list takes 1 byte, the boolean 2
    // and the end of the message 1, which leaves 12 of the 16 for the revision.
    ReturnErrorOnFailure(writer.ReserveBuffer(kReportTail));
    bool more = false;
    if(!keepAlive) {
        ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, reports));
        size_t added = 0;
        InteractionModelEngine* engine = InteractionModelEngine::GetInstance();
        for(;;) {
            ConcreteAttributePath path;
            bool wildcard = false;
            // Where this attribute began, so that one that does not fit starts the next chunk.
            const ReportCursor before = handler.cursor;
            if(handler.reportingChanged) {
                // Changed attributes that a path of the subscription covers.
                bool found = false;
                while(handler.changedIndex < handler.changedCount && !found) {
                    path = handler.changed[handler.changedIndex++];
                    // Compares the changed attribute with the requested paths; an entry that none
                    // of them covers is passed over.
                    for(uint8_t i = 0; i < handler.pathCount && !found; i++) found = handler.paths[i].Matches(path);
                }
                if(!found) break;
                wildcard = true;
            } else {
                // All request paths are used up, so the report is complete and more stays false.
                if(handler.cursor.pathIndex >= handler.pathCount) break;
                const AttributePathParams& params = handler.paths[handler.cursor.pathIndex];
                if(!NextPath(params, handler.cursor, &path)) {
                    // The whole cursor is reset for the next path. A leftover concreteDone flag
                    // would skip a concrete path, and leftover indexes would start a wildcard in
                    // the middle.
                    handler.cursor = ReportCursor();
                    handler.cursor.pathIndex = static_cast<uint8_t>(before.pathIndex + 1);
                    continue;
                }
                wildcard = params.IsWildcard();
            }
            // A copy of the writer marks the place to return to. An attribute that fails halfway
            // is erased completely and leaves no open container behind.
            TLV::TLVWriter checkpoint = writer;
            TLV::TLVType report, data;
            CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
            if(err.IsSuccess()) err = writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Structure, data);
            const DataVersion* version = emberAfDataVersionStorage(path);
            // The zero lets encoding go on for a path without version storage. If the read then
            // fails, the rollback removes it along with the rest.
            if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(0), version != nullptr ? *version : DataVersion(0));
            if(err.IsSuccess()) err = EncodeAttributePath(writer, TLV::ContextTag(1), path);
            // Set in advance, so that running out of room in the lines above counts the same as
            // the value itself not fitting.
            Status status = Status::ResourceExhausted;
            if(err.IsSuccess()) {
                status = engine->ReadAttribute(subject, ConcreteReadAttributePath(path), writer, TLV::ContextTag(2));
            }
            if(status == Status::Success) {
                // The value may have fitted while the closing marks did not; that case is turned
                // into ResourceExhausted as well.
                err = writer.EndContainer(data);
                if(err.IsSuccess()) err = writer.EndContainer(report);
                if(err.IsSuccess()) {
                    added++;
                    continue;
                }
                status = Status::ResourceExhausted;
            }
            writer = checkpoint;
            // The attribute is put off only if the message already holds something. One that does
            // not fit an otherwise empty message would not fit the next either, and without the
            // count the report would repeat it for ever.
            if(status == Status::ResourceExhausted && added > 0) {
                // Does not fit this message: the next chunk begins with it.
                more = true;
                if(handler.reportingChanged) {
                    // The index was advanced when the entry was taken, so one step back makes the
                    // next chunk start with it.
                    handler.changedIndex--;
                } else {
                    handler.cursor = before;
                }
                break;
            }
            // A wildcard passes over what it may not or cannot read; a concrete path reports why.
            if(wildcard) continue;
            // The entry now holds a status under tag 0 in place of data under tag 1. It starts at
            // the checkpoint, since the failed attempt has been rolled back.
            err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, report);
            TLV::TLVType statusIB;
            if(err.IsSuccess()) err = writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Structure, statusIB);
            if(err.IsSuccess()) err = EncodeAttributePath(writer, TLV::ContextTag(0), path);
            if(err.IsSuccess()) err = EncodeStatusIB(writer, TLV::ContextTag(1), status);
            if(err.IsSuccess()) err = writer.EndContainer(statusIB);
            if(err.IsSuccess()) err = writer.EndContainer(report);
            if(!err.IsSuccess()) {
                writer = checkpoint;
                // Not even the status fits, so the path is tried again at the start of the next
                // chunk. Changed attributes do not get here, as they count as wildcards, and
                // resetting the cursor is enough.
                more = true;
                handler.cursor = before;
                break;
            }
            added++;
        }
        // The tail holds the list's end too: the reports may have filled the message up to it.
        ReturnErrorOnFailure(writer.UnreserveBuffer(kReportTail));
        ReturnErrorOnFailure(writer.EndContainer(reports));
    } else {
        ReturnErrorOnFailure(writer.UnreserveBuffer(kReportTail));
    }
    if(more) {
        // Tells the peer to acknowledge this chunk and expect another. Otherwise a plain read ends
        // with tag 4, which asks for no answer, and a subscription's final chunk carries neither
        // field.
        ReturnErrorOnFailure(writer.PutBoolean(TLV::ContextTag(3), true));
    } else if(!handler.subscription) {
        ReturnErrorOnFailure(writer.PutBoolean(TLV::ContextTag(4), true));
    }
    ReturnErrorOnFailure(writer.Put(kRevisionTag, kInteractionModelRevision));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    // HandleStatusResponse looks at this flag to choose between sending another chunk and
    // finishing.
    handler.moreChunks = more;
    // A read's last chunk wants no answer; every other report waits for the peer's status response.
    const bool expectsStatus = handler.subscription || more;
    CHIP_ERROR err =
        mLayer->SendMessage(handler.session, handler.exchangeId, handler.weInitiated, Protocols::Id::kInteractionModel,
                            static_cast<uint8_t>(MsgType::ReportData), mMessage, writer.GetLengthWritten());
    ReturnErrorOnFailure(err);
    // The time of the last report is the base for both subscription intervals, and it moves with
    // each chunk sent.
    handler.lastReportMs = NowMs();
    handler.waitStartedMs = handler.lastReportMs;
    handler.awaitingStatus = expectsStatus;
    // The list of changes is cleared after the last chunk and no sooner, because the chunks before
    // it still need their place in it.
    if(!more && handler.reportingChanged) {
        handler.reportingChanged = false;
        handler.changedCount = 0;
        handler.changedIndex = 0;
    }
    // The slot is blank after this, so a caller must not use the handler once a read has been
    // completed.
    if(!expectsStatus) {
        Release(handler);
    }
    return CHIP_NO_ERROR;
}

// Ends the set-up of a subscription, once the peer has acknowledged the last chunk of the first
// report. It goes out on the exchange the peer opened, hence the fixed responder role.
CHIP_ERROR InteractionModelServer::SendSubscribeResponse(Handler& handler) {
    TLV::TLVWriter writer;
    writer.Init(mMessage, kMaxPayload);
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), handler.subscriptionId));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), handler.maxInterval));
    ReturnErrorOnFailure(writer.Put(kRevisionTag, kInteractionModelRevision));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(mLayer->SendMessage(handler.session, handler.exchangeId, false, Protocols::Id::kInteractionModel,
                                             static_cast<uint8_t>(MsgType::SubscribeResponse), mMessage,
                                             writer.GetLengthWritten()));
    // Set after a successful send. From here on Service watches the intervals, which count from
    // the first report and not from this message.
    handler.established = true;
    ChipLogProgress(DataManagement, "Subscription 0x%lx established (%u-%u s)",
                    static_cast<unsigned long>(handler.subscriptionId), handler.minInterval, handler.maxInterval);
    return CHIP_NO_ERROR;
}

// The acknowledgement drives the next step: another chunk, the subscribe response, or nothing for
// a subscription that is already running.
void InteractionModelServer::HandleStatusResponse(const Messaging::ReceivedMessage& message) {
    Handler* handler = FindHandler(message.session, message.payloadHeader.exchangeId);
    // Ignores a status that no report is waiting for, such as a late one after the handler has
    // been released.
    if(handler == nullptr || !handler->awaitingStatus) return;
    // Starts as a failure, so a message without a readable status is treated as a refusal.
    uint8_t status = static_cast<uint8_t>(Status::Failure);
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    TLV::TLVType outer;
    if(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()).IsSuccess() && reader.EnterContainer(outer).IsSuccess() &&
       reader.Next(TLV::ContextTag(0)).IsSuccess()) {
        reader.Get(status);
    }
    // Cleared first, because sending the next chunk below sets it again.
    handler->awaitingStatus = false;
    if(status != static_cast<uint8_t>(Status::Success)) {
        ChipLogProgress(DataManagement, "Report refused by the peer: status 0x%02x", status);
        Release(*handler);
        return;
    }
    if(handler->moreChunks) {
        const CHIP_ERROR err = SendReport(*handler, false);
        if(err != CHIP_NO_ERROR) {
            ChipLogError(DataManagement, "Report chunk not sent: %s", err.Format());
            Release(*handler);
        }
        return;
    }
    if(handler->subscription && !handler->established) {
        if(SendSubscribeResponse(*handler) != CHIP_NO_ERROR) Release(*handler);
        return;
    }
}

// Writes the elements one after another and builds the list of results alongside. A refused
// attribute gives a status for that element and the rest go on, while malformed input or a full
// response ends the whole request.
void InteractionModelServer::HandleWrite(const Messaging::ReceivedMessage& message) {
    Access::SubjectDescriptor subject;
    SubjectFor(message.session, &subject);
    // Suppress response (0), timed request (1), write requests (2).
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    TLV::TLVType outer, requests;
    bool suppress = false;
    TLV::TLVWriter writer;
    // The response is begun before the request is read, so the loop can add each result as it
    // arises. Nothing may send another message until it is finished.
    writer.Init(mMessage, kMaxPayload);
    TLV::TLVType response, statuses;
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, response);
    if(err.IsSuccess()) err = writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_Array, statuses);
    if(err.IsSuccess()) err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
        if(reader.GetTag() == TLV::ContextTag(0)) {
            err = reader.Get(suppress);
            continue;
        }
        // Fields with other tags are passed over; the loop's next step moves beyond them without
        // entering them.
        if(reader.GetTag() != TLV::ContextTag(2)) continue;
        err = reader.EnterContainer(requests);
        while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
            // AttributeDataIB: data version (0), path (1), data (2).
            TLV::TLVType dataIB;
            AttributePathParams params;
            bool append = false;
            TLV::TLVReader data;
            bool hasData = false;
            err = reader.EnterContainer(dataIB);
            while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
                if(reader.GetTag() == TLV::ContextTag(1)) {
                    err = DecodeAttributePath(reader, params, &append);
                } else if(reader.GetTag() == TLV::ContextTag(2)) {
                    // Copies the reader at the value's position. The main reader can then move on
                    // to the end of the element, and the path may come before or after the data.
                    data.Init(reader);
                    hasData = true;
                }
            }
            if(err == CHIP_END_OF_TLV) err = reader.ExitContainer(dataIB);
            if(!err.IsSuccess()) break;
            ConcreteDataAttributePath path(params.endpoint, params.cluster, params.attribute);
            Status status = Status::InvalidAction;
            // An element with a wildcard path or without data is not written and keeps
            // InvalidAction as its result.
            if(!params.IsWildcard() && hasData) {
                path.mListOp = append ? ConcreteDataAttributePath::ListOperation::AppendItem
                                      : ConcreteDataAttributePath::ListOperation::NotList;
                // A null list index means append one item. Without it an array stands for the
                // whole list, and anything else is an ordinary value.
                if(!append && data.GetType() == TLV::kTLVType_Array) {
                    path.mListOp = ConcreteDataAttributePath::ListOperation::ReplaceAll;
                }
                status = InteractionModelEngine::GetInstance()->WriteAttribute(subject, path, data);
            }
            TLV::TLVType statusIB;
            // Each element gets an entry, successful ones included, so the peer can match results
            // to what it sent.
            err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, statusIB);
            if(err.IsSuccess()) err = EncodeAttributePath(writer, TLV::ContextTag(0), path);
            if(err.IsSuccess()) err = EncodeStatusIB(writer, TLV::ContextTag(1), status);
            if(err.IsSuccess()) err = writer.EndContainer(statusIB);
        }
        if(err == CHIP_END_OF_TLV) err = reader.ExitContainer(requests);
    }
    if(err == CHIP_END_OF_TLV) err = CHIP_NO_ERROR;
    if(err.IsSuccess()) err = writer.EndContainer(statuses);
    if(err.IsSuccess()) err = writer.Put(kRevisionTag, kInteractionModelRevision);
    if(err.IsSuccess()) err = writer.EndContainer(response);
    // The status message is built over the partial response in the same buffer, so results
    // collected so far are not sent.
    if(!err.IsSuccess()) {
        ChipLogError(DataManagement, "Write request refused: %s", err.Format());
        SendStatusResponse(message, Status::InvalidAction);
        return;
    }
    // Suppression applies to a request that was processed to the end; the refusal above is sent
    // regardless.
    if(suppress) return;
    mLayer->SendMessage(message.session, message.payloadHeader.exchangeId, false, Protocols::Id::kInteractionModel,
                        static_cast<uint8_t>(MsgType::WriteResponse), mMessage, writer.GetLengthWritten());
}

// Runs the commands in the order they arrive and adds one response entry for each. A command's own
// failure becomes its entry, whereas a decoding or encoding error abandons the combined response.
void InteractionModelServer::HandleInvoke(const Messaging::ReceivedMessage& message) {
    Access::SubjectDescriptor subject;
    SubjectFor(message.session, &subject);
    Transport::SecureSession* session = mSessions->FindByLocalSessionId(message.session.id);
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    TLV::TLVType outer, requests;
    TLV::TLVWriter writer;
    writer.Init(mMessage, kMaxPayload);
    TLV::TLVType response, responses;
    bool suppress = false;
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, response);
    if(err.IsSuccess()) err = writer.PutBoolean(TLV::ContextTag(0), false);
    if(err.IsSuccess()) err = writer.StartContainer(TLV::ContextTag(1), TLV::kTLVType_Array, responses);
    if(err.IsSuccess()) err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
        if(reader.GetTag() == TLV::ContextTag(0)) {
            err = reader.Get(suppress);
            continue;
        }
        if(reader.GetTag() != TLV::ContextTag(2)) continue;
        err = reader.EnterContainer(requests);
        while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
            // CommandDataIB: path (0: endpoint 0, cluster 1, command 2), fields (1).
            TLV::TLVType dataIB;
            ConcreteCommandPath path;
            bool hasPath = false;
            TLV::TLVReader fields;
            bool hasFields = false;
            err = reader.EnterContainer(dataIB);
            while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
                if(reader.GetTag() == TLV::ContextTag(0)) {
                    TLV::TLVType pathList;
                    err = reader.EnterContainer(pathList);
                    while(err.IsSuccess() && (err = reader.Next()).IsSuccess()) {
                        if(reader.GetTag() == TLV::ContextTag(0)) err = reader.Get(path.mEndpointId);
                        if(reader.GetTag() == TLV::ContextTag(1)) err = reader.Get(path.mClusterId);
                        if(reader.GetTag() == TLV::ContextTag(2)) err = reader.Get(path.mCommandId);
                    }
                    if(err == CHIP_END_OF_TLV) err = reader.ExitContainer(pathList);
                    // A path that could not be read or that names no valid endpoint does not
                    // count, and the command is answered with InvalidAction.
                    hasPath = err.IsSuccess() && path.mEndpointId != kInvalidEndpointId;
                } else if(reader.GetTag() == TLV::ContextTag(1)) {
                    // The copy stays on the fields while the main reader moves on, as the path may
                    // still follow.
                    fields.Init(reader);
                    hasFields = true;
                }
            }
            if(err == CHIP_END_OF_TLV) err = reader.ExitContainer(dataIB);
            if(!err.IsSuccess()) break;
            // Each command gets a fresh handler, so no answer carries over from the one before. It
            // is deleted on every way through the rest of the loop body.
            BufferedCommandHandler* handler = Platform::New<BufferedCommandHandler>(subject, session);
            if(handler == nullptr) {
                err = CHIP_ERROR_NO_MEMORY;
                break;
            }
            if(hasPath) {
                if(!hasFields) {
                    // A command without fields: an empty structure.
                    static const uint8_t kEmpty[] = {0x15, 0x18};
                    fields.Init(kEmpty, sizeof(kEmpty));
                    // Steps onto the structure, so the engine receives a reader that already
                    // stands on its element, just as when the peer sent fields.
                    fields.Next();
                }
                InteractionModelEngine::GetInstance()->InvokeCommand(*handler, path, fields);
            } else {
                handler->AddStatus(path, Status::InvalidAction);
            }
            // InvokeResponseIB: command (0: path 0, fields 1) or status (1: path 0, status 1).
            TLV::TLVType ib, inner, pathList;
            err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, ib);
            // Decides the shape of the entry: response data goes under tag 0 with the response's
            // command id in the path, a status under tag 1 with the id of the request.
            const bool asResponse = handler->HasResponse();
            if(err.IsSuccess())
                err = writer.StartContainer(TLV::ContextTag(asResponse ? 0 : 1), TLV::kTLVType_Structure, inner);
            if(err.IsSuccess()) err = writer.StartContainer(TLV::ContextTag(0), TLV::kTLVType_List, pathList);
            if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(0), path.mEndpointId);
            if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(1), path.mClusterId);
            if(err.IsSuccess())
                err = writer.Put(TLV::ContextTag(2), asResponse ? handler->GetResponseCommandId() : path.mCommandId);
            if(err.IsSuccess()) err = writer.EndContainer(pathList);
            if(err.IsSuccess() && asResponse) {
                TLV::TLVReader answer;
                ByteSpan bytes = handler->GetResponse();
                answer.Init(bytes.data(), bytes.size());
                err = answer.Next();
                // The stored response has an anonymous tag; copying it as an element gives it the
                // tag that this place needs.
                if(err.IsSuccess()) err = writer.CopyElement(TLV::ContextTag(1), answer);
            } else if(err.IsSuccess()) {
                const uint8_t clusterStatus = handler->GetClusterStatus();
                // A command that was dispatched but recorded no answer is reported as a failure,
                // so the peer is not left without a result.
                err = EncodeStatusIB(writer, TLV::ContextTag(1), handler->HasAnswer() ? handler->GetStatus() : Status::Failure,
                                     handler->HasClusterStatus() ? &clusterStatus : nullptr);
            }
            // Deleted after the copy, because the response bytes belong to the handler. This runs
            // even when encoding has failed.
            Platform::Delete(handler);
            if(err.IsSuccess()) err = writer.EndContainer(inner);
            if(err.IsSuccess()) err = writer.EndContainer(ib);
        }
        if(err == CHIP_END_OF_TLV) err = reader.ExitContainer(requests);
    }
    if(err == CHIP_END_OF_TLV) err = CHIP_NO_ERROR;
    if(err.IsSuccess()) err = writer.EndContainer(responses);
    if(err.IsSuccess()) err = writer.Put(kRevisionTag, kInteractionModelRevision);
    if(err.IsSuccess()) err = writer.EndContainer(response);
    if(!err.IsSuccess()) {
        ChipLogError(DataManagement, "Invoke request refused: %s", err.Format());
        SendStatusResponse(message, Status::InvalidAction);
        return;
    }
    if(suppress) return;
    mLayer->SendMessage(message.session, message.payloadHeader.exchangeId, false, Protocols::Id::kInteractionModel,
                        static_cast<uint8_t>(MsgType::InvokeResponse), mMessage, writer.GetLengthWritten());
}

void InteractionModelServer::HandleTimed(const Messaging::ReceivedMessage& message) {
    // Timeout (0) in milliseconds: the write or invoke that follows on this exchange must come
    // within it.
    uint16_t timeout = 0;
    TLV::TLVReader reader;
    reader.Init(message.payload, message.payloadLength);
    TLV::TLVType outer;
    // A request whose timeout cannot be read is refused before any of the timed fields change.
    if(!reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()).IsSuccess() || !reader.EnterContainer(outer).IsSuccess() ||
       !reader.Next(TLV::ContextTag(0)).IsSuccess() || !reader.Get(timeout).IsSuccess()) {
        SendStatusResponse(message, Status::InvalidAction);
        return;
    }
    mTimedSession = message.session;
    mTimedExchange = message.payloadHeader.exchangeId;
    mTimedUntilMs = NowMs() + timeout;
    SendStatusResponse(message, Status::Success);
}

// Records the change without sending. A notification that arrives while a write response is being
// built in mMessage therefore cannot overwrite it, and several quick changes end up in one report.
void InteractionModelServer::OnAttributeChanged(const ConcreteAttributePath& path) {
    bool any = false;
    for(Handler& handler : mHandlers) {
        if(!handler.used || !handler.subscription || !handler.established) continue;
        bool covered = false;
        for(uint8_t i = 0; i < handler.pathCount && !covered; i++) covered = handler.paths[i].Matches(path);
        if(!covered) continue;
        bool known = false;
        // An attribute is listed once however often it changes, since the report reads its value
        // at the time of sending.
        for(uint8_t i = 0; i < handler.changedCount && !known; i++) known = handler.changed[i] == path;
        if(!known) {
            if(handler.changedCount < kMaxChanged) {
                handler.changed[handler.changedCount++] = path;
            } else {
                // With the list full the single paths no longer tell the whole story. The flag
                // makes the next report cover all paths of the subscription instead.
                handler.overflow = true;
            }
        }
        // Set even when the path was already listed or did not fit, as a report is due in each
        // case.
        handler.dirty = true;
        any = true;
    }
    // A change may bring the next deadline forward from the maximum interval to the minimum one.
    if(any) ArmTimer();
}

// A peer that cannot be reached loses its handler at once, without waiting for the response
// timeout. Exchanges without a handler, such as those of a write, need nothing.
void InteractionModelServer::OnDeliveryFailed(Messaging::SessionLayer& layer, Messaging::SessionRef session,
                                              uint16_t exchangeId) {
    (void) layer;
    Handler* handler = FindHandler(session, exchangeId);
    if(handler != nullptr) Release(*handler);
}

// A static callback that gets the server back from its context. The timer runs once per arming, so
// it is set again after each pass.
void InteractionModelServer::OnTimer(System::Layer* layer, void* context) {
    (void) layer;
    InteractionModelServer* self = static_cast<InteractionModelServer*>(context);
    if(self->mLayer == nullptr) return;
    self->Service();
    self->ArmTimer();
}

// One pass over all slots that drops dead or silent peers and starts the subscription reports that
// are due.
void InteractionModelServer::Service() {
    const uint64_t now = NowMs();
    for(Handler& handler : mHandlers) {
        if(!handler.used) continue;
        Access::SubjectDescriptor subject;
        if(!SubjectFor(handler.session, &subject)) {
            // Its session has ended.
            Release(handler);
            continue;
        }
        if(handler.awaitingStatus) {
            if(now - handler.waitStartedMs >= kResponseTimeoutMs) Release(handler);
            // A handler with a report under way is left alone, so a subscription has one report in
            // flight at a time. Changes gather in the meantime.
            continue;
        }
        if(!handler.subscription || !handler.established) continue;
        // With intervals of 2 and 60 seconds, a change half a second after the last report waits
        // until 2 seconds have passed. Without changes a keep-alive goes out at 60.
        const bool changeDue = handler.dirty && now - handler.lastReportMs >= uint64_t(handler.minInterval) * 1000;
        const bool keepAliveDue = now - handler.lastReportMs >= uint64_t(handler.maxInterval) * 1000;
        if(!changeDue && !keepAliveDue) continue;
        // Reports of a subscription go out on an exchange of their own.
        handler.exchangeId = mLayer->NewExchangeId();
        // The server opened this exchange, so its messages must carry the initiator's role, later
        // chunks included.
        handler.weInitiated = true;
        handler.cursor = ReportCursor();
        const bool changed = handler.dirty;
        // Cleared before sending, so that a change arriving while the report is under way marks
        // the subscription again.
        handler.dirty = false;
        if(changed) {
            // Normally just the collected changes are sent. After an overflow the list is dropped
            // and the cursor, reset above, walks all requested paths from the start.
            handler.reportingChanged = !handler.overflow;
            handler.changedIndex = 0;
            handler.overflow = false;
            if(!handler.reportingChanged) handler.changedCount = 0;
        }
        // If the maximum interval ran out with nothing changed, the report is sent without
        // attributes, just to show the peer that the subscription lives.
        if(SendReport(handler, !changed) != CHIP_NO_ERROR) Release(handler);
    }
}

// One timer serves all handlers and is set to the earliest moment at which Service would have
// something to do. The deadlines here must match the conditions there, or reports go out late or
// the timer fires for nothing.
void InteractionModelServer::ArmTimer() {
    if(mLayer == nullptr) return;
    const uint64_t now = NowMs();
    bool any = false;
    uint64_t due = 0;
    // Keeps the smallest time seen. The flag is needed because the initial zero would otherwise
    // count as the earliest deadline.
    auto consider = [&](uint64_t at) {
        if(!any || at < due) due = at;
        any = true;
    };
    for(const Handler& handler : mHandlers) {
        if(!handler.used) continue;
        if(handler.awaitingStatus) {
            // While an answer is awaited the report intervals do not count; the peer's status
            // message leads back here and brings them into play again.
            consider(handler.waitStartedMs + kResponseTimeoutMs);
        } else if(handler.subscription && handler.established) {
            consider(handler.lastReportMs + uint64_t(handler.maxInterval) * 1000);
            // A pending change adds the shorter deadline. With a last report at 10000 ms and
            // intervals of 2 and 60 seconds, the timer aims at 12000 instead of 70000.
            if(handler.dirty) consider(handler.lastReportMs + uint64_t(handler.minInterval) * 1000);
        }
    }
    if(!any) {
        DeviceLayer::SystemLayer().CancelTimer(OnTimer, this);
        return;
    }
    // A deadline that has already passed gives a wait of zero; subtracting unsigned times the
    // wrong way round would give an enormous one.
    const uint64_t wait = due > now ? due - now : 0;
    DeviceLayer::SystemLayer().StartTimer(System::Clock::Timeout(static_cast<uint32_t>(wait)), OnTimer, this);
}

}  // namespace app
}  // namespace chip
