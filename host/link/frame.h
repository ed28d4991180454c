// The host link's frame format as the host sees it: 1,024-byte frames, each carrying up to
// 1,019 payload bytes of one channel, checked with CRC-16 (polynomial 0x0007, initial value 0,
// most significant bit first, no reflection, no final XOR) over the channel byte, the two size
// bytes (low first) and the meaningful payload. Channel 11 carries the link's meta frames.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace hostlink {

constexpr size_t kFrameSize = 1024;
constexpr size_t kPayloadMax = 1019;
constexpr size_t kHeaderSize = 3;
constexpr size_t kCheckOffset = 1022;
// Service channels are 0 .. kChannelCount - 1; the next number carries meta frames.
constexpr uint8_t kChannelCount = 11;
constexpr uint8_t kMetaChannel = 11;

// Meta frames: two payload bytes, the type and the channel of an announcement (0 in a heartbeat).
enum class MetaType : uint8_t { ChannelReady = 0, Heartbeat = 1 };
constexpr size_t kMetaSize = 2;

// The service channels.
enum Channel : uint8_t {
    ChannelInput = 0,
    ChannelWifiControl = 1,
    ChannelWifiData = 2,
    ChannelStatusLights = 3,
    ChannelCli = 4,
    ChannelBle = 5,
    ChannelCryptoBackup = 6,
    ChannelTlsCrypto = 7,
    ChannelMatter = 8,
    ChannelSlInfo = 9,
    ChannelDebug = 10,
};

uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

// Writes a complete frame image: channel, size, the first min(size, 1,019) bytes of `data`, the
// check; payload bytes beyond the size are zero. Returns the payload bytes taken.
size_t encode_frame(uint8_t channel, const void* data, size_t size, uint8_t out[kFrameSize]);

enum class DecodeResult { Ok, BadSize, BadCheck };

struct FrameView {
    uint8_t channel = 0;
    uint16_t size = 0;
    uint16_t check = 0;
    const uint8_t* data = nullptr;  // points into the decoded image
};

// Reads the fields of a received image and checks it. The channel's range is not checked here.
DecodeResult decode_frame(const uint8_t image[kFrameSize], FrameView* view);

// "Input", "Wifi", ... for 0 .. 10, "Meta" for 11, "channel N" otherwise.
std::string channel_name(uint8_t channel);
// Accepts a name (case-insensitive) or a number 0 .. 10.
bool parse_channel(const std::string& text, uint8_t* channel);

}  // namespace hostlink
