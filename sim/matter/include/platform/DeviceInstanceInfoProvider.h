// The device's identity: vendor and product, names, serial number, manufacturing date, hardware
// version.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class DeviceInstanceInfoProvider {
public:
    virtual ~DeviceInstanceInfoProvider() = default;
    virtual CHIP_ERROR GetVendorName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetVendorId(uint16_t& vendorId) = 0;
    virtual CHIP_ERROR GetProductName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductId(uint16_t& productId) = 0;
    virtual CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductURL(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
    virtual CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) = 0;
    virtual CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) = 0;
    virtual CHIP_ERROR GetProductFinish(uint8_t* finish) = 0;
    virtual CHIP_ERROR GetProductPrimaryColor(uint8_t* primaryColor) = 0;
};

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
