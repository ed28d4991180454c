/*
 * Converts UUIDs and octet strings between readable hex text and the bytes the air carries. Both
 * parsers share one digit decoder and assign their output only after the whole text has passed, so
 * bad input leaves the caller's value alone.
 */
#include "sim/nwp/ble/ble_wire.h"

#include <stdio.h>

namespace simble {

namespace {

// 00000000-0000-1000-8000-00805F9B34FB, least significant first.
const std::array<uint8_t, 16> kBaseUuid = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                           0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

int hex_digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

std::array<uint8_t, 16> Uuid::full() const {
    if(size == 16) return le;
    std::array<uint8_t, 16> out = kBaseUuid;
    // The short value lands in the low half of the first text group: 0x2A00 sets octet 12 to 0x00
    // and octet 13 to 0x2A.
    out[12] = le[0];
    out[13] = le[1];
    return out;
}

std::string Uuid::text() const {
    char buf[40];
    if(size == 2) {
        snprintf(buf, sizeof(buf), "%04X", value16());
        return buf;
    }
    std::string out;
    for(int i = 15; i >= 0; i--) {
        snprintf(buf, sizeof(buf), "%02X", le[size_t(i)]);
        out += buf;
        if(i == 12 || i == 10 || i == 8 || i == 6) out += '-';
    }
    return out;
}

bool Uuid::parse(const std::string& text, Uuid* out) {
    std::string digits;
    for(char c : text) {
        if(c == '-') continue;
        if(hex_digit(c) < 0) return false;
        digits += c;
    }
    // Hyphens are accepted only in text of 36 characters, so "2A-00" is refused.
    if(text.find('-') != std::string::npos && text.size() != 36) return false;
    if(digits.size() != 4 && digits.size() != 32) return false;
    Uuid u;
    u.size = uint8_t(digits.size() / 2);
    for(size_t i = 0; i < u.size; i++) {
        uint8_t b = uint8_t(hex_digit(digits[2 * i]) << 4 | hex_digit(digits[2 * i + 1]));
        // Text runs from the most significant octet, so the array fills from its end: "2A00" gives
        // le[1] = 0x2A and le[0] = 0x00.
        u.le[u.size - 1 - i] = b;
    }
    *out = u;
    return true;
}

std::string hex_text(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for(size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

bool parse_hex(const std::string& text, Bytes* out) {
    Bytes bytes;
    // Holds the first digit of a pair, or -1 between pairs.
    int high = -1;
    for(char c : text) {
        if(c == ' ' || c == ':') continue;
        int v = hex_digit(c);
        if(v < 0) return false;
        if(high < 0) {
            high = v;
        } else {
            bytes.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    // An odd digit count is refused; empty text succeeds with no octets.
    if(high >= 0) return false;
    *out = std::move(bytes);
    return true;
}

}  // namespace simble
