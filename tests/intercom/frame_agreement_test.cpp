// The device's frame code and the host's own (host/link/frame) are written apart on purpose;
// they must agree on the layout, the check, what is valid and the channel numbers and names.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "applications/services/intercom/intercom.h"
#include "applications/services/intercom/intercom_frame.h"
#include "host/link/frame.h"

namespace {

// Fills the payload from a linear congruential generator, so a failing case repeats exactly and
// neighbouring bytes differ. Each byte comes from bits 16 to 23 of the state, because the low bits
// of such a generator repeat after very short periods. Size 0 gives an empty vector, whose data()
// may be null.
std::vector<uint8_t> payload_of(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for(size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = uint8_t(x >> 16);
    }
    return data;
}

struct FrameCase {
    uint8_t channel;
    size_t size;
};

// The sizes sit on the edges of the layout: nothing, one byte, one below the capacity (1,018),
// exactly the capacity (1,019) and more than fits (1,500). Channel 11 is the meta channel, framed
// like the others.
const FrameCase kFrames[] = {
    {0, 0}, {0, 1}, {3, 2}, {4, 57}, {5, 500}, {8, 1018}, {10, 1019}, {11, 2}, {11, 1019}, {2, 1500},
};

TEST(FrameAgreement, FramesTheDeviceBuildsDecodeOnTheHost) {
    for(const FrameCase& c : kFrames) {
        std::vector<uint8_t> payload = payload_of(c.size, c.channel);
        IntercomFrame frame;
        // Filled with a pattern first, so that a header or check byte the builder forgot to write
        // would hold 0xA5 instead of a harmless zero.
        memset(&frame, 0xA5, sizeof(frame));
        // The number of bytes taken can be less than what was offered: the 1,500-byte case puts
        // 1,019 into the frame. The comparisons below therefore use taken, not c.size.
        size_t taken = intercom_build_frame(&frame, c.channel, payload.data(), payload.size());
        hostlink::FrameView view;
        ASSERT_EQ(hostlink::decode_frame(reinterpret_cast<const uint8_t*>(&frame), &view), hostlink::DecodeResult::Ok)
            << int(c.channel) << "/" << c.size;
        EXPECT_EQ(view.channel, c.channel);
        EXPECT_EQ(view.size, taken);
        EXPECT_EQ(view.check, intercom_frame_get_checksum(&frame));
        if(taken) {
            EXPECT_EQ(memcmp(view.data, payload.data(), taken), 0);
        }
    }
}

TEST(FrameAgreement, FramesTheHostEncodesAreValidOnTheDevice) {
    for(const FrameCase& c : kFrames) {
        // The offset gives each case other bytes than in the device-to-host test; channel 4 uses
        // seed 104 here and seed 4 there.
        std::vector<uint8_t> payload = payload_of(c.size, uint8_t(c.channel + 100));
        IntercomFrame frame;
        // encode_frame writes a whole wire image through the cast below, so the struct must have
        // exactly that size or the write would overrun it.
        static_assert(sizeof(frame) == hostlink::kFrameSize);
        size_t taken = hostlink::encode_frame(c.channel, payload.data(), payload.size(), reinterpret_cast<uint8_t*>(&frame));
        EXPECT_TRUE(intercom_frame_is_valid(&frame)) << int(c.channel) << "/" << c.size;
        EXPECT_EQ(frame.channel_id, c.channel);
        EXPECT_EQ(frame.data_size, taken);
        EXPECT_EQ(frame.check, intercom_frame_get_checksum(&frame));
        // The check covers the header and the bytes taken, nothing after them: 57 payload bytes
        // make 3 + 57 = 60 covered bytes.
        EXPECT_EQ(frame.check, hostlink::crc16(reinterpret_cast<const uint8_t*>(&frame), hostlink::kHeaderSize + taken));
    }
}

// Both sides reject and accept the same damaged frames.
TEST(FrameAgreement, BothSidesJudgeDamageAlike) {
    struct Damage {
        const char* what;
        size_t offset;
        uint8_t bits;
    };
    // With 100 payload bytes the check covers offsets 0 to 102, so 102 and 103 lie on either side
    // of its end. The size damage turns 100 into 96 through the low byte and into 1,124, beyond
    // the capacity, through the high byte.
    const Damage damages[] = {
        {"channel", 0, 0x01},          {"size, low byte", 1, 0x04},  {"size, high byte", 2, 0x04},
        {"first payload byte", 3, 0x80}, {"last covered byte", 3 + 99, 0x10}, {"first byte not covered", 3 + 100, 0xFF},
        {"last payload byte", 1021, 0x01}, {"check, low byte", 1022, 0x01}, {"check, high byte", 1023, 0x80},
    };
    std::vector<uint8_t> payload = payload_of(100, 7);
    for(const Damage& d : damages) {
        IntercomFrame frame;
        memset(&frame, 0, sizeof(frame));
        intercom_build_frame(&frame, IntercomChannelIdCli, payload.data(), payload.size());
        reinterpret_cast<uint8_t*>(&frame)[d.offset] ^= d.bits;
        hostlink::FrameView view;
        bool host_accepts = hostlink::decode_frame(reinterpret_cast<const uint8_t*>(&frame), &view) == hostlink::DecodeResult::Ok;
        EXPECT_EQ(intercom_frame_is_valid(&frame), host_accepts) << d.what;
    }
    // A size beyond the capacity, whatever the check says.
    IntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.data_size = INTERCOM_FRAME_DATA_SIZE + 1;
    // Computed after data_size is set, since the size is itself covered. It spans all 1,022 bytes
    // in front of the check, so a decoder that cut the size down to the capacity before checking
    // would accept the frame; only a test of the size itself rejects it.
    frame.check = hostlink::crc16(reinterpret_cast<const uint8_t*>(&frame), hostlink::kHeaderSize + hostlink::kPayloadMax);
    hostlink::FrameView view;
    EXPECT_FALSE(intercom_frame_is_valid(&frame));
    EXPECT_EQ(hostlink::decode_frame(reinterpret_cast<const uint8_t*>(&frame), &view), hostlink::DecodeResult::BadSize);
}

TEST(FrameAgreement, ChannelNumbersAndNames) {
    EXPECT_EQ(INTERCOM_FRAME_SIZE, hostlink::kFrameSize);
    EXPECT_EQ(INTERCOM_FRAME_DATA_SIZE, hostlink::kPayloadMax);
    EXPECT_EQ(INTERCOM_FRAME_HEADER_SIZE, hostlink::kHeaderSize);
    EXPECT_EQ(offsetof(IntercomFrame, check), hostlink::kCheckOffset);
    EXPECT_EQ(IntercomChannelIdMax, hostlink::kChannelCount);
    // One number serves as both the count and the meta channel: the ordinary channels are 0 to 10,
    // and 11 is the first value after them.
    EXPECT_EQ(IntercomChannelIdMax, hostlink::kMetaChannel);
    const struct {
        IntercomChannelId device;
        hostlink::Channel host;
    } channels[] = {
        {IntercomChannelIdInput, hostlink::ChannelInput},
        {IntercomChannelIdWifiControl, hostlink::ChannelWifiControl},
        {IntercomChannelIdWifiData, hostlink::ChannelWifiData},
        {IntercomChannelIdStatusLights, hostlink::ChannelStatusLights},
        {IntercomChannelIdCli, hostlink::ChannelCli},
        {IntercomChannelIdBle, hostlink::ChannelBle},
        {IntercomChannelIdCryptoBackup, hostlink::ChannelCryptoBackup},
        {IntercomChannelIdTlsCrypto, hostlink::ChannelTlsCrypto},
        {IntercomChannelIdMatter, hostlink::ChannelMatter},
        {IntercomChannelIdSlInfo, hostlink::ChannelSlInfo},
        {IntercomChannelIdDebug, hostlink::ChannelDebug},
    };
    // Keeps the table complete: a channel added to the device's enum fails here until it is paired
    // with the host's.
    ASSERT_EQ(sizeof(channels) / sizeof(channels[0]), size_t(IntercomChannelIdMax));
    for(const auto& c : channels) {
        EXPECT_EQ(int(c.device), int(c.host));
        EXPECT_EQ(hostlink::channel_name(c.host), intercom_channel_get_name(c.device));
    }
}

}  // namespace
