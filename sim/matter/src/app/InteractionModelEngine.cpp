// The interaction model's data side on concrete paths.
#include "app/InteractionModelEngine.h"

#include <string.h>

#include "access/AccessControl.h"
#include "app/util/attribute-storage.h"
#include "app/util/generic-callbacks.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {
namespace app {

using Protocols::InteractionModel::Status;

namespace {

// The one engine in the process, which GetInstance hands out. Command handlers hang on the engine
// itself, while attribute overrides hang on the separate list head below.
InteractionModelEngine sEngine;
// Head of a linked list threaded through the overrides' own next pointers, so registering
// allocates nothing. It starts out null because it has static storage.
AttributeAccessInterface* sAttributeAccessOverrides;

// Walks three parallel arrays: clusters, items and privileges at the same index describe one
// entry, and the first match wins. The item is a plain 32-bit number so that attribute, command
// and event ids can share the search. An id that is not in the table gets the fallback.
Access::Privilege Lookup(const EmberAfAccessTable& table, ClusterId cluster, uint32_t item, Access::Privilege fallback) {
    for(size_t i = 0; i < table.count; i++) {
        if(table.clusters[i] == cluster && table.items[i] == item) {
            return table.privileges[i];
        }
    }
    return fallback;
}

// Turns an internal error into the status a peer sees. The mapping of space errors matters beyond
// this file: SendReport in the server takes ResourceExhausted as the sign that an attribute did
// not fit the message and moves it to the next chunk.
Status ToStatus(CHIP_ERROR err) {
    if(err.IsSuccess()) {
        return Status::Success;
    }
    // An error of this kind already carries an interaction model status in its code, so it is
    // unwrapped instead of being mapped to a coarser one.
    if(err.IsPart(ChipError::SdkPart::kIMGlobalStatus)) {
        return static_cast<Status>(err.GetSdkCode());
    }
    if(err == CHIP_ERROR_ACCESS_DENIED) {
        return Status::UnsupportedAccess;
    }
    if(err == CHIP_ERROR_INVALID_ARGUMENT || err == CHIP_ERROR_WRONG_TLV_TYPE || err == CHIP_ERROR_INVALID_TLV_ELEMENT ||
       err == CHIP_ERROR_TLV_UNDERRUN || err == CHIP_ERROR_INVALID_INTEGER_VALUE) {
        return Status::ConstraintError;
    }
    if(err == CHIP_ERROR_NO_MEMORY || err == CHIP_ERROR_BUFFER_TOO_SMALL) {
        return Status::ResourceExhausted;
    }
    return Status::Failure;
}

// Endpoint and cluster must exist (in that order).
Status CheckClusterPath(EndpointId endpoint, ClusterId cluster) {
    // A disabled endpoint is answered just like one that does not exist.
    if(!emberAfEndpointIsEnabled(endpoint)) {
        return Status::UnsupportedEndpoint;
    }
    if(!emberAfContainsServer(endpoint, cluster)) {
        return Status::UnsupportedCluster;
    }
    return Status::Success;
}

// These three lists are computed from the cluster's metadata when read. ReadAttribute therefore
// handles them before it looks for attribute metadata, and WriteAttribute uses the test to pick
// the status for a refused write.
bool IsGlobalListAttribute(AttributeId id) {
    return id == Globals::Attributes::AttributeList || id == Globals::Attributes::AcceptedCommandList ||
           id == Globals::Attributes::GeneratedCommandList;
}

CHIP_ERROR EncodeCommandList(TLV::TLVWriter& writer, TLV::Tag tag, const CommandId* list) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
    // The list has no count and must end with the kInvalidCommandListEnd marker, or the loop runs
    // past it. A null list is allowed and gives an empty array.
    for(const CommandId* c = list; c != nullptr && *c != kInvalidCommandListEnd; c++) {
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), *c));
    }
    return writer.EndContainer(outer);
}

// Command lists are copied out of the cluster's tables. What remains is AttributeList: the
// cluster's own attributes followed by the three global lists, so a cluster with 2 attributes
// yields 5 entries.
CHIP_ERROR EncodeGlobalList(const EmberAfCluster& cluster, AttributeId id, TLV::TLVWriter& writer, TLV::Tag tag) {
    if(id == Globals::Attributes::AcceptedCommandList) {
        return EncodeCommandList(writer, tag, cluster.acceptedCommandList);
    }
    if(id == Globals::Attributes::GeneratedCommandList) {
        return EncodeCommandList(writer, tag, cluster.generatedCommandList);
    }
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
    for(uint16_t a = 0; a < cluster.attributeCount; a++) {
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), cluster.attributes[a].attributeId));
    }
    // The metadata table does not hold these ids, so they are added by hand. The order is the same
    // as that of kGlobalLists in the server, which wildcard reads follow.
    const AttributeId globals[] = {Globals::Attributes::GeneratedCommandList, Globals::Attributes::AcceptedCommandList,
                                   Globals::Attributes::AttributeList};
    for(AttributeId g : globals) {
        ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), g));
    }
    return writer.EndContainer(outer);
}

// A stored value as TLV: integers, booleans and strings; a nullable attribute's marker as null.
CHIP_ERROR EncodeStored(const EmberAfAttributeMetadata& m, const uint8_t* data, TLV::TLVWriter& writer, TLV::Tag tag) {
    // The null test comes first because the marker is an ordinary bit pattern that the cases below
    // would encode as a value.
    if(emberAfIsNullValue(m, data)) {
        return writer.PutNull(tag);
    }
    switch(m.attributeType) {
    case ZCL_BOOLEAN_ATTRIBUTE_TYPE:
        return writer.PutBoolean(tag, data[0] != 0);
    case ZCL_CHAR_STRING_ATTRIBUTE_TYPE:
        // The first byte is the length, and 0xFF in that place means null, so a short string holds
        // at most 254 characters.
        if(data[0] == 0xFF) {
            return writer.PutNull(tag);
        }
        return writer.PutString(tag, reinterpret_cast<const char*>(data + 1), data[0]);
    case ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE: {
        // The two length bytes are stored low byte first: 0x2C, 0x01 gives 0x012C, a string of 300
        // characters. 0xFFFF means null.
        uint16_t length = static_cast<uint16_t>(data[0] | (data[1] << 8));
        if(length == 0xFFFF) {
            return writer.PutNull(tag);
        }
        return writer.PutString(tag, reinterpret_cast<const char*>(data + 2), length);
    }
    default: {
        uint16_t size = emberAfAttributeSize(m.attributeType);
        // A size of zero means the type has no fixed width to read here. ToStatus turns this error
        // into a plain Failure.
        VerifyOrReturnError(size > 0, CHIP_ERROR_NOT_IMPLEMENTED);
        uint64_t value = 0;
        for(uint16_t i = 0; i < size; i++) {
            // Stored integers have their low byte first, so the bytes 0x34, 0x12 become 0x1234
            // whatever the byte order of the host.
            value |= static_cast<uint64_t>(data[i]) << (8 * i);
        }
        return writer.Put(tag, value);
    }
    }
}

// A TLV value into the stored form of the attribute's type.
Status DecodeStored(const EmberAfAttributeMetadata& m, TLV::TLVReader& reader, uint8_t* out) {
    // The reader must already stand on the value, and out must have room for m.size bytes. Null is
    // handled ahead of the type switch because it can come in place of any type.
    if(reader.GetType() == TLV::kTLVType_Null) {
        if(!m.IsNullable()) {
            return Status::ConstraintError;
        }
        // Filling the whole field with 0xFF produces the null marker for every stored form at
        // once: the 0xFF or 0xFFFF length of a string and the all-ones pattern of an integer.
        memset(out, 0xFF, m.size);
        return Status::Success;
    }
    switch(m.attributeType) {
    case ZCL_BOOLEAN_ATTRIBUTE_TYPE: {
        bool value;
        if(!reader.Get(value).IsSuccess()) {
            return Status::InvalidDataType;
        }
        out[0] = value ? 1 : 0;
        return Status::Success;
    }
    case ZCL_CHAR_STRING_ATTRIBUTE_TYPE:
    case ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE: {
        CharSpan text;
        if(!reader.Get(text).IsSuccess()) {
            return Status::InvalidDataType;
        }
        size_t prefix = m.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE ? 1 : 2;
        // m.size counts the length prefix too. With a size of 33 and a one-byte prefix, 32
        // characters fit and 33 are refused.
        if(text.size() + prefix > m.size) {
            return Status::ConstraintError;
        }
        // The low byte of the length goes first, and the long form adds the high byte after it,
        // which is the layout EncodeStored reads back.
        out[0] = static_cast<uint8_t>(text.size());
        if(prefix == 2) {
            out[1] = static_cast<uint8_t>(text.size() >> 8);
        }
        // An empty string stores just its length, and memcpy is not handed a pointer that may be
        // null.
        if(!text.empty()) {
            memcpy(out + prefix, text.data(), text.size());
        }
        return Status::Success;
    }
    default: {
        uint16_t size = emberAfAttributeSize(m.attributeType);
        uint64_t value;
        if(size == 0) {
            return Status::UnsupportedWrite;
        }
        if(!reader.Get(value).IsSuccess()) {
            return Status::InvalidDataType;
        }
        // For one byte the limit is 1 << 8 = 256, so 255 passes and 256 is refused. Eight-byte
        // types are left out because a shift by 64 bits is undefined, and any 64-bit value fits
        // them anyway.
        if(size < 8 && value >= (1ull << (8 * size))) {
            return Status::ConstraintError;
        }
        // A nullable attribute's largest value is its null marker, not a value.
        if(m.IsNullable() && size < 8 && value == (1ull << (8 * size)) - 1) {
            return Status::ConstraintError;
        }
        for(uint16_t i = 0; i < size; i++) {
            // Low byte first, mirroring the loop in EncodeStored: 0x1234 is stored as 0x34, 0x12.
            out[i] = static_cast<uint8_t>(value >> (8 * i));
        }
        return Status::Success;
    }
    }
}

}  // namespace

InteractionModelEngine* InteractionModelEngine::GetInstance() {
    return &sEngine;
}

// Attributes missing from the generated table can be read with the view privilege, so the table
// needs to list just the exceptions.
Access::Privilege InteractionModelEngine::RequiredPrivilegeForReadAttribute(ClusterId cluster, AttributeId attribute) {
    return Lookup(emberAfGeneratedConfiguration().readAttribute, cluster, attribute, Access::Privilege::kView);
}

// The fallback for writes is stricter than the one for reads: an unlisted attribute needs operate,
// not view.
Access::Privilege InteractionModelEngine::RequiredPrivilegeForWriteAttribute(ClusterId cluster, AttributeId attribute) {
    return Lookup(emberAfGeneratedConfiguration().writeAttribute, cluster, attribute, Access::Privilege::kOperate);
}

Access::Privilege InteractionModelEngine::RequiredPrivilegeForInvokeCommand(ClusterId cluster, CommandId command) {
    return Lookup(emberAfGeneratedConfiguration().invokeCommand, cluster, command, Access::Privilege::kOperate);
}

Access::Privilege InteractionModelEngine::RequiredPrivilegeForReadEvent(ClusterId cluster, EventId event) {
    return Lookup(emberAfGeneratedConfiguration().readEvent, cluster, event, Access::Privilege::kView);
}

// Answers a read from the first source that has the value: the computed global lists, then a
// registered override, then the attribute store. Each step that can encode puts the writer back to
// its checkpoint on failure, so a caller may go on using the same writer after any status.
Status InteractionModelEngine::ReadAttribute(const Access::SubjectDescriptor& subject,
                                             const ConcreteReadAttributePath& path, TLV::TLVWriter& writer, TLV::Tag tag,
                                             DataVersion* dataVersion) {
    Status status = CheckClusterPath(path.mEndpointId, path.mClusterId);
    VerifyOrReturnValue(status == Status::Success, status);
    Access::RequestPath request{path.mClusterId, path.mEndpointId};
    // The privilege is checked before the attribute is looked up, so a subject without it gets
    // UnsupportedAccess even for an attribute the cluster does not have.
    if(!Access::GetAccessControl()
            .Check(subject, request, RequiredPrivilegeForReadAttribute(path.mClusterId, path.mAttributeId))
            .IsSuccess()) {
        return Status::UnsupportedAccess;
    }
    // Relies on CheckClusterPath having found this server cluster; the pointer is used below
    // without a null test.
    const EmberAfCluster* cluster = emberAfFindServerCluster(path.mEndpointId, path.mClusterId);
    if(dataVersion != nullptr) {
        *dataVersion = *emberAfDataVersionStorage(path);
    }
    // A failed encoding leaves nothing behind.
    TLV::TLVWriter checkpoint = writer;
    // This has to come before the metadata lookup, which would report these ids as unsupported
    // attributes.
    if(IsGlobalListAttribute(path.mAttributeId)) {
        CHIP_ERROR err = EncodeGlobalList(*cluster, path.mAttributeId, writer, tag);
        if(!err.IsSuccess()) {
            writer = checkpoint;
        }
        return ToStatus(err);
    }
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    if(metadata == nullptr) {
        return Status::UnsupportedAttribute;
    }
    AttributeAccessInterface* access = GetAttributeAccessOverride(path.mEndpointId, path.mClusterId);
    if(access != nullptr) {
        AttributeValueEncoder encoder(writer, tag, subject);
        CHIP_ERROR err = access->Read(path, encoder);
        // An override that neither encoded nor failed has declined the attribute, and the read
        // goes on to the attribute store. One that encoded and then failed has its partial output
        // rolled back.
        if(encoder.TriedEncode() || !err.IsSuccess()) {
            if(!err.IsSuccess()) {
                writer = checkpoint;
            }
            return ToStatus(err);
        }
    }
    // An external attribute's value comes from its override. Once that has declined or is absent,
    // there is no stored value to fall back on.
    if(metadata->IsExternal()) {
        return Status::UnsupportedRead;
    }
    uint8_t buffer[300];
    status = emberAfReadAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId, buffer, sizeof(buffer));
    VerifyOrReturnValue(status == Status::Success, status);
    CHIP_ERROR err = EncodeStored(*metadata, buffer, writer, tag);
    if(!err.IsSuccess()) {
        writer = checkpoint;
    }
    return ToStatus(err);
}

// Follows the same order as ReadAttribute: path, privilege, metadata, override, store. The reader
// must stand on the new value.
Status InteractionModelEngine::WriteAttribute(const Access::SubjectDescriptor& subject,
                                              const ConcreteDataAttributePath& path, TLV::TLVReader& reader) {
    Status status = CheckClusterPath(path.mEndpointId, path.mClusterId);
    VerifyOrReturnValue(status == Status::Success, status);
    Access::RequestPath request{path.mClusterId, path.mEndpointId};
    if(!Access::GetAccessControl()
            .Check(subject, request, RequiredPrivilegeForWriteAttribute(path.mClusterId, path.mAttributeId))
            .IsSuccess()) {
        return Status::UnsupportedAccess;
    }
    const EmberAfAttributeMetadata* metadata =
        emberAfLocateAttributeMetadata(path.mEndpointId, path.mClusterId, path.mAttributeId);
    if(metadata == nullptr) {
        // The global lists have no metadata although they exist, so they are reported as not
        // writable instead of unknown.
        return IsGlobalListAttribute(path.mAttributeId) ? Status::UnsupportedWrite : Status::UnsupportedAttribute;
    }
    if(!metadata->IsWritable()) {
        return Status::UnsupportedWrite;
    }
    AttributeAccessInterface* access = GetAttributeAccessOverride(path.mEndpointId, path.mClusterId);
    if(access != nullptr) {
        AttributeValueDecoder decoder(reader, subject);
        CHIP_ERROR err = access->Write(path, decoder);
        // As with reads, an override that did not touch the decoder and reported no error leaves
        // the value to the code below.
        if(decoder.TriedDecode() || !err.IsSuccess()) {
            return ToStatus(err);
        }
    }
    if(metadata->IsExternal()) {
        return Status::UnsupportedWrite;
    }
    uint8_t value[300];
    // The value is decoded into a local buffer first, so one that is refused for its type or range
    // leaves the stored value as it was.
    status = DecodeStored(*metadata, reader, value);
    VerifyOrReturnValue(status == Status::Success, status);
    return emberAfWriteAttribute(path.mEndpointId, path.mClusterId, path.mAttributeId, value, metadata->attributeType);
}

// Every refusal is recorded in the handler, since the method itself returns nothing. A command
// that passes goes to the registered handlers and then, if none took it, to the cluster
// dispatcher.
void InteractionModelEngine::InvokeCommand(CommandHandler& handler, const ConcreteCommandPath& path,
                                           TLV::TLVReader& payload) {
    Status status = CheckClusterPath(path.mEndpointId, path.mClusterId);
    // Unlike the attribute paths, an unknown command is detected before the privilege check, so it
    // yields UnsupportedCommand whatever the subject may do.
    if(status == Status::Success &&
       !emberAfCommandIsAccepted(emberAfFindServerCluster(path.mEndpointId, path.mClusterId), path.mCommandId)) {
        status = Status::UnsupportedCommand;
    }
    if(status == Status::Success) {
        Access::RequestPath request{path.mClusterId, path.mEndpointId};
        if(!Access::GetAccessControl()
                .Check(handler.GetSubjectDescriptor(), request,
                       RequiredPrivilegeForInvokeCommand(path.mClusterId, path.mCommandId))
                .IsSuccess()) {
            status = Status::UnsupportedAccess;
        }
    }
    if(status != Status::Success) {
        handler.AddStatus(path, status);
        return;
    }
    for(CommandHandlerInterface* h = mCommandHandlers; h != nullptr; h = h->GetNext()) {
        if(h->Matches(path.mEndpointId, path.mClusterId)) {
            CommandHandlerInterface::HandlerContext context(handler, path, payload);
            h->InvokeCommand(context);
            // A matching handler may look at the command and leave the flag unset, in which case
            // the search goes on with the next match.
            if(context.mCommandHandled) {
                return;
            }
        }
    }
    DispatchSingleClusterCommand(path, payload, &handler);
}

// The list stores the caller's pointer and links through the handler itself, so a handler must
// stay alive until it is unregistered.
CHIP_ERROR InteractionModelEngine::RegisterCommandHandler(CommandHandlerInterface* handler) {
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    for(CommandHandlerInterface* h = mCommandHandlers; h != nullptr; h = h->GetNext()) {
        // Inserting a handler twice would overwrite its next pointer and could close the list into
        // a loop.
        VerifyOrReturnError(h != handler, CHIP_ERROR_INCORRECT_STATE);
    }
    handler->SetNext(mCommandHandlers);
    // New handlers go to the front, so the latest one registered is asked first.
    mCommandHandlers = handler;
    return CHIP_NO_ERROR;
}

// Removing the head moves the list's start; any other entry is cut out by relinking its
// predecessor. A handler that is not in the list changes nothing.
void InteractionModelEngine::UnregisterCommandHandler(CommandHandlerInterface* handler) {
    if(mCommandHandlers == handler) {
        mCommandHandlers = handler->GetNext();
        return;
    }
    for(CommandHandlerInterface* h = mCommandHandlers; h != nullptr; h = h->GetNext()) {
        if(h->GetNext() == handler) {
            h->SetNext(handler->GetNext());
            return;
        }
    }
}

// Returns false for an override that is already in the list, which keeps the links intact. New
// entries go to the front and so take precedence over older ones that match the same cluster.
bool registerAttributeAccessOverride(AttributeAccessInterface* attrOverride) {
    for(AttributeAccessInterface* a = sAttributeAccessOverrides; a != nullptr; a = a->GetNext()) {
        if(a == attrOverride) {
            return false;
        }
    }
    attrOverride->SetNext(sAttributeAccessOverrides);
    sAttributeAccessOverrides = attrOverride;
    return true;
}

void unregisterAttributeAccessOverride(AttributeAccessInterface* attrOverride) {
    if(sAttributeAccessOverrides == attrOverride) {
        sAttributeAccessOverrides = attrOverride->GetNext();
        return;
    }
    for(AttributeAccessInterface* a = sAttributeAccessOverrides; a != nullptr; a = a->GetNext()) {
        if(a->GetNext() == attrOverride) {
            a->SetNext(attrOverride->GetNext());
            return;
        }
    }
}

// The first match ends the search: if two overrides cover a cluster, the older one is not asked,
// even when the newer one declines the attribute.
AttributeAccessInterface* GetAttributeAccessOverride(EndpointId endpoint, ClusterId cluster) {
    for(AttributeAccessInterface* a = sAttributeAccessOverrides; a != nullptr; a = a->GetNext()) {
        if(a->Matches(endpoint, cluster)) {
            return a;
        }
    }
    return nullptr;
}

void BufferedCommandHandler::AddStatus(const ConcreteCommandPath& path, Protocols::InteractionModel::Status status,
                                       const char* context) {
    (void)path;
    // Successes are counted without a log line; the context text appears in the log but is not
    // kept for the peer.
    if(status != Status::Success) {
        ChipLogProgress(DataManagement, "Command status 0x%02x%s%s", static_cast<unsigned>(status),
                        context != nullptr ? ": " : "", context != nullptr ? context : "");
    }
    mAnswers++;
    mStatus = status;
}

// AddStatus counts the answer and sets the general status; the cluster's own code is stored beside
// it, with a flag because zero is a possible code too.
void BufferedCommandHandler::AddClusterSpecificSuccess(const ConcreteCommandPath& path, uint8_t clusterStatus) {
    AddStatus(path, Status::Success);
    mHasClusterStatus = true;
    mClusterStatus = clusterStatus;
}

void BufferedCommandHandler::AddClusterSpecificFailure(const ConcreteCommandPath& path, uint8_t clusterStatus) {
    AddStatus(path, Status::Failure);
    mHasClusterStatus = true;
    mClusterStatus = clusterStatus;
}

void BufferedCommandHandler::AddResponseData(const ConcreteCommandPath& path, CommandId responseCommandId,
                                             const EncodableToTLV& encodable) {
    // The response is encoded into the handler's own buffer, under an anonymous tag, and the
    // server copies it into the message with the tag it needs there.
    TLV::TLVWriter writer;
    writer.Init(mResponse, sizeof(mResponse));
    if(!encodable.EncodeTo(writer, TLV::AnonymousTag()).IsSuccess() || !writer.Finalize().IsSuccess()) {
        // The flag for response data is not set on this path, so an encoding that failed is
        // answered as a status.
        AddStatus(path, Status::Failure, "response does not fit");
        return;
    }
    mAnswers++;
    mHasResponse = true;
    mStatus = Status::Success;
    mResponseCommandId = responseCommandId;
    mResponseLength = writer.GetLengthWritten();
}

}  // namespace app
}  // namespace chip
