// The stack's UDP endpoints over the IP stack (lwIP): a pool from which the transport takes its
// endpoints. The platform's start-up initialises the manager.
#pragma once

#include <stddef.h>

#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"

namespace chip {
namespace Inet {

class UDPEndPointManager {
public:
    static constexpr size_t kMaxEndPoints = 64;

    CHIP_ERROR Init(System::Layer& systemLayer);
    void Shutdown();
    bool IsInitialized() const { return mSystemLayer != nullptr; }
    System::Layer& SystemLayer() { return *mSystemLayer; }

private:
    System::Layer* mSystemLayer = nullptr;
};

}  // namespace Inet

namespace DeviceLayer {
Inet::UDPEndPointManager* UDPEndPointManager();
}  // namespace DeviceLayer

}  // namespace chip
