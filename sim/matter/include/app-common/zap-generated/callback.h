// The command callbacks of the cluster servers that the generated dispatcher calls (true when
// the command was handled: the callback answered it), and the cluster servers' init and
// shutdown functions of the cluster table.
#pragma once

#include "app-common/zap-generated/cluster-objects.h"
#include "app/CommandHandler.h"
#include "app/ConcreteAttributePath.h"

// Declares, at global scope, the C++ functions through which generated dispatch code and the
// cluster servers meet; nothing is defined here. The macro builds each command callback's name and
// its decoded-argument type from the same two words, so a callback cannot be paired with another
// command's fields. Both words must therefore match the namespaces under chip::app::Clusters
// exactly, or the declaration does not compile. The plain declarations further down carry the life
// cycle instead, and nearly all of them take just the endpoint.
#define CHIP_COMMAND_CALLBACK(CLUSTER, COMMAND)                                                                    \
    bool emberAf##CLUSTER##Cluster##COMMAND##Callback(                                                              \
        chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& commandPath,                  \
        const chip::app::Clusters::CLUSTER::Commands::COMMAND::DecodableType& commandData)

// The macro body ends without a semicolon, so each use supplies its own.
CHIP_COMMAND_CALLBACK(Identify, Identify);
CHIP_COMMAND_CALLBACK(Identify, TriggerEffect);
CHIP_COMMAND_CALLBACK(Groups, AddGroup);
CHIP_COMMAND_CALLBACK(Groups, ViewGroup);
CHIP_COMMAND_CALLBACK(Groups, GetGroupMembership);
CHIP_COMMAND_CALLBACK(Groups, RemoveGroup);
CHIP_COMMAND_CALLBACK(Groups, RemoveAllGroups);
CHIP_COMMAND_CALLBACK(Groups, AddGroupIfIdentifying);
// Expands to bool emberAfOnOffClusterOffCallback(...), whose commandData is a const
// chip::app::Clusters::OnOff::Commands::Off::DecodableType&. A definition with other parameter
// types would be a separate overload, leaving calls to this one unresolved at link time.
CHIP_COMMAND_CALLBACK(OnOff, Off);
CHIP_COMMAND_CALLBACK(OnOff, On);
CHIP_COMMAND_CALLBACK(OnOff, Toggle);
CHIP_COMMAND_CALLBACK(OnOff, OffWithEffect);
CHIP_COMMAND_CALLBACK(OnOff, OnWithRecallGlobalScene);
CHIP_COMMAND_CALLBACK(OnOff, OnWithTimedOff);
CHIP_COMMAND_CALLBACK(GeneralDiagnostics, TestEventTrigger);
CHIP_COMMAND_CALLBACK(GeneralDiagnostics, TimeSnapshot);
CHIP_COMMAND_CALLBACK(AdministratorCommissioning, OpenCommissioningWindow);
CHIP_COMMAND_CALLBACK(AdministratorCommissioning, RevokeCommissioning);
CHIP_COMMAND_CALLBACK(OperationalCredentials, AttestationRequest);
CHIP_COMMAND_CALLBACK(OperationalCredentials, CertificateChainRequest);
CHIP_COMMAND_CALLBACK(OperationalCredentials, CSRRequest);
CHIP_COMMAND_CALLBACK(OperationalCredentials, AddNOC);
CHIP_COMMAND_CALLBACK(OperationalCredentials, UpdateNOC);
CHIP_COMMAND_CALLBACK(OperationalCredentials, UpdateFabricLabel);
CHIP_COMMAND_CALLBACK(OperationalCredentials, RemoveFabric);
CHIP_COMMAND_CALLBACK(OperationalCredentials, AddTrustedRootCertificate);
CHIP_COMMAND_CALLBACK(GroupKeyManagement, KeySetWrite);
CHIP_COMMAND_CALLBACK(GroupKeyManagement, KeySetRead);
CHIP_COMMAND_CALLBACK(GroupKeyManagement, KeySetRemove);
CHIP_COMMAND_CALLBACK(GroupKeyManagement, KeySetReadAllIndices);

#undef CHIP_COMMAND_CALLBACK

// Cluster servers' functions in the cluster table.
void emberAfIdentifyClusterServerInitCallback(chip::EndpointId endpoint);
// Takes an attribute path rather than an endpoint, unlike the init and shutdown functions around
// it, so it needs a function pointer type of its own.
void MatterIdentifyClusterServerAttributeChangedCallback(const chip::app::ConcreteAttributePath& attributePath);
void emberAfGroupsClusterServerInitCallback(chip::EndpointId endpoint);
void emberAfOnOffClusterServerInitCallback(chip::EndpointId endpoint);
void MatterOnOffClusterServerShutdownCallback(chip::EndpointId endpoint);

// The per-cluster init callbacks the generated emberAfClusterInitCallback calls.
void emberAfIdentifyClusterInitCallback(chip::EndpointId endpoint);
// Differs from emberAfGroupsClusterServerInitCallback only by the word Server. The signatures are
// identical, so the compiler accepts one in place of the other.
void emberAfGroupsClusterInitCallback(chip::EndpointId endpoint);
void emberAfOnOffClusterInitCallback(chip::EndpointId endpoint);
// From here on the clusters have this init callback alone, with no ServerInit counterpart declared
// above.
void emberAfDescriptorClusterInitCallback(chip::EndpointId endpoint);
void emberAfAccessControlClusterInitCallback(chip::EndpointId endpoint);
void emberAfBasicInformationClusterInitCallback(chip::EndpointId endpoint);
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId endpoint);
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId endpoint);
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId endpoint);
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId endpoint);
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId endpoint);
