// Dispatch of commands to the cluster servers' callbacks: by cluster, then by command; the
// payload is decoded first, and a payload that fails to decode or a callback that declines
// answers InvalidCommand.
#include "matter_data_model/command_dispatch.h"

#include "app-common/zap-generated/callback.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/util/generic-callbacks.h"
#include "lib/support/logging/CHIPLogging.h"

using chip::Protocols::InteractionModel::Status;

namespace chip {
namespace app {
namespace Clusters {

namespace {

// Signature shared by the command callbacks. The bool says whether the callback took charge of the
// command, not whether the command succeeded: on true nothing is answered here, so the callback
// has to see to the response itself, error statuses included.
template <typename Decodable>
using CommandCallback = bool (*)(CommandHandler*, const ConcreteCommandPath&, const Decodable&);

// Decodes into `data` (as the caller prepared it) and calls the callback; answers InvalidCommand
// when decoding fails or the callback did not handle the command.
template <typename Decodable>
void DecodeAndCall(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader, Decodable& data,
                   CommandCallback<Decodable> callback) {
    CHIP_ERROR err = DataModel::Decode(reader, data);
    // The && keeps a payload that failed to decode, and may be half filled, away from the
    // callback.
    bool handled = err.IsSuccess() && callback(handler, path, data);
    if(!handled) {
        // A callback that returns false leaves the answer to this line, so it must not have added
        // one of its own for the path.
        handler->AddStatus(path, Status::InvalidCommand);
        // A callback that declined shows up as TLVError=0, because decoding had succeeded; another
        // value is the decoding error.
        ChipLogProgress(Zcl, "Failed to dispatch command, TLVError=%lx", static_cast<unsigned long>(err.AsInteger()));
    }
}

// For commands whose payload needs no presets. The payload is a local that ends with this call, so
// a server that needs a value later has to copy it.
template <typename Decodable>
void Call(CommandHandler* handler, const ConcreteCommandPath& path, TLV::TLVReader& reader,
          CommandCallback<Decodable> callback) {
    Decodable data;
    DecodeAndCall(handler, path, reader, data, callback);
}

// Answers for a known cluster without such a command. Ids are logged as two 16-bit halves, upper
// half first: command 0x7F of cluster 6 prints as 0x0000_007F for cluster 0x0000_0006.
void UnknownCommand(CommandHandler* handler, const ConcreteCommandPath& path) {
    handler->AddStatus(path, Status::UnsupportedCommand);
    ChipLogError(Zcl, "Unknown command 0x%04X_%04X for cluster 0x%04X_%04X", static_cast<unsigned>(path.mCommandId >> 16),
                 static_cast<unsigned>(path.mCommandId & 0xFFFF), static_cast<unsigned>(path.mClusterId >> 16),
                 static_cast<unsigned>(path.mClusterId & 0xFFFF));
}

}  // namespace

// Expands to one case that ends in return, so it cannot fall through; the semicolon comes from the
// place of use. It relies on the enclosing function's parameter names and on the cluster's
// namespace to resolve Commands. The callback name is pasted together: DISPATCH(Groups, AddGroup)
// calls emberAfGroupsClusterAddGroupCallback. Naming the payload type explicitly turns a callback
// with a different one into a compile error.
#define DISPATCH(CLUSTER, COMMAND)                                                                  \
    case Commands::COMMAND::Id:                                                                     \
        Call<Commands::COMMAND::DecodableType>(apCommandObj, aCommandPath, aDataTlv,                \
                                               emberAf##CLUSTER##Cluster##COMMAND##Callback);       \
        return

namespace Identify {
// The cases correspond to Identify's accepted command list in endpoint_config.cpp. A command added
// to that list alone would be advertised and then refused here as unsupported.
void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aDataTlv) {
    switch(aCommandPath.mCommandId) {
        DISPATCH(Identify, Identify);
        DISPATCH(Identify, TriggerEffect);
    default:
        UnknownCommand(apCommandObj, aCommandPath);
    }
}
}  // namespace Identify

namespace Groups {
// Ids 0x00 to 0x05 are requests here. The Groups responses reuse 0x00 to 0x03 in the other
// direction, where the same number stands for a different payload.
void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aDataTlv) {
    switch(aCommandPath.mCommandId) {
        DISPATCH(Groups, AddGroup);
        DISPATCH(Groups, ViewGroup);
        DISPATCH(Groups, GetGroupMembership);
        DISPATCH(Groups, RemoveGroup);
        DISPATCH(Groups, RemoveAllGroups);
        DISPATCH(Groups, AddGroupIfIdentifying);
    default:
        UnknownCommand(apCommandObj, aCommandPath);
    }
}
}  // namespace Groups

namespace OnOff {
void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aDataTlv) {
    switch(aCommandPath.mCommandId) {
        DISPATCH(OnOff, Off);
        DISPATCH(OnOff, On);
        DISPATCH(OnOff, Toggle);
    // The braces give data its own scope, so that the OnWithTimedOff case can declare another data
    // of a different type.
    case Commands::OffWithEffect::Id: {
        // A field missing from the payload reads as zero.
        Commands::OffWithEffect::DecodableType data;
        // The presets must come before decoding, which overwrites the fields it finds: a payload
        // with just effectIdentifier 1 reaches the callback as 1 with variant 0.
        data.effectIdentifier = static_cast<EffectIdentifierEnum>(0);
        data.effectVariant = 0;
        DecodeAndCall(apCommandObj, aCommandPath, aDataTlv, data, emberAfOnOffClusterOffWithEffectCallback);
        return;
    }
        DISPATCH(OnOff, OnWithRecallGlobalScene);
    case Commands::OnWithTimedOff::Id: {
        Commands::OnWithTimedOff::DecodableType data;
        // Same idea for three fields: if the payload carries onTime 300 alone, the callback sees
        // no control flags, 300, and an offWaitTime of 0.
        data.onOffControl.ClearAll();
        data.onTime = 0;
        data.offWaitTime = 0;
        DecodeAndCall(apCommandObj, aCommandPath, aDataTlv, data, emberAfOnOffClusterOnWithTimedOffCallback);
        return;
    }
    default:
        UnknownCommand(apCommandObj, aCommandPath);
    }
}
}  // namespace OnOff

namespace GeneralDiagnostics {
void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aDataTlv) {
    switch(aCommandPath.mCommandId) {
        DISPATCH(GeneralDiagnostics, TestEventTrigger);
        DISPATCH(GeneralDiagnostics, TimeSnapshot);
    default:
        UnknownCommand(apCommandObj, aCommandPath);
    }
}
}  // namespace GeneralDiagnostics

namespace AdministratorCommissioning {
void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aDataTlv) {
    switch(aCommandPath.mCommandId) {
        DISPATCH(AdministratorCommissioning, OpenCommissioningWindow);
        DISPATCH(AdministratorCommissioning, RevokeCommissioning);
    default:
        UnknownCommand(apCommandObj, aCommandPath);
    }
}
}  // namespace AdministratorCommissioning

namespace OperationalCredentials {
// The gaps in the accepted ids, 0x01, 0x03, 0x05 and 0x08, belong to the response commands, so a
// client that sends one of them lands in the default branch.
void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aDataTlv) {
    switch(aCommandPath.mCommandId) {
        DISPATCH(OperationalCredentials, AttestationRequest);
        DISPATCH(OperationalCredentials, CertificateChainRequest);
        DISPATCH(OperationalCredentials, CSRRequest);
        DISPATCH(OperationalCredentials, AddNOC);
        DISPATCH(OperationalCredentials, UpdateNOC);
        DISPATCH(OperationalCredentials, UpdateFabricLabel);
        DISPATCH(OperationalCredentials, RemoveFabric);
        DISPATCH(OperationalCredentials, AddTrustedRootCertificate);
    default:
        UnknownCommand(apCommandObj, aCommandPath);
    }
}
}  // namespace OperationalCredentials

namespace GroupKeyManagement {
void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aDataTlv) {
    switch(aCommandPath.mCommandId) {
        DISPATCH(GroupKeyManagement, KeySetWrite);
        DISPATCH(GroupKeyManagement, KeySetRead);
        DISPATCH(GroupKeyManagement, KeySetRemove);
        DISPATCH(GroupKeyManagement, KeySetReadAllIndices);
    default:
        UnknownCommand(apCommandObj, aCommandPath);
    }
}
}  // namespace GroupKeyManagement

#undef DISPATCH

}  // namespace Clusters

// First of two levels: the cluster id selects a namespace's DispatchServerCommand, which then
// selects the command. Nothing is returned; the outcome is recorded through apCommandObj. The
// reader must already stand at the command's payload, because it is handed down unchanged to
// DataModel::Decode.
void DispatchSingleClusterCommand(const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aReader,
                                  CommandHandler* apCommandObj) {
    switch(aCommandPath.mClusterId) {
    case Clusters::Identify::Id:
        return Clusters::Identify::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
    case Clusters::Groups::Id:
        return Clusters::Groups::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
    case Clusters::OnOff::Id:
        return Clusters::OnOff::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
    case Clusters::GeneralDiagnostics::Id:
        return Clusters::GeneralDiagnostics::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
    case Clusters::AdministratorCommissioning::Id:
        return Clusters::AdministratorCommissioning::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
    case Clusters::OperationalCredentials::Id:
        return Clusters::OperationalCredentials::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
    case Clusters::GroupKeyManagement::Id:
        return Clusters::GroupKeyManagement::DispatchServerCommand(apCommandObj, aCommandPath, aReader);
    // Clusters without a dispatcher end here, for instance Descriptor, which lists no commands.
    // The status differs from the one for an unknown command, so a client can tell the two apart.
    default:
        ChipLogError(Zcl, "Unknown cluster 0x%04X_%04X", static_cast<unsigned>(aCommandPath.mClusterId >> 16),
                     static_cast<unsigned>(aCommandPath.mClusterId & 0xFFFF));
        apCommandObj->AddStatus(aCommandPath, Status::UnsupportedCluster);
    }
}

}  // namespace app
}  // namespace chip
