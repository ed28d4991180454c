/*
 * Brings the UDP transport, secure channel, interaction model and DNS-SD responder up as one unit
 * and takes them down in the reverse order. Platform events drive it: an assigned IPv6 address
 * starts the unit if it isn't running, and fabric, commissioning window and other address events
 * make the responder announce. Start hands mLayer to the secure channel and the interaction model,
 * and the port it bound to the responder, so mLayer.Init has to come first.
 */
#include "app/server/NetworkServer.h"

#include "app/server/Server.h"
#include "inet/UDPEndPoint.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include <string.h>

namespace chip {

CHIP_ERROR NetworkServer::Start(Server& server, uint16_t port) {
    VerifyOrReturnError(!IsStarted(), CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(mLayer.Init(*DeviceLayer::UDPEndPointManager(), server.GetSecureSessionManager(), port));
    mSecureChannel.Init(mLayer, server.GetSecureSessionManager(), server.GetCommissioningWindowManager(),
                        server.GetFabricTable(), *server.GetGroupDataProvider());
    mInteractionModel.Init(mLayer, server.GetSecureSessionManager());
    ChipLogProgress(AppServer, "Listening on UDP port %u", mLayer.GetBoundPort());
    // The host name comes from the interface's MAC address.
    uint8_t mac[6] = {};
    // lwIP's core lock keeps the TCP/IP thread from changing the default interface during the
    // copy. Without such an interface, or with an address that isn't 6 bytes long, mac stays all
    // zeros.
    LOCK_TCPIP_CORE();
    if(netif_default != nullptr && netif_default->hwaddr_len == sizeof(mac)) memcpy(mac, netif_default->hwaddr, sizeof(mac));
    UNLOCK_TCPIP_CORE();
    CHIP_ERROR err = mMdns.Init(*DeviceLayer::UDPEndPointManager(), server.GetFabricTable(),
                                server.GetCommissioningWindowManager(), mLayer.GetBoundPort(), mac);
    // A responder failure is logged but not returned: Start still succeeds and the transport stays
    // up.
    if(err.IsSuccess()) {
        mMdns.Announce();
    } else {
        ChipLogError(Discovery, "The DNS-SD responder did not start: %s", err.Format());
    }
    return CHIP_NO_ERROR;
}

void NetworkServer::Stop() {
    if(!IsStarted()) return;
    mMdns.Shutdown();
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
        // Start makes its own announcement, so this event skips the one below.
        return;
    }
    switch(event->Type) {
    case DeviceLayer::DeviceEventType::kDnssdRestartNeeded:
    case DeviceLayer::DeviceEventType::kCommissioningWindowOpened:
    case DeviceLayer::DeviceEventType::kCommissioningWindowClosed:
    case DeviceLayer::DeviceEventType::kCommissioningComplete:
    case DeviceLayer::DeviceEventType::kFabricCommitted:
    case DeviceLayer::DeviceEventType::kFabricRemoved:
    case DeviceLayer::DeviceEventType::kInterfaceIpAddressChanged:
        mMdns.Announce();
        break;
    default:
        break;
    }
}

}  // namespace chip
