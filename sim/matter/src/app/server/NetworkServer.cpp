#include "app/server/NetworkServer.h"

#include "app/server/Server.h"
#include "inet/UDPEndPoint.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {

CHIP_ERROR NetworkServer::Start(Server& server, uint16_t port) {
    VerifyOrReturnError(!IsStarted(), CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(mLayer.Init(*DeviceLayer::UDPEndPointManager(), server.GetSecureSessionManager(), port));
    mSecureChannel.Init(mLayer, server.GetSecureSessionManager(), server.GetCommissioningWindowManager(),
                        server.GetFabricTable(), *server.GetGroupDataProvider());
    mInteractionModel.Init(mLayer, server.GetSecureSessionManager());
    ChipLogProgress(AppServer, "Listening on UDP port %u", mLayer.GetBoundPort());
    return CHIP_NO_ERROR;
}

void NetworkServer::Stop() {
    if(!IsStarted()) return;
    mInteractionModel.Shutdown();
    mSecureChannel.Shutdown();
    mLayer.Shutdown();
}

void NetworkServer::OnPlatformEvent(Server& server, const DeviceLayer::ChipDeviceEvent* event) {
    if(event->Type == DeviceLayer::DeviceEventType::kInterfaceIpAddressChanged &&
       event->InterfaceIpAddress.Type == DeviceLayer::InterfaceIpChangeType::kIpV6_Assigned && !IsStarted()) {
        CHIP_ERROR err = Start(server, server.GetSecuredPort());
        if(err != CHIP_NO_ERROR) {
            ChipLogError(AppServer, "The network server did not start: %s", err.Format());
        }
    }
}

}  // namespace chip
