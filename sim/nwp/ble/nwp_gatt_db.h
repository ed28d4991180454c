// The network processor's GATT database: services and attributes as the application adds them
// (rsi_ble_add_service, rsi_ble_add_attribute), in one handle space that starts at 1.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "sim/nwp/ble/ble_wire.h"

namespace simble::nwp {

struct Attribute {
    uint16_t handle = 0;
    Uuid type;
    uint8_t property = 0;   // characteristic property bits (permissions of this attribute)
    uint16_t config = 0;    // RSI_BLE_ATT_CONFIG_BITMAP_* bits
    Bytes value;
    size_t service = 0;     // index into services()
};

struct Service {
    uint16_t start = 0;  // the declaration's handle
    uint16_t end = 0;    // the last handle of the service
    Uuid uuid;
};

class GattDb {
public:
    static constexpr size_t kMaxServices = 10;
    static constexpr size_t kMaxAttributes = 96;
    static constexpr size_t kMaxValue = 240;

    // A new service right after the last handle in use (its declaration is an attribute too).
    // Returns 0 or an RSI status; `index` and `start` describe the service.
    int32_t add_service(const Uuid& uuid, size_t* index, uint16_t* start);
    // An attribute of service `index` (the most recent one) at `handle`, above every handle in use.
    int32_t add_attribute(size_t index, uint16_t handle, const Uuid& type, uint8_t property, uint16_t config,
                          const uint8_t* data, size_t size);

    const Attribute* find(uint16_t handle) const;
    Attribute* find(uint16_t handle);
    // Attributes in handle order.
    const std::vector<Attribute>& attributes() const { return attributes_; }
    const std::vector<Service>& services() const { return services_; }
    void clear();

private:
    std::vector<Attribute> attributes_;
    std::vector<Service> services_;
};

}  // namespace simble::nwp
