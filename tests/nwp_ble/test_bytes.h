// Hexadecimal helpers of the BLE stand-in's tests.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace testble {

// Octets of a hexadecimal text; spaces are ignored.
inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    int nibble = -1;
    for(char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if(v < 0) continue;
        if(nibble < 0) {
            nibble = v;
        } else {
            out.push_back(uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

template <size_t N>
std::array<uint8_t, N> arr(const std::string& text) {
    std::vector<uint8_t> v = hex(text);
    std::array<uint8_t, N> a{};
    for(size_t i = 0; i < N && i < v.size(); i++) a[i] = v[i];
    return a;
}

template <typename T>
std::string to_hex(const T& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace testble
