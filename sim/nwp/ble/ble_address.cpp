/*
 * Converts device addresses between text, octets on air and the form the key functions take, and
 * makes and checks random ones. Byte order is the point to watch: an Address keeps its lowest
 * octet first, while text and the 56-bit form start with the highest. What make_rpa builds from a
 * key, rpa_resolves recognizes with the same key.
 */
#include "sim/nwp/ble/ble_address.h"

#include <stdio.h>

namespace simble {

std::string Address::text() const {
    char buf[18];
    snprintf(buf, sizeof(buf), "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
    return buf;
}

crypto::Address56 Address::a56() const {
    crypto::Address56 out{};
    out[0] = type;
    for(int i = 0; i < 6; i++) out[size_t(1 + i)] = a[size_t(5 - i)];
    return out;
}

bool parse_address(const std::string& text, std::array<uint8_t, 6>* out) {
    if(text.size() != 17) return false;
    std::array<uint8_t, 6> value{};
    for(int i = 0; i < 6; i++) {
        int hi = -1, lo = -1;
        auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        hi = digit(text[size_t(i * 3)]);
        lo = digit(text[size_t(i * 3 + 1)]);
        if(hi < 0 || lo < 0 || (i < 5 && text[size_t(i * 3 + 2)] != ':')) return false;
        // The first pair lands in the last octet: the D4 of D4:17:9E:00:00:01 goes to value[5].
        value[size_t(5 - i)] = uint8_t(hi << 4 | lo);
    }
    *out = value;
    return true;
}

Address make_rpa(const crypto::Block& irk) {
    uint8_t r[3];
    crypto::random_bytes(r, sizeof(r));
    uint32_t prand = (uint32_t(r[0]) << 16 | uint32_t(r[1]) << 8 | r[2]) & 0x3FFFFFu;
    prand |= 0x400000u;  // top bits 01: resolvable private
    // All-zero or all-one random parts are not allowed.
    if((prand & 0x3FFFFFu) == 0) prand |= 1;
    if((prand & 0x3FFFFFu) == 0x3FFFFFu) prand &= ~1u;
    uint32_t hash = crypto::ah(irk, prand);
    Address out;
    out.type = AddressTypeRandom;
    // The hash fills the lower three octets and the random part it was computed from the upper
    // three, so a holder of the key can repeat the calculation.
    out.a = {uint8_t(hash), uint8_t(hash >> 8), uint8_t(hash >> 16), uint8_t(prand), uint8_t(prand >> 8), uint8_t(prand >> 16)};
    return out;
}

bool rpa_resolves(const crypto::Block& irk, const Address& address) {
    if(!address.is_rpa()) return false;
    uint32_t hash = uint32_t(address.a[0]) | uint32_t(address.a[1]) << 8 | uint32_t(address.a[2]) << 16;
    uint32_t prand = uint32_t(address.a[3]) | uint32_t(address.a[4]) << 8 | uint32_t(address.a[5]) << 16;
    return crypto::ah(irk, prand) == hash;
}

Address make_static_address() {
    Address out;
    out.type = AddressTypeRandom;
    crypto::random_bytes(out.a.data(), out.a.size());
    // Sets the two top bits to 11, which marks a static address: 0x15 becomes 0xD5.
    out.a[5] |= 0xC0;
    return out;
}

}  // namespace simble
