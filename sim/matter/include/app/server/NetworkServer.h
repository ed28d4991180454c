// The node on the network: the session layer on the operational UDP port and, behind it, the
// secure channel server and the interaction model; and the DNS-SD responder that makes the
// node's services known. It comes up once the IP stack has an IPv6 address (the device
// layer's address event) and stays up while the server runs; losing the address keeps the
// endpoint bound, so sessions resume when the address comes back.
#pragma once

#include <stdint.h>

#include "app/InteractionModelServer.h"
#include "lib/core/CHIPError.h"
#include "lib/dnssd/MdnsResponder.h"
#include "messaging/SessionLayer.h"
#include "platform/CHIPDeviceEvent.h"
#include "protocols/secure_channel/SecureChannelServer.h"

namespace chip {

class Server;

class NetworkServer {
public:
    CHIP_ERROR Start(Server& server, uint16_t port);
    void Stop();
    bool IsStarted() const { return mLayer.IsInitialized(); }
    void OnPlatformEvent(Server& server, const DeviceLayer::ChipDeviceEvent* event);

    Messaging::SessionLayer& GetSessionLayer() { return mLayer; }
    SecureChannel::SecureChannelServer& GetSecureChannel() { return mSecureChannel; }
    app::InteractionModelServer& GetInteractionModel() { return mInteractionModel; }
    Dnssd::MdnsResponder& GetMdns() { return mMdns; }

private:
    Messaging::SessionLayer mLayer;
    SecureChannel::SecureChannelServer mSecureChannel;
    app::InteractionModelServer mInteractionModel;
    Dnssd::MdnsResponder mMdns;
};

}  // namespace chip
