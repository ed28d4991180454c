// The chip-information report on the SlInfo channel: the device sends its description once per
// boot, one property per 259-byte frame (key and value NUL-terminated in 129 bytes each, then a
// byte that is 1 on the last property of the set).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace hostlink {

constexpr size_t kSlInfoFrameSize = 259;
constexpr size_t kSlInfoFieldSize = 129;

struct SlInfoProperty {
    std::string key;
    std::string value;
    bool last = false;
};

// One frame of the channel. False for a frame of another size, a field without its NUL, or a
// last-marker other than 0 or 1.
bool sl_info_decode(const uint8_t* data, size_t size, SlInfoProperty* property);

// Collects one report: frames in order until the last property.
class SlInfoReport {
public:
    // False when the frame is not a property (it is not kept).
    bool add(const uint8_t* data, size_t size);
    bool complete() const { return complete_; }
    const std::vector<std::pair<std::string, std::string>>& properties() const { return properties_; }
    // "key: value", one property a line.
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> properties_;
    bool complete_ = false;
};

}  // namespace hostlink
