// The stack's own cluster servers of the root endpoint (and Descriptor on every endpoint): each
// makes its attribute access interface (and command handler) on the firmware heap once.
#pragma once

#include "app/AttributeAccessInterface.h"
#include "app/CommandHandlerInterface.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace app {
namespace Clusters {

AttributeAccessInterface* MakeDescriptorAttrAccess();
AttributeAccessInterface* MakeAccessControlAttrAccess();
AttributeAccessInterface* MakeBasicInformationAttrAccess();
AttributeAccessInterface* MakeGeneralCommissioningAttrAccess();
CommandHandlerInterface* MakeGeneralCommissioningCommandHandler();
AttributeAccessInterface* MakeGeneralDiagnosticsAttrAccess();
AttributeAccessInterface* MakeAdministratorCommissioningAttrAccess();
AttributeAccessInterface* MakeOperationalCredentialsAttrAccess();
AttributeAccessInterface* MakeGroupKeyManagementAttrAccess();
// The General Commissioning server's reaction to the fail-safe's expiry (the breadcrumb).
void GeneralCommissioningOnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg);

}  // namespace Clusters
}  // namespace app
}  // namespace chip
