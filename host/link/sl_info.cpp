/*
 * Decodes the device's property frames one at a time and gathers them in arrival order into a
 * report that prints as text; add() decodes into a temporary, so a bad frame leaves the report
 * unchanged.
 */
#include "host/link/sl_info.h"

#include <string.h>

namespace hostlink {

namespace {

bool field(const uint8_t* data, std::string* out) {
    // The NUL must lie within the 129 bytes, so a key or value has at most 128 characters.
    const void* end = memchr(data, 0, kSlInfoFieldSize);
    if(!end) return false;
    out->assign(reinterpret_cast<const char*>(data), size_t(static_cast<const uint8_t*>(end) - data));
    return true;
}

}  // namespace

bool sl_info_decode(const uint8_t* data, size_t size, SlInfoProperty* property) {
    if(size != kSlInfoFrameSize || data[2 * kSlInfoFieldSize] > 1) return false;
    SlInfoProperty decoded;
    if(!field(data, &decoded.key) || !field(data + kSlInfoFieldSize, &decoded.value)) return false;
    decoded.last = data[2 * kSlInfoFieldSize] == 1;
    *property = decoded;
    return true;
}

bool SlInfoReport::add(const uint8_t* data, size_t size) {
    SlInfoProperty property;
    if(!sl_info_decode(data, size, &property)) return false;
    properties_.emplace_back(property.key, property.value);
    if(property.last) complete_ = true;
    return true;
}

std::string SlInfoReport::text() const {
    std::string out;
    for(const auto& [key, value] : properties_) out += key + ": " + value + "\n";
    return out;
}

}  // namespace hostlink
