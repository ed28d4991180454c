// General Diagnostics figures of this device: counters from the configuration manager and the
// IP stack's interfaces. Heap figures and the up time are not reported.
#pragma once

#include "platform/DiagnosticDataProvider.h"

namespace chip {
namespace DeviceLayer {

class DiagnosticDataProviderImpl final : public DiagnosticDataProvider {
public:
    bool SupportsWatermarks() override { return true; }
    CHIP_ERROR GetUpTime(uint64_t& value) override;
    CHIP_ERROR GetRebootCount(uint16_t& value) override;
    CHIP_ERROR GetTotalOperationalHours(uint32_t& value) override;
    CHIP_ERROR GetBootReason(uint8_t& value) override;
    CHIP_ERROR GetNetworkInterfaces(NetworkInterface** list) override;
    void ReleaseNetworkInterfaces(NetworkInterface* list) override;
};

}  // namespace DeviceLayer
}  // namespace chip
