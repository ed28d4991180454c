/*
 * Builds and checks the fixed-size frames of the host link and translates channel numbers to and
 * from names. Encoding and decoding share the same layout and checksum range: the header and the
 * meaningful payload, without the padding. The functions keep no state, and a decoded view borrows
 * the caller's image.
 */
#include "host/link/frame.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace hostlink {

namespace {

// Indexed by channel number, so the order must match the Channel enumeration.
const char* const kChannelNames[kChannelCount] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "SlInfo", "Debug",
};

uint16_t read_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void write_le16(uint8_t* p, uint16_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

bool equal_ignoring_case(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if(a.size() != n) return false;
    for(size_t i = 0; i < n; i++)
        if(tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
}

}  // namespace

// Passing an earlier result as `crc` continues the sum over further data. From 0, the single byte
// 0x01 gives 1 ^ 2 ^ 4 = 7.
uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc) {
    for(size_t i = 0; i < size; i++) {
        // x^16 + x^2 + x + 1: the table entry of the usual table-driven form is x ^ 2x ^ 4x.
        uint16_t x = uint16_t(data[i] ^ (crc >> 8));
        crc = uint16_t((crc << 8) ^ x ^ (x << 1) ^ (x << 2));
    }
    return crc;
}

size_t encode_frame(uint8_t channel, const void* data, size_t size, uint8_t out[kFrameSize]) {
    // Longer data is cut, not refused: of 2,000 bytes the first call takes 1,019, and the caller
    // sends the other 981 in another frame.
    size_t taken = size < kPayloadMax ? size : kPayloadMax;
    memset(out, 0, kFrameSize);
    out[0] = channel;
    write_le16(out + 1, uint16_t(taken));
    if(taken > 0) memcpy(out + kHeaderSize, data, taken);
    write_le16(out + kCheckOffset, crc16(out, kHeaderSize + taken));
    return taken;
}

DecodeResult decode_frame(const uint8_t image[kFrameSize], FrameView* view) {
    view->channel = image[0];
    view->size = read_le16(image + 1);
    view->check = read_le16(image + kCheckOffset);
    view->data = image + kHeaderSize;
    // Must come before the checksum: a corrupt size can be up to 65,535 and would make crc16 read
    // far beyond the 1,024-byte image.
    if(view->size > kPayloadMax) return DecodeResult::BadSize;
    if(crc16(image, kHeaderSize + view->size) != view->check) return DecodeResult::BadCheck;
    return DecodeResult::Ok;
}

std::string channel_name(uint8_t channel) {
    if(channel < kChannelCount) return kChannelNames[channel];
    if(channel == kMetaChannel) return "Meta";
    return "channel " + std::to_string(channel);
}

bool parse_channel(const std::string& text, uint8_t* channel) {
    for(uint8_t i = 0; i < kChannelCount; i++) {
        if(equal_ignoring_case(text, kChannelNames[i])) {
            *channel = i;
            return true;
        }
    }
    // Two characters cover the highest channel, 10, and keep strtol from overflowing. "07" is
    // accepted as 7; "11" fails the range test below, so the meta channel cannot be chosen.
    if(text.empty() || text.size() > 2) return false;
    for(char c : text)
        if(!isdigit((unsigned char)c)) return false;
    long value = strtol(text.c_str(), nullptr, 10);
    if(value >= kChannelCount) return false;
    *channel = uint8_t(value);
    return true;
}

}  // namespace hostlink
