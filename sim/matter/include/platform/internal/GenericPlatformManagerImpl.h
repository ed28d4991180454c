// The part of the platform manager that is the same on every platform: the application's event
// handlers, the dispatch of events (work functions, lambdas, device-layer events) and the
// generic start-up of the device layer's managers.
#pragma once

#include "platform/PlatformManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

class GenericPlatformManagerImpl : public PlatformManager {
public:
    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0) override;
    void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0) override;
    void DispatchEvent(const ChipDeviceEvent* event) override;

    static constexpr size_t kMaxEventHandlers = 12;

protected:
    // The device layer's generic start-up, in this order, each failure logged and returned:
    // entropy, system layer, configuration manager, UDP endpoint manager, connectivity manager.
    CHIP_ERROR InitChipStackGeneric();
    // The device layer's generic shut-down: connectivity, then the system layer.
    void ShutdownGeneric();
    // The platform's own handling of a public event before the application's handlers see it.
    virtual void DispatchToPlatform(const ChipDeviceEvent* event) = 0;

private:
    struct Handler {
        EventHandlerFunct handler;
        intptr_t arg;
    };
    Handler mHandlers[kMaxEventHandlers] = {};
    size_t mHandlerCount = 0;
};

}  // namespace Internal

// The platform's entropy for the stack's random source (installed at start-up).
CHIP_ERROR InitEntropy();

}  // namespace DeviceLayer
}  // namespace chip
