// The host link library over socket pairs: against a second instance of itself (the protocol is
// the same in both directions) or against a raw socket end that plays a misbehaving device.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

#include "host/link/frame.h"
#include "host/link/link.h"
#include "host/link/socket_transport.h"

using namespace hostlink;

namespace {

// Has no destructor, so closing the descriptors is left to the code that takes them over.
struct SocketPair {
    int a = -1, b = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
};

// Short limits keep the failure tests quick. The silence limit is six heartbeat periods, so a few
// late heartbeats do not end a link. Some tests look for the 600 ms and 300 ms values in error
// messages, so change them together.
LinkOptions quick(const std::string& version) {
    LinkOptions options;
    options.version = version;
    options.sync_timeout_ms = 1000;
    options.heartbeat_period_ms = 100;
    options.silence_timeout_ms = 600;
    options.tx_timeout_ms = 300;
    return options;
}

// Two links connected to each other, both synchronised.
struct Pair {
    std::unique_ptr<HostLink> left, right;
    bool left_ok = false, right_ok = false;
    // The right side plays the device's part in the handshake.
    Pair(LinkOptions left_options, LinkOptions right_options) {
        // One side has to begin, because a link without this option waits for the peer's first
        // character.
        right_options.speaks_first = true;
        SocketPair sockets;
        left = std::make_unique<HostLink>(system_platform(), fd_transport(sockets.a, "left"), left_options);
        right = std::make_unique<HostLink>(system_platform(), fd_transport(sockets.b, "right"), right_options);
        // connect() blocks until the peer answers, so the two ends must run at the same time. The
        // join comes before the caller can read right_ok.
        std::thread other([&] { right_ok = right->connect(); });
        left_ok = left->connect();
        other.join();
    }
};

// Byte i is i * 13 + 1 modulo 256: 1, 14, 27 and so on, repeating after 256 bytes. The full
// payload of 1019 bytes is not a multiple of 256, so swapped or lost frames change the received
// bytes.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 13 + 1);
    return bytes;
}

// Reads one complete frame image from a raw socket end.
bool read_image(int fd, uint8_t image[kFrameSize]) {
    // A stream socket may return part of a frame, so reading goes on until kFrameSize bytes are
    // there. End of stream or an error gives false, even with part of a frame already read.
    size_t have = 0;
    while(have < kFrameSize) {
        ssize_t n = read(fd, image + have, kFrameSize - have);
        if(n <= 0) return false;
        have += size_t(n);
    }
    return true;
}

TEST(HostLinkFrame, ChecksumAndCodec) {
    const char* digits = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xEF6F);
    uint8_t image[kFrameSize];
    const uint8_t heartbeat[2] = {1, 0};
    // encode_frame returns the number of payload bytes it took, which is what the 1500 byte case
    // below relies on.
    EXPECT_EQ(encode_frame(kMetaChannel, heartbeat, 2, image), 2u);
    // The check is stored low byte first: 0xE5, then 0x2E.
    EXPECT_EQ(image[kCheckOffset] | (image[kCheckOffset + 1] << 8), 0x2EE5);
    FrameView view;
    EXPECT_EQ(decode_frame(image, &view), DecodeResult::Ok);
    EXPECT_EQ(view.channel, kMetaChannel);
    EXPECT_EQ(view.size, 2);
    // One flipped bit must be noticed. Flipping it back restores the valid image for the next
    // case.
    image[4] ^= 1;
    EXPECT_EQ(decode_frame(image, &view), DecodeResult::BadCheck);
    image[4] ^= 1;
    image[100] ^= 1;  // beyond the size: not covered
    EXPECT_EQ(decode_frame(image, &view), DecodeResult::Ok);
    std::vector<uint8_t> big = pattern(1500);
    // A payload that is too long is cut to the maximum, not refused; the caller learns from the
    // result how much was taken.
    EXPECT_EQ(encode_frame(2, big.data(), big.size(), image), kPayloadMax);
    // The size is stored low byte first, so 0xFC, 0x03 reads as 0x03FC, one more than the 1019
    // allowed. The stored check is not recomputed, and the decoder must still report the size and
    // not the check.
    image[1] = 0xFC;  // 1,020
    image[2] = 0x03;
    EXPECT_EQ(decode_frame(image, &view), DecodeResult::BadSize);
}

TEST(HostLinkFrame, ChannelNames) {
    // Starts at a value that is no channel, so the comparisons below show that parse_channel wrote
    // its result.
    uint8_t channel = 99;
    EXPECT_TRUE(parse_channel("cli", &channel));
    EXPECT_EQ(channel, ChannelCli);
    EXPECT_TRUE(parse_channel("10", &channel));
    EXPECT_EQ(channel, ChannelDebug);
    // 10 is the highest channel number accepted. Names must match as a whole, so "Clix" fails even
    // though it begins like a valid name.
    EXPECT_FALSE(parse_channel("11", &channel));
    EXPECT_FALSE(parse_channel("", &channel));
    EXPECT_FALSE(parse_channel("Clix", &channel));
    EXPECT_EQ(channel_name(ChannelWifiControl), "Wifi");
    EXPECT_EQ(channel_name(kMetaChannel), "Meta");
}

TEST(HostLink, SynchronisesAndExchangesAnnouncementsAndData) {
    Pair pair(quick("0badcafe"), quick("0badcafe"));
    ASSERT_TRUE(pair.left_ok) << pair.left->error_message();
    ASSERT_TRUE(pair.right_ok) << pair.right->error_message();

    // Sending waits for the other side's announcement.
    const std::vector<uint8_t> data = pattern(2500);
    // The right side has not opened the channel yet, so this send runs out its 50 ms and reports 0
    // bytes.
    EXPECT_EQ(pair.left->send(ChannelCli, data.data(), data.size(), 50), 0u);
    ASSERT_TRUE(pair.right->open_channel(ChannelCli));
    // A channel can be opened once; the second attempt is refused and leaves the first in force,
    // as the transfer below shows.
    EXPECT_FALSE(pair.right->open_channel(ChannelCli));
    ASSERT_TRUE(pair.left->wait_device_ready(ChannelCli, 1000));
    EXPECT_EQ(pair.left->send(ChannelCli, data.data(), data.size(), 1000), 2500u);

    std::vector<size_t> sizes;
    std::vector<uint8_t> received;
    std::vector<uint8_t> payload;
    // The timeout on receive ends the loop if a frame is missing, so a loss shows up in the
    // comparisons and not as a hang.
    while(received.size() < data.size() && pair.right->receive(ChannelCli, &payload, 1000)) {
        sizes.push_back(payload.size());
        received.insert(received.end(), payload.begin(), payload.end());
    }
    // 2500 bytes leave as two full frames of 1019 and a last one of 462, and receive hands over
    // one frame for each call.
    EXPECT_EQ(sizes, (std::vector<size_t>{1019, 1019, 462}));
    EXPECT_EQ(received, data);
    LinkStats stats = pair.right->stats();
    EXPECT_EQ(stats.channels[ChannelCli].frames_rx, 3u);
    EXPECT_EQ(stats.channels[ChannelCli].bytes_rx, 2500u);
    EXPECT_TRUE(pair.left->stats().channels[ChannelCli].device_ready);
    EXPECT_FALSE(pair.left->stats().channels[ChannelInput].device_ready);
}

TEST(HostLink, HeartbeatsKeepAQuietLinkUp) {
    Pair pair(quick("12345678"), quick("12345678"));
    ASSERT_TRUE(pair.left_ok && pair.right_ok);
    // Three silence limits without traffic other than heartbeats.
    EXPECT_FALSE(pair.left->wait_failed(1800));
    EXPECT_EQ(pair.left->state(), LinkState::Up);
    // At one heartbeat per 100 ms, 1800 ms bring about 18. The bounds are wide because thread
    // scheduling shifts the count.
    uint64_t beats = pair.left->stats().heartbeats_rx;
    EXPECT_GE(beats, 6u);
    EXPECT_LE(beats, 20u);
}

TEST(HostLink, HandlerReceivesInTheReceptionTask) {
    Pair pair(quick("abc"), quick("abc"));
    ASSERT_TRUE(pair.left_ok && pair.right_ok);
    // Atomic because the handler runs on the link's own thread while the test polls. The handler
    // adds to bytes before it raises frames, so once frames reads 2 the byte total is complete.
    std::atomic<int> frames{0};
    std::atomic<size_t> bytes{0};
    ASSERT_TRUE(pair.right->open_channel(ChannelInput, [&](const uint8_t*, size_t size) {
        bytes += size;
        frames++;
    }));
    uint8_t event[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(pair.left->send(ChannelInput, event, sizeof(event), 1000), 8u);
    ASSERT_EQ(pair.left->send(ChannelInput, event, 3, 1000), 3u);
    // send returns without waiting for the handler, so allow up to a second for both frames to
    // arrive.
    for(int i = 0; i < 100 && frames < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(bytes, 11u);
}

TEST(HostLink, DifferentVersionStringsFailTheHandshakeOnBothSides) {
    Pair pair(quick("aaaa1111"), quick("bbbb2222"));
    EXPECT_FALSE(pair.left_ok);
    EXPECT_FALSE(pair.right_ok);
    // Neither side ever sees its expected first character, so both connect() calls end in a
    // handshake error.
    EXPECT_EQ(pair.left->error(), LinkError::Handshake);
    EXPECT_NE(pair.left->error_message().find("\"aaaa1111\""), std::string::npos) << pair.left->error_message();
    EXPECT_NE(pair.left->error_message().find("possible version mismatch"), std::string::npos);
    // The right side speaks first and sends only 'b'. It gets no answer, so it never goes on to
    // its second character, and the left side has skipped exactly one byte.
    EXPECT_EQ(pair.left->handshake_skipped(), "b");
}

// The handshake skips bytes that are not the expected character, as the device does, and the
// host answers the device's first character instead of speaking first.
TEST(HostLink, HandshakeSkipsForeignBytes) {
    SocketPair sockets;
    HostLink link(system_platform(), fd_transport(sockets.a, "test"), quick("xy"));
    std::thread device([&] {
        // Nothing comes from the host before the device's first character.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char c = 0;
        // A non-blocking read gives -1 when nothing is pending, which shows that the host has kept
        // quiet.
        EXPECT_EQ(recv(sockets.b, &c, 1, MSG_DONTWAIT), -1);
        const char noise[] = "..x";
        // The host must skip the two dots, match 'x' and echo it. It then sends 'y' without
        // waiting, so both characters can be read before the device writes its own 'y'.
        ASSERT_EQ(write(sockets.b, noise, 3), 3);
        ASSERT_EQ(read(sockets.b, &c, 1), 1);
        EXPECT_EQ(c, 'x');
        ASSERT_EQ(read(sockets.b, &c, 1), 1);
        EXPECT_EQ(c, 'y');
        ASSERT_EQ(write(sockets.b, "?y", 2), 2);
    });
    EXPECT_TRUE(link.connect()) << link.error_message();
    device.join();
    // Skipped bytes are collected over the whole handshake: two dots before 'x' and the question
    // mark before 'y'.
    EXPECT_EQ(link.handshake_skipped(), "..?");
    close(sockets.b);
}

// A raw device end after a completed handshake.
struct RawDevice {
    SocketPair sockets;
    std::unique_ptr<HostLink> link;
    // The device thread plays a version string of one character, so options passed in must keep
    // the version "v" or the handshake fails.
    explicit RawDevice(LinkOptions options = quick("v")) {
        link = std::make_unique<HostLink>(system_platform(), fd_transport(sockets.a, "raw"), options);
        std::thread device([&] {
            char c = 0;
            EXPECT_EQ(write(sockets.b, "v", 1), 1);
            EXPECT_EQ(read(sockets.b, &c, 1), 1);
            EXPECT_EQ(c, 'v');
        });
        EXPECT_TRUE(link->connect());
        device.join();
    }
    ~RawDevice() {
        // The link is torn down while its peer is still open, so it does not see a closed
        // connection during its own shutdown.
        link.reset();
        close(sockets.b);
    }
    // ASSERT_EQ returns only from this helper; the calling test runs on after a failed write.
    void send_image(const uint8_t image[kFrameSize]) { ASSERT_EQ(write(sockets.b, image, kFrameSize), ssize_t(kFrameSize)); }
    void send_frame(uint8_t channel, const std::vector<uint8_t>& payload) {
        uint8_t image[kFrameSize];
        encode_frame(channel, payload.data(), payload.size(), image);
        send_image(image);
    }
};

TEST(HostLink, FirstFramesAreTheHeartbeatAndAnnouncements) {
    RawDevice device;
    ASSERT_TRUE(device.link->open_channel(ChannelSlInfo));
    uint8_t image[kFrameSize];
    FrameView view;
    // Meta payloads are a type and an argument: {0, channel} announces an open channel and {1, 0}
    // is a heartbeat.
    std::vector<std::pair<uint8_t, uint8_t>> meta;
    for(int i = 0; i < 2; i++) {
        ASSERT_TRUE(read_image(device.sockets.b, image));
        ASSERT_EQ(decode_frame(image, &view), DecodeResult::Ok);
        ASSERT_EQ(view.channel, kMetaChannel);
        ASSERT_EQ(view.size, 2);
        meta.push_back({view.data[0], view.data[1]});
    }
    // The two frames may leave in either order, so they are sorted before the comparison.
    std::sort(meta.begin(), meta.end());
    EXPECT_EQ(meta, (std::vector<std::pair<uint8_t, uint8_t>>{{0, ChannelSlInfo}, {1, 0}}));
}

TEST(HostLink, DeviceMisbehaviourEndsTheLink) {
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> make;
        const char* message;
    };
    // Each image breaks one rule. Apart from the first two, which are altered after encoding, the
    // images carry a valid check, so the link has to object to the channel or the meta content
    // itself.
    const Case cases[] = {
        {"bad check", [](uint8_t* image) { encode_frame(3, "abc", 3, image); image[4] ^= 0x40; }, "corrupt frame"},
        {"size 1020", [](uint8_t* image) { encode_frame(3, "abc", 3, image); image[1] = 0xFC; image[2] = 3; }, "at most 1019"},
        {"channel 12", [](uint8_t* image) { encode_frame(12, "abc", 3, image); }, "unknown channel 12"},
        {"meta of 3 bytes", [](uint8_t* image) { encode_frame(kMetaChannel, "\x01\x00\x00", 3, image); }, "meta frame of 3 bytes"},
        {"meta type 2", [](uint8_t* image) { encode_frame(kMetaChannel, "\x02\x00", 2, image); }, "unknown type 2"},
        {"ready for 11", [](uint8_t* image) { encode_frame(kMetaChannel, "\x00\x0b", 2, image); }, "unknown channel 11"},
    };
    for(const Case& c : cases) {
        // A failed link stays failed, so each case needs a fresh one.
        RawDevice device;
        uint8_t image[kFrameSize];
        c.make(image);
        device.send_image(image);
        ASSERT_TRUE(device.link->wait_failed(1000)) << c.what;
        EXPECT_EQ(device.link->error(), LinkError::Died) << c.what;
        EXPECT_NE(device.link->error_message().find(c.message), std::string::npos)
            << c.what << ": " << device.link->error_message();
    }
}

TEST(HostLink, FramesOfUnopenedChannelsAreDroppedAndCounted) {
    RawDevice device;
    device.send_frame(ChannelMatter, {1, 2, 3});
    // Wait until the first frame has been counted. If the channel were opened earlier, that frame
    // could be delivered instead of dropped.
    for(int i = 0; i < 200 && device.link->stats().channels[ChannelMatter].frames_rx == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(device.link->open_channel(ChannelMatter));
    device.send_frame(ChannelMatter, {4, 5});
    std::vector<uint8_t> payload;
    ASSERT_TRUE(device.link->receive(ChannelMatter, &payload, 1000));
    EXPECT_EQ(payload, (std::vector<uint8_t>{4, 5}));
    LinkStats stats = device.link->stats();
    EXPECT_EQ(stats.channels[ChannelMatter].dropped, 1u);
    // Dropped frames count as received too: two frames arrived and one of them was dropped.
    EXPECT_EQ(stats.channels[ChannelMatter].frames_rx, 2u);
}

TEST(HostLink, SilentDeviceEndsTheLink) {
    RawDevice device;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.link->wait_failed(3000));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The silence limit is 600 ms, but the link was already up before the clock was read, so
    // slightly less may be measured.
    EXPECT_GE(waited.count(), 500);
    EXPECT_NE(device.link->error_message().find("no frame from the device for 600 ms"), std::string::npos)
        << device.link->error_message();
}

TEST(HostLink, ClosedConnectionEndsTheLink) {
    RawDevice device;
    // shutdown ends the connection but keeps the descriptor open, which leaves the one close to
    // the RawDevice destructor.
    shutdown(device.sockets.b, SHUT_RDWR);
    ASSERT_TRUE(device.link->wait_failed(1000));
    EXPECT_EQ(device.link->error(), LinkError::Died);
    EXPECT_NE(device.link->error_message().find("closed"), std::string::npos) << device.link->error_message();
    // Sends end at once with nothing sent.
    EXPECT_EQ(device.link->send(ChannelCli, "x", 1, 1000), 0u);
}

// A device that announces a channel and then stops reading: a frame that cannot leave within
// the transmit guard ends the link.
TEST(HostLink, DeviceThatStopsReadingEndsTheLink) {
    LinkOptions options = quick("v");
    // With heartbeats off and a long silence limit, the 300 ms transmit guard is the only limit
    // that can end the link here. The raw device sends nothing after its announcement, so the
    // usual 600 ms of silence would interfere.
    options.heartbeats = false;
    options.silence_timeout_ms = 10000;
    RawDevice device(options);
    device.send_frame(kMetaChannel, {0, ChannelWifiData});
    ASSERT_TRUE(device.link->wait_device_ready(ChannelWifiData, 1000));
    // Fills exactly one frame, so each successful send puts one whole frame into the socket.
    std::vector<uint8_t> block = pattern(1019);
    size_t sent = 0;
    auto start = std::chrono::steady_clock::now();
    while(device.link->send(ChannelWifiData, block.data(), block.size(), 5000) == block.size()) sent++;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GT(sent, 0u);  // the socket buffers took some
    EXPECT_EQ(device.link->state(), LinkState::Failed);
    EXPECT_NE(device.link->error_message().find("did not take a frame within 300 ms"), std::string::npos)
        << device.link->error_message();
    // Well below the 5000 ms given to send: the failing link must wake the sender instead of
    // letting it wait out its own timeout.
    EXPECT_LT(waited.count(), 3000);
}

TEST(HostLink, ReceiveEndsWhenTheLinkFails) {
    RawDevice device;
    ASSERT_TRUE(device.link->open_channel(ChannelCli));
    std::thread closer([&] {
        // Gives receive time to start waiting, so the failure has to wake a blocked caller.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shutdown(device.sockets.b, SHUT_RDWR);
    });
    std::vector<uint8_t> payload;
    // With kForever, only the failure of the link can end this call.
    EXPECT_FALSE(device.link->receive(ChannelCli, &payload, kForever));
    closer.join();
}

}  // namespace
