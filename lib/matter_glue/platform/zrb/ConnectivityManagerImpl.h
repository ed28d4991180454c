// The device layer's connectivity: the Matter thread may use the IP stack (record "network"), and
// the Wi-Fi service's state changes (record "wifi") become the stack's connectivity events.
#pragma once

#include "platform/ConnectivityManager.h"
#include "vesk/core/vesk_pubsub.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManagerImpl final : public ConnectivityManager {
public:
    CHIP_ERROR Init() override;
    void Shutdown() override;
    void OnPlatformEvent(const ChipDeviceEvent* event) override;
    bool IsWiFiStationConnected() override { return mIsConnected; }

    // The Wi-Fi service's publication: a pointer to its state byte (0 disconnected, 1 connected,
    // 2 reconnecting, which counts as lost).
    static void WifiEvent(void* message, void* context);

private:
    void* mNetwork = nullptr;
    VeskPubSub* mWifiPubSub = nullptr;
    VeskPubSubSubscription* mPubSubSub = nullptr;
    bool mIsConnected = false;
    bool mIsInitialized = false;
};

ConnectivityManagerImpl& ConnectivityMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
