// This device's platform manager: the generic part of the stack, the runtime's queue, lock and
// loop, and the device layer's start-up and shut-down.
#pragma once

#include "matter_glue/platform/zrb/GenericPlatformManagerImpl_Vesk.h"
#include "system/SystemLayer.h"
#include "vesk/core/vesk_mutex.h"

namespace chip {
namespace DeviceLayer {

class PlatformManagerImpl final : public Internal::GenericPlatformManagerImpl_Vesk<PlatformManagerImpl> {
public:
    // Every 3,600 seconds the total operational hours grow by one.
    static constexpr uint32_t kOperationalHoursPeriodSeconds = 3600;

    CHIP_ERROR InitChipStack() override;
    void Shutdown() override;

    // Serialises the random function of the elliptic-curve code, which may run in any thread.
    VeskMutex* RngMutex() const { return rngMutexHandle; }

protected:
    void DispatchToPlatform(const ChipDeviceEvent* event) override;

private:
    static void UpdateOperationalHours(System::Layer* layer, void* appState);
    static int EccRandom(uint8_t* dest, unsigned int size);

    VeskMutex* rngMutexHandle = nullptr;
};

PlatformManagerImpl& PlatformMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip
