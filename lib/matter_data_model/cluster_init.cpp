// The per-cluster init hooks of this configuration, called for each cluster instance as its
// endpoint is set up. None of the served clusters needs anything beyond its server's own init.
#include "app-common/zap-generated/callback.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/util/generic-callbacks.h"

using namespace chip::app::Clusters;

// Picks the hook by cluster id and passes the endpoint on, because a cluster can sit on more than
// one: Descriptor is configured on endpoints 0 and 1, and its hook learns from the argument which
// instance is meant. The hooks return nothing, so they cannot report a failure from here. A newly
// served cluster needs a case here before a hook of its own can run.
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId clusterId) {
    switch(clusterId) {
    case Identify::Id:
        return emberAfIdentifyClusterInitCallback(endpoint);
    case Groups::Id:
        return emberAfGroupsClusterInitCallback(endpoint);
    case OnOff::Id:
        return emberAfOnOffClusterInitCallback(endpoint);
    case Descriptor::Id:
        return emberAfDescriptorClusterInitCallback(endpoint);
    case AccessControl::Id:
        return emberAfAccessControlClusterInitCallback(endpoint);
    case BasicInformation::Id:
        return emberAfBasicInformationClusterInitCallback(endpoint);
    case GeneralCommissioning::Id:
        return emberAfGeneralCommissioningClusterInitCallback(endpoint);
    case GeneralDiagnostics::Id:
        return emberAfGeneralDiagnosticsClusterInitCallback(endpoint);
    case AdministratorCommissioning::Id:
        return emberAfAdministratorCommissioningClusterInitCallback(endpoint);
    case OperationalCredentials::Id:
        return emberAfOperationalCredentialsClusterInitCallback(endpoint);
    case GroupKeyManagement::Id:
        return emberAfGroupKeyManagementClusterInitCallback(endpoint);
    // An id without a case is passed over silently; the caller is not told that no hook ran.
    default:
        return;
    }
}

// The empty bodies still have to exist, because the switch above calls them by name. Per-endpoint
// setup for one cluster would go into its body, with the parameter given a name.
void emberAfIdentifyClusterInitCallback(chip::EndpointId) {}
void emberAfGroupsClusterInitCallback(chip::EndpointId) {}
void emberAfOnOffClusterInitCallback(chip::EndpointId) {}
void emberAfDescriptorClusterInitCallback(chip::EndpointId) {}
void emberAfAccessControlClusterInitCallback(chip::EndpointId) {}
void emberAfBasicInformationClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfGeneralDiagnosticsClusterInitCallback(chip::EndpointId) {}
void emberAfAdministratorCommissioningClusterInitCallback(chip::EndpointId) {}
void emberAfOperationalCredentialsClusterInitCallback(chip::EndpointId) {}
void emberAfGroupKeyManagementClusterInitCallback(chip::EndpointId) {}
