// The device layer's view of the network: whether the device has connectivity, and its own
// reaction to device events. The platform supplies the implementation (ConnectivityMgr()).
#pragma once

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"

namespace chip {
namespace DeviceLayer {

class ConnectivityManager {
public:
    virtual ~ConnectivityManager() = default;
    virtual CHIP_ERROR Init() = 0;
    virtual void Shutdown() = 0;
    virtual void OnPlatformEvent(const ChipDeviceEvent* event) = 0;
    virtual bool IsWiFiStationConnected() = 0;
};

ConnectivityManager& ConnectivityMgr();

}  // namespace DeviceLayer
}  // namespace chip
