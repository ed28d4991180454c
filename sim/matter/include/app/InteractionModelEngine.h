// The interaction model's data side: reading and writing one attribute and invoking one command
// on a concrete path for a subject, with the existence checks, the access checks by the
// generated access tables, external attributes and the stack's own command handlers. The
// message layer (read, write and invoke requests, wildcard expansion, subscriptions) builds on
// these.
#pragma once

#include "access/SubjectDescriptor.h"
#include "app/AttributeAccessInterface.h"
#include "app/CommandHandler.h"
#include "app/CommandHandlerInterface.h"
#include "lib/core/TLV.h"
#include "protocols/interaction_model/StatusCode.h"

namespace chip {
namespace app {

class InteractionModelEngine {
public:
    static InteractionModelEngine* GetInstance();

    // Encodes the attribute's value under `tag`; on a status other than Success nothing is written.
    Protocols::InteractionModel::Status ReadAttribute(const Access::SubjectDescriptor& subject,
                                                      const ConcreteReadAttributePath& path, TLV::TLVWriter& writer,
                                                      TLV::Tag tag, DataVersion* dataVersion = nullptr);
    // Decodes the value from the element the reader is on and writes it.
    Protocols::InteractionModel::Status WriteAttribute(const Access::SubjectDescriptor& subject,
                                                       const ConcreteDataAttributePath& path, TLV::TLVReader& reader);
    // Runs the command; the answer (status or response) goes through `handler`.
    void InvokeCommand(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& payload);

    CHIP_ERROR RegisterCommandHandler(CommandHandlerInterface* handler);
    void UnregisterCommandHandler(CommandHandlerInterface* handler);

    // The privilege a path needs by the generated access tables.
    static Access::Privilege RequiredPrivilegeForReadAttribute(ClusterId cluster, AttributeId attribute);
    static Access::Privilege RequiredPrivilegeForWriteAttribute(ClusterId cluster, AttributeId attribute);
    static Access::Privilege RequiredPrivilegeForInvokeCommand(ClusterId cluster, CommandId command);
    static Access::Privilege RequiredPrivilegeForReadEvent(ClusterId cluster, EventId event);

private:
    CommandHandlerInterface* mCommandHandlers = nullptr;
};

// Global attributes every cluster has.
namespace Globals {
namespace Attributes {
constexpr AttributeId GeneratedCommandList = 0xFFF8;
constexpr AttributeId AcceptedCommandList = 0xFFF9;
constexpr AttributeId EventList = 0xFFFA;
constexpr AttributeId AttributeList = 0xFFFB;
constexpr AttributeId FeatureMap = 0xFFFC;
constexpr AttributeId ClusterRevision = 0xFFFD;
}  // namespace Attributes
}  // namespace Globals

}  // namespace app
}  // namespace chip
