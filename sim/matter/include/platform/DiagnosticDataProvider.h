// Figures for the General Diagnostics cluster and its relatives. Every figure the platform does
// not measure answers CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

// One network interface as General Diagnostics lists it.
struct NetworkInterface {
    char Name[16];
    bool IsOperational;
    uint8_t Type;  // the cluster's InterfaceTypeEnum
    uint8_t HardwareAddress[8];
    uint8_t HardwareAddressLength;
    uint8_t Ipv6Addresses[8][16];
    uint8_t Ipv6AddressCount;
    NetworkInterface* Next;
};

class DiagnosticDataProvider {
public:
    virtual ~DiagnosticDataProvider() = default;
    virtual bool SupportsWatermarks() { return false; }
    virtual CHIP_ERROR GetCurrentHeapFree(uint64_t& value) {
        (void)value;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t& value) {
        (void)value;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t& value) {
        (void)value;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetRebootCount(uint16_t& value) {
        (void)value;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetUpTime(uint64_t& value) {
        (void)value;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& value) {
        (void)value;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetBootReason(uint8_t& value) {
        (void)value;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // A list that the caller hands back to ReleaseNetworkInterfaces.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface** list) {
        (void)list;
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual void ReleaseNetworkInterfaces(NetworkInterface* list) { (void)list; }
};

DiagnosticDataProvider& GetDiagnosticDataProvider();

}  // namespace DeviceLayer
}  // namespace chip
