// Device addresses of the simulated air and the resolvable private addresses built on them.
#pragma once

#include <stdint.h>

#include <array>
#include <string>

#include "sim/nwp/ble/ble_crypto.h"

namespace simble {

enum AddressType : uint8_t { AddressTypePublic = 0, AddressTypeRandom = 1 };

struct Address {
    uint8_t type = AddressTypePublic;
    std::array<uint8_t, 6> a{};  // least significant octet first, as on air

    bool operator==(const Address& o) const { return type == o.type && a == o.a; }
    bool operator!=(const Address& o) const { return !(*this == o); }
    // Random addresses by their two top bits: 01 resolvable private, 11 static.
    bool is_rpa() const { return type == AddressTypeRandom && (a[5] >> 6) == 1; }
    bool is_static() const { return type == AddressTypeRandom && (a[5] >> 6) == 3; }
    // "D4:17:9E:00:00:01": most significant octet first.
    std::string text() const;
    // The 56-bit form f5 and f6 take.
    crypto::Address56 a56() const;
};

// Parses "D4:17:9E:00:00:01" (false when it is not six hexadecimal pairs).
bool parse_address(const std::string& text, std::array<uint8_t, 6>* out);

// A new resolvable private address of the identity resolving key `irk` (most significant first).
Address make_rpa(const crypto::Block& irk);
// Whether `address` is a resolvable private address made with `irk`.
bool rpa_resolves(const crypto::Block& irk, const Address& address);
// A new static random address.
Address make_static_address();

}  // namespace simble
