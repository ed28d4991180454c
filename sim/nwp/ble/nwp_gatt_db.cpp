/*
 * Keeps the attribute table as one vector in rising handle order, with a second vector that
 * records each service's first and last handle. A service is opened by add_service and then filled
 * by add_attribute, which takes attributes for the newest service only, so the handle ranges of
 * two services never interleave.
 */
#include "sim/nwp/ble/nwp_gatt_db.h"

#include "rsi_ble.h"
#include "rsi_bt_common.h"

namespace simble::nwp {

int32_t GattDb::add_service(const Uuid& uuid, size_t* index, uint16_t* start) {
    if(services_.size() >= kMaxServices || attributes_.size() >= kMaxAttributes) return RSI_BLE_ERROR_DATABASE_FULL;
    uint16_t last = attributes_.empty() ? 0 : attributes_.back().handle;
    // The next handle would wrap to 0, which is no valid ATT handle.
    if(last == 0xFFFF) return RSI_BLE_ERROR_DATABASE_FULL;
    Service service;
    service.start = service.end = uint16_t(last + 1);
    service.uuid = uuid;
    services_.push_back(service);
    Attribute declaration;
    declaration.handle = service.start;
    declaration.type = Uuid::u16(gatt::kPrimaryService);
    declaration.property = RSI_BLE_ATT_PROPERTY_READ;
    uuid.put(declaration.value);
    declaration.service = services_.size() - 1;
    attributes_.push_back(declaration);
    *index = services_.size() - 1;
    *start = service.start;
    return RSI_SUCCESS;
}

int32_t GattDb::add_attribute(size_t index, uint16_t handle, const Uuid& type, uint8_t property, uint16_t config,
                              const uint8_t* data, size_t size) {
    // Has to come before back() below: an existing service has put its declaration into the table,
    // so the table is not empty there.
    if(index >= services_.size() || index + 1 != services_.size()) return RSI_BLE_ERROR_INVALID_HANDLE;
    // Handles may skip values: after 5, 9 is accepted and 5 is refused.
    if(handle <= attributes_.back().handle) return RSI_BLE_ERROR_INVALID_HANDLE;
    if(size > kMaxValue || (size && !data)) return RSI_ERROR_INVALID_PARAM;
    if(attributes_.size() >= kMaxAttributes) return RSI_BLE_ERROR_DATABASE_FULL;
    Attribute a;
    a.handle = handle;
    a.type = type;
    a.property = property;
    a.config = config;
    if(size) a.value.assign(data, data + size);
    a.service = index;
    attributes_.push_back(a);
    services_[index].end = handle;
    return RSI_SUCCESS;
}

const Attribute* GattDb::find(uint16_t handle) const {
    for(const Attribute& a : attributes_)
        if(a.handle == handle) return &a;
    return nullptr;
}

// The pointer leads into the vector, so adding an attribute or clearing the table can leave it
// dangling.
Attribute* GattDb::find(uint16_t handle) {
    for(Attribute& a : attributes_)
        if(a.handle == handle) return &a;
    return nullptr;
}

void GattDb::clear() {
    attributes_.clear();
    services_.clear();
}

}  // namespace simble::nwp
