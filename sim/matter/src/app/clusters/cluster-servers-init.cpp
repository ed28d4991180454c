// Registration of the stack's cluster servers with the interaction model.
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"
#include "app/server/Server.h"
#include "platform/PlatformManager.h"

namespace chip {

// Creates each attribute server and hooks it into the interaction model. Nothing here frees the
// objects, since the registrations keep using them.
void InitDataModelClusterServers() {
    static bool registered;
    // Later calls do nothing; without this guard a second call would allocate and register every
    // server again.
    if(registered) {
        return;
    }
    registered = true;
    using namespace app::Clusters;
    app::registerAttributeAccessOverride(MakeDescriptorAttrAccess());
    app::registerAttributeAccessOverride(MakeAccessControlAttrAccess());
    app::registerAttributeAccessOverride(MakeBasicInformationAttrAccess());
    app::registerAttributeAccessOverride(MakeGeneralCommissioningAttrAccess());
    app::registerAttributeAccessOverride(MakeGeneralDiagnosticsAttrAccess());
    app::registerAttributeAccessOverride(MakeAdministratorCommissioningAttrAccess());
    app::registerAttributeAccessOverride(MakeOperationalCredentialsAttrAccess());
    app::registerAttributeAccessOverride(MakeGroupKeyManagementAttrAccess());
    // General Commissioning is the one cluster here that needs three hooks: attributes above,
    // commands here, and the platform event below that clears its breadcrumb.
    app::InteractionModelEngine::GetInstance()->RegisterCommandHandler(MakeGeneralCommissioningCommandHandler());
    DeviceLayer::PlatformMgr().AddEventHandler(GeneralCommissioningOnPlatformEvent, 0);
}

}  // namespace chip
