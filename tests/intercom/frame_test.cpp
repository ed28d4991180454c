// Host link frames: the checksum's reference values, validity, building and the dump format.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "applications/services/intercom/intercom_frame.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"

namespace {

// The update function takes a running value, and a frame's check starts from 0.
uint16_t crc_of(const std::vector<uint8_t>& bytes) { return intercom_crc16_update(0, bytes.data(), bytes.size()); }

// Bytes beyond the payload keep the 0xA5 pattern, so a check that wrongly reached into them would
// give a different value. An empty payload may hand the builder a null pointer with size 0.
IntercomFrame frame_with(uint8_t channel, const std::vector<uint8_t>& payload) {
    IntercomFrame frame;
    memset(&frame, 0xA5, sizeof(frame));
    intercom_build_frame(&frame, channel, payload.data(), payload.size());
    return frame;
}

TEST(IntercomFrame, ChecksumReferenceValues) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t crc;
    };
    const char* digits = "123456789";
    // The meta rows are a header followed by its payload: channel 0x0B, size 2 with the low byte
    // first, then the type and its argument. Starting from 0, zero bytes leave the value at 0,
    // which is why the last row gives 0x0000.
    const Case cases[] = {
        {"ASCII 123456789", std::vector<uint8_t>(digits, digits + 9), 0xEF6F},
        {"heartbeat meta frame", {0x0B, 0x02, 0x00, 0x01, 0x00}, 0x2EE5},
        {"channel-ready meta frame for channel 0", {0x0B, 0x02, 0x00, 0x00, 0x00}, 0x29E5},
        {"channel 0 without payload", {0x00, 0x00, 0x00}, 0x0000},
    };
    for(const Case& c : cases) EXPECT_EQ(crc_of(c.bytes), c.crc) << c.what;
}

TEST(IntercomFrame, ChecksumCoversHeaderAndMeaningfulPayload) {
    // The same five bytes as the heartbeat row above, now at the start of a full frame, so the
    // value must be the same whatever the other payload bytes hold.
    IntercomFrame heartbeat = frame_with(11, {0x01, 0x00});
    EXPECT_EQ(intercom_frame_get_checksum(&heartbeat), 0x2EE5);
    EXPECT_EQ(heartbeat.check, 0x2EE5);
    // The wire image: channel, size low byte first, payload, check low byte first at 1,022.
    const uint8_t* wire = reinterpret_cast<const uint8_t*>(&heartbeat);
    EXPECT_EQ(wire[0], 0x0B);
    EXPECT_EQ(wire[1], 0x02);
    EXPECT_EQ(wire[2], 0x00);
    EXPECT_EQ(wire[3], 0x01);
    EXPECT_EQ(wire[1022], 0xE5);
    EXPECT_EQ(wire[1023], 0x2E);
}

TEST(IntercomFrame, Validity) {
    IntercomFrame empty = frame_with(0, {});
    EXPECT_EQ(empty.check, 0);
    EXPECT_TRUE(intercom_frame_is_valid(&empty));

    std::vector<uint8_t> full(1019);
    for(size_t i = 0; i < full.size(); i++) full[i] = uint8_t(i * 7 + 3);
    IntercomFrame largest = frame_with(4, full);
    EXPECT_EQ(largest.data_size, 1019);
    EXPECT_TRUE(intercom_frame_is_valid(&largest));
    // A full payload moves the end of the covered range to 3 + 1,019 = 1,022, directly in front of
    // the check.
    EXPECT_EQ(largest.check, intercom_crc16_update(0, reinterpret_cast<const uint8_t*>(&largest), 1022));

    // A size beyond the capacity is invalid whatever the check says.
    IntercomFrame oversized = largest;
    oversized.data_size = 1020;
    // The counter is wider than the check on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for(uint32_t check = 0; check <= 0xFFFF; check++) {
        oversized.check = uint16_t(check);
        ASSERT_FALSE(intercom_frame_is_valid(&oversized)) << check;
    }
}

TEST(IntercomFrame, OnlyTheCoveredBytesMatter) {
    const std::vector<uint8_t> payload = {'h', 'e', 'l', 'l', 'o'};
    IntercomFrame frame = frame_with(3, payload);
    ASSERT_TRUE(intercom_frame_is_valid(&frame));
    const size_t covered = 3 + payload.size();
    for(size_t i = 0; i < 1022; i++) {
        // A fresh copy each time, so exactly one bit differs from the valid frame. Here 3 + 5 = 8
        // bytes are covered: flips in bytes 0 to 7 must invalidate it, flips in 8 to 1,021 must
        // not. In byte 2 the flip makes the size 4,101, which is beyond the capacity.
        IntercomFrame changed = frame;
        reinterpret_cast<uint8_t*>(&changed)[i] ^= 0x10;
        EXPECT_EQ(intercom_frame_is_valid(&changed), i >= covered) << "byte " << i;
    }
    // Either byte of the check.
    for(size_t i = 1022; i < 1024; i++) {
        IntercomFrame changed = frame;
        reinterpret_cast<uint8_t*>(&changed)[i] ^= 0x01;
        EXPECT_FALSE(intercom_frame_is_valid(&changed)) << "byte " << i;
    }
}

TEST(IntercomFrame, BuildTakesAtMostOneFrame) {
    std::vector<uint8_t> big(1500);
    for(size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i);
    IntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    // The return value tells the caller how far it got; 481 of the 1,500 bytes are left for a
    // further frame.
    EXPECT_EQ(intercom_build_frame(&frame, 7, big.data(), big.size()), 1019u);
    EXPECT_EQ(frame.channel_id, 7);
    EXPECT_EQ(frame.data_size, 1019);
    EXPECT_EQ(memcmp(frame.data, big.data(), 1019), 0);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));

    // A shorter frame in the same buffer leaves the earlier bytes beyond its size alone.
    EXPECT_EQ(intercom_build_frame(&frame, 1, "ab", 2), 2u);
    EXPECT_EQ(frame.data_size, 2);
    EXPECT_EQ(frame.data[0], 'a');
    // This 2 is big[2] from the first build. It lies past the new size, so the check does not
    // cover it and the frame is still valid.
    EXPECT_EQ(frame.data[2], 2);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, DumpFormat) {
    std::string expected = "chan : 9\r\nsize : 3\r\ndata : \r\n";
    IntercomFrame frame;
    // Must come before the build, which overwrites only the first three bytes. The dump prints the
    // whole data area whatever the size says, so the rest needs known values too.
    for(size_t i = 0; i < sizeof(frame.data); i++) frame.data[i] = uint8_t(0xF0 + i);
    intercom_build_frame(&frame, 9, "\x01\x02\xAB", 3);
    for(size_t i = 0; i < 1019; i++) {
        // The break goes in front of bytes 32, 64 and so on, which leaves no break after the last,
        // shorter line; the tail supplies that one.
        if(i > 0 && i % 32 == 0) expected += "\r\n";
        // Two digits, a space and the terminator fill the four bytes exactly.
        char hex[4];
        snprintf(hex, sizeof(hex), "%02X ", frame.data[i]);
        expected += hex;
    }
    char tail[32];
    snprintf(tail, sizeof(tail), "\r\ncheck: 0x%04X\r\n", frame.check);
    expected += tail;

    FwTestResult result = fw_test_run_clean([&] { intercom_dump_frame(&frame); });
    EXPECT_EQ(result.log, expected);
    // Searching backwards from position 0 can match only at the start of the log. F3 and F4 are
    // filler bytes 3 and 4, printed although the size is 3.
    EXPECT_EQ(result.log.rfind("chan : 9\r\nsize : 3\r\ndata : \r\n01 02 AB F3 F4 ", 0), 0u);
    // 1,019 bytes make 31 lines of 32 and one of 27, then the check line.
    const std::string body = result.log.substr(std::string("chan : 9\r\nsize : 3\r\ndata : \r\n").size());
    size_t breaks = 0;
    for(size_t at = 0; (at = body.find("\r\n", at)) != std::string::npos; at += 2) breaks++;
    // 31 breaks separate the 32 data lines, one precedes the check line and one ends it.
    EXPECT_EQ(breaks, 33u);
    // Byte 32 (0xF0 + 32, truncated to 0x10) opens the second line.
    EXPECT_NE(body.find("0E 0F \r\n10 11 12 "), std::string::npos);
}

}  // namespace
