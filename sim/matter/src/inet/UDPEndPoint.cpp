/*
 * Holds the single UDPEndPointManager that the device layer hands out, and ties it to a system
 * layer; a second Init is refused until Shutdown has cleared the pointer.
 */
#include "inet/UDPEndPoint.h"

namespace chip {
namespace Inet {

CHIP_ERROR UDPEndPointManager::Init(System::Layer& systemLayer) {
    if(mSystemLayer != nullptr) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    mSystemLayer = &systemLayer;
    return CHIP_NO_ERROR;
}

void UDPEndPointManager::Shutdown() {
    mSystemLayer = nullptr;
}

}  // namespace Inet

namespace DeviceLayer {

namespace {
Inet::UDPEndPointManager sUDPEndPointManager;
}

Inet::UDPEndPointManager* UDPEndPointManager() {
    return &sUDPEndPointManager;
}

}  // namespace DeviceLayer
}  // namespace chip
