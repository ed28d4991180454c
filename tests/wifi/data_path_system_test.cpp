// The data path on the booted firmware: frames between the LAN, the host's WifiData channel and
// the co-processor's own IPv6 stack (lwIP), which answers an echo request from the LAN.
#include <gtest/gtest.h>

#include <string.h>

#include "sim/kernel/host_kernel.h"
#include "sim/nwp/nwp_lan.h"
#include "tests/wifi/wifi_fixture.h"

namespace {

using namespace hostlink::wifi;
using Frame = std::vector<uint8_t>;

// fe80::5a:52ff:fe42:1 (the station) and fe80::ff:fe00:99 (the peer), from their MAC addresses.
const uint8_t kStationIp[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x5a, 0x52, 0xff, 0xfe, 0x42, 0x00, 0x01};
// The last eight bytes are the MAC address with ff fe put into its middle and bit 0x02 of the
// first byte flipped. A change of either MAC constant therefore needs the matching change here.
const uint8_t kPeerIp[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x99};

// Writes the 14-byte header: destination first, then source, then the type with its high byte
// first. The other builders append their payload to it.
Frame ethernet(const uint8_t dst[6], const uint8_t src[6], uint16_t type) {
    Frame f(dst, dst + 6);
    f.insert(f.end(), src, src + 6);
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    return f;
}

// The total length field covers the 20-byte IP header and the payload but not the Ethernet header:
// a payload of 100 gives 120 there and a frame of 134 bytes. The header checksum stays 0.
Frame ipv4_frame(size_t payload) {
    Frame f = ethernet(kStationMac, kPeerMac, 0x0800);
    size_t total = 20 + payload;
    uint8_t header[20] = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 1, 0, 0, 64, 17, 0, 0, 192, 0, 2, 9,
                          192, 0, 2, 1};
    f.insert(f.end(), header, header + 20);
    // As 7 is odd, the byte values repeat only after 256 bytes, so a lost or shifted piece would
    // show up in the comparison.
    for(size_t i = 0; i < payload; i++) f.push_back(uint8_t(i * 7));
    return f;
}

Frame arp_request() {
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Frame f = ethernet(broadcast, kPeerMac, 0x0806);
    // Ethernet and IPv4 with address lengths 6 and 4, operation 1 for a request. The remaining
    // bytes start as zero, and the target's MAC address at offset 18 stays so, being what is asked
    // for.
    uint8_t arp[28] = {0, 1, 8, 0, 6, 4, 0, 1};
    memcpy(arp + 8, kPeerMac, 6);
    uint8_t spa[4] = {192, 0, 2, 9}, tpa[4] = {192, 0, 2, 1};
    memcpy(arp + 14, spa, 4);
    memcpy(arp + 24, tpa, 4);
    f.insert(f.end(), arp, arp + 28);
    return f;
}

// Sums the addresses, the length, the protocol number 58 and the message as 16-bit words. The
// message's own checksum field must still be 0 when this is called.
uint16_t icmp6_checksum(const uint8_t src[16], const uint8_t dst[16], const Frame& message) {
    uint32_t sum = 0;
    auto add = [&](const uint8_t* p, size_t n) {
        // A last odd byte counts as the high half of a word: the 'z' of a nine-byte message adds
        // 0x7A00.
        for(size_t i = 0; i < n; i += 2) sum += uint32_t(p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
    };
    add(src, 16);
    add(dst, 16);
    uint8_t tail[8] = {0, 0, uint8_t(message.size() >> 8), uint8_t(message.size()), 0, 0, 0, 58};
    add(tail, 8);
    add(message.data(), message.size());
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Takes the message by value, because the checksum is written into bytes 2 and 3 of the copy. The
// caller passes these as 0, and the message needs at least four bytes.
Frame ipv6_icmp(const uint8_t dst_mac[6], const uint8_t src[16], const uint8_t dst[16], Frame message, uint8_t hops) {
    uint16_t check = icmp6_checksum(src, dst, message);
    message[2] = uint8_t(check >> 8);
    message[3] = uint8_t(check);
    Frame f = ethernet(dst_mac, kPeerMac, 0x86DD);
    uint8_t header[8] = {0x60, 0, 0, 0, uint8_t(message.size() >> 8), uint8_t(message.size()), 58, hops};
    f.insert(f.end(), header, header + 8);
    f.insert(f.end(), src, src + 16);
    f.insert(f.end(), dst, dst + 16);
    f.insert(f.end(), message.begin(), message.end());
    return f;
}

// The length is tested first, so the later indexes stay inside the frame. The ICMPv6 type is
// looked for right behind the 40-byte IPv6 header, so frames with extension headers do not match.
bool is_icmp6(const Frame& f, uint8_t type) {
    return f.size() >= 14 + 40 + 4 && f[12] == 0x86 && f[13] == 0xDD && f[14 + 6] == 58 && f[14 + 40] == type;
}

TEST(WifiDataPath, FramesBetweenTheLanAndTheHost) {
    FwSystemResult result = wifi_run([](WifiHost& host) {
        // Before the join the network processor refuses the host's frames.
        Frame early = arp_request();
        // The link takes the whole frame, so the return value shows nothing of the refusal. Its
        // only trace is the log line checked after the run.
        EXPECT_EQ(host.link->send(hostlink::ChannelWifiData, early.data(), early.size(), 1000), early.size());
        ASSERT_EQ(host.connect("TestHome", "home-passphrase", SecurityWpa2).status, StatusOk);
        // Drops whatever came in during the join, so the counts below start from zero.
        host.take_data_frames();

        // IPv4 arrives unchanged; a 42-byte ARP frame as the 60 bytes of the Ethernet minimum.
        Frame ipv4 = ipv4_frame(100);
        nwp_lan_inject(ipv4.data(), ipv4.size());
        ASSERT_TRUE(host.wait_data_frames(1, 1000));
        EXPECT_EQ(host.take_data_frames().at(0), ipv4);
        Frame arp = arp_request();
        ASSERT_EQ(arp.size(), 42u);
        nwp_lan_inject(arp.data(), arp.size());
        ASSERT_TRUE(host.wait_data_frames(1, 1000));
        Frame padded = host.take_data_frames().at(0);
        ASSERT_EQ(padded.size(), 60u);
        EXPECT_TRUE(std::equal(arp.begin(), arp.end(), padded.begin()));

        // A frame longer than one link frame crosses as two; the host puts it back together.
        Frame big = ipv4_frame(1200 - 34);
        ASSERT_EQ(big.size(), 1200u);
        nwp_lan_inject(big.data(), big.size());
        ASSERT_TRUE(host.wait_data_frames(2, 1000));
        std::vector<Frame> parts = host.take_data_frames();
        ASSERT_EQ(parts.size(), 2u);
        // 1019 + 181 = 1200: the pieces carry the frame's bytes and nothing else.
        EXPECT_EQ(parts[0].size(), 1019u);
        EXPECT_EQ(parts[1].size(), 181u);
        FrameAssembler assembler;
        EXPECT_TRUE(assembler.push(parts[0].data(), parts[0].size()).empty());
        std::vector<Frame> whole = assembler.push(parts[1].data(), parts[1].size());
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0], big);

        // IPv6 belongs to the co-processor: it never reaches the host.
        Frame echo = ipv6_icmp(kStationMac, kPeerIp, kStationIp, Frame{128, 0, 0, 0, 0, 1, 0, 1, 'z'}, 64);
        nwp_lan_inject(echo.data(), echo.size());
        // That nothing arrives cannot be waited for, so the test allows a fixed time before it
        // looks.
        hk_task_delay(200);
        EXPECT_TRUE(host.take_data_frames().empty());

        // Once the link-local address is preferred, the interface's own multicast frames that come
        // back are no longer filtered.
        size_t drops = 0;
        // Counts the drops so far instead of expecting none, since some may date from the time
        // before the address was preferred.
        for(size_t at = fw_system_log().find("Dropping packet"); at != std::string::npos;
            at = fw_system_log().find("Dropping packet", at + 1))
            drops++;
        const uint8_t all_nodes[6] = {0x33, 0x33, 0, 0, 0, 1};
        // Carries the station's own address as its source, as if the LAN had sent the multicast
        // back, and is filled up to 60 bytes.
        Frame own = ethernet(all_nodes, kStationMac, 0x86DD);
        own.resize(60, 0);
        nwp_lan_inject(own.data(), own.size());
        hk_task_delay(100);
        size_t drops_after = 0;
        for(size_t at = fw_system_log().find("Dropping packet"); at != std::string::npos;
            at = fw_system_log().find("Dropping packet", at + 1))
            drops_after++;
        EXPECT_EQ(drops_after, drops);

        // The host's frames go onto the LAN as they are.
        host.take_lan_frames();
        // The same bytes were sent before the join, so the LAN's list was emptied first; a match
        // can then only be this frame.
        EXPECT_EQ(host.link->send(hostlink::ChannelWifiData, arp.data(), arp.size(), 1000), arp.size());
        EXPECT_TRUE(host.wait_lan_frame([&](const Frame& f) { return f == arp; }, 1000));
    });
    EXPECT_FALSE(result.crashed) << result.log;
    EXPECT_NE(result.log.find("TX: Dropped packet (1 total), reason: 0x17"), std::string::npos) << result.log;
}

TEST(WifiDataPath, TheOwnStackAnswersAnEchoRequestFromTheLan) {
    FwSystemResult result = wifi_run([](WifiHost& host) {
        ASSERT_EQ(host.connect("TestHome", "home-passphrase", SecurityWpa2).status, StatusOk);
        host.take_lan_frames();
        Frame request = ipv6_icmp(kStationMac, kPeerIp, kStationIp, Frame{128, 0, 0, 0, 0x12, 0x34, 0, 7, 'h', 'i'}, 64);
        nwp_lan_inject(request.data(), request.size());
        // lwIP asks for the peer's link-layer address first; the peer answers.
        Frame solicitation;
        // 135 is a neighbour solicitation. Until it is answered, the stack has no MAC address to
        // send the echo reply to.
        ASSERT_TRUE(host.wait_lan_frame([](const Frame& f) { return is_icmp6(f, 135); }, 2000, &solicitation));
        EXPECT_EQ(memcmp(solicitation.data() + 6, kStationMac, 6), 0);
        // A neighbour advertisement, type 136. 0x60 sets the solicited and override flags, and the
        // address being announced follows.
        Frame advert{136, 0, 0, 0, 0x60, 0, 0, 0};
        advert.insert(advert.end(), kPeerIp, kPeerIp + 16);
        // Option 2 is the target's link-layer address. Its length of 1 counts units of eight
        // bytes: two for type and length, six for the MAC address.
        advert.push_back(2);
        advert.push_back(1);
        advert.insert(advert.end(), kPeerMac, kPeerMac + 6);
        // Neighbour discovery messages are valid only with a hop limit of 255; with the 64 used
        // for the echo, the receiver would discard the answer.
        Frame answer = ipv6_icmp(kStationMac, kPeerIp, kStationIp, advert, 255);
        nwp_lan_inject(answer.data(), answer.size());
        Frame reply;
        ASSERT_TRUE(host.wait_lan_frame([](const Frame& f) { return is_icmp6(f, 129); }, 2000, &reply));
        // The reply goes to the peer's MAC address, and its IPv6 source, at offset 8 of that
        // header, is the station.
        EXPECT_EQ(memcmp(reply.data(), kPeerMac, 6), 0);
        EXPECT_EQ(memcmp(reply.data() + 14 + 8, kStationIp, 16), 0);
        // The echo's identifier, sequence number and data come back.
        EXPECT_EQ(Frame(reply.begin() + 14 + 40 + 4, reply.end()), Frame(request.begin() + 14 + 40 + 4, request.end()));
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

}  // namespace
