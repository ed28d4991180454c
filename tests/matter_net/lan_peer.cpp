/*
 * Builds and parses raw Ethernet frames so that a test can exchange UDP datagrams with the station
 * without a network stack of its own. Outgoing payloads gain UDP, IPv6 and Ethernet headers and
 * are injected into the simulated LAN. Frames from the station arrive through an observer, which
 * answers neighbour solicitations at once and queues UDP datagrams. The test takes those from the
 * queue by destination port, and a mutex guards the queue between the two sides.
 */
#include "tests/matter_net/lan_peer.h"

#include <string.h>

#include "sim/kernel/host_kernel.h"
#include "sim/nwp/nwp_lan.h"

const uint8_t LanPeer::kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
// The interface half follows from the MAC: 02:00:00:00:00:99 with bit 0x02 flipped and ff:fe put
// in the middle gives 00 00 00 ff fe 00 00 99.
const uint8_t LanPeer::kIp[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x99};

namespace {

constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr uint8_t kNextHeaderUdp = 17;
constexpr uint8_t kNextHeaderIcmp6 = 58;

// The Internet checksum over the IPv6 pudding of addresses, length and next header, then the data.
// An odd last byte counts as the high half of a word; the parts before `data` have even lengths,
// so padding can occur only at the very end.
uint16_t checksum(const uint8_t (&src)[16], const uint8_t (&dst)[16], uint8_t next_header, const uint8_t* data,
                  size_t length) {
    uint32_t sum = 0;
    auto add = [&](const uint8_t* p, size_t n) {
        for(size_t i = 0; i < n; i += 2) sum += uint32_t(p[i] << 8) | (i + 1 < n ? p[i + 1] : 0);
    };
    add(src, 16);
    add(dst, 16);
    uint8_t tail[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0, 0, 0,
                       next_header};
    add(tail, 8);
    add(data, length);
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // In UDP a checksum field of zero means that none was computed, so a result of zero is sent as
    // its equivalent 0xFFFF.
    uint16_t result = uint16_t(~sum);
    return result == 0 ? 0xFFFF : result;
}

std::vector<uint8_t> ipv6_frame(const uint8_t (&dst_mac)[6], const uint8_t (&src_ip)[16], const uint8_t (&dst_ip)[16],
                                uint8_t next_header, uint8_t hop_limit, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f(dst_mac, dst_mac + 6);
    f.insert(f.end(), LanPeer::kMac, LanPeer::kMac + 6);
    f.push_back(uint8_t(kEtherTypeIpv6 >> 8));
    f.push_back(uint8_t(kEtherTypeIpv6));
    uint8_t header[8] = {0x60, 0, 0, 0, uint8_t(body.size() >> 8), uint8_t(body.size()), next_header, hop_limit};
    f.insert(f.end(), header, header + 8);
    f.insert(f.end(), src_ip, src_ip + 16);
    f.insert(f.end(), dst_ip, dst_ip + 16);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

}  // namespace

void link_local_from_mac(const uint8_t (&mac)[6], uint8_t (&ip)[16]) {
    memset(ip, 0, 16);
    ip[0] = 0xfe;
    ip[1] = 0x80;
    // The station's 02:5a:52:42:00:01 becomes fe80::5a:52ff:fe42:1.
    ip[8] = uint8_t(mac[0] ^ 0x02);
    ip[9] = mac[1];
    ip[10] = mac[2];
    ip[11] = 0xff;
    ip[12] = 0xfe;
    ip[13] = mac[3];
    ip[14] = mac[4];
    ip[15] = mac[5];
}

LanPeer::LanPeer() {
    // The observer keeps `this`, which is why the destructor has to remove it before the object
    // goes.
    nwp_lan_set_observer([this](const uint8_t* frame, size_t size) { on_frame(frame, size); });
}

LanPeer::~LanPeer() {
    nwp_lan_set_observer(nullptr);
}

void LanPeer::send_udp(const uint8_t (&dst_ip)[16], const uint8_t (&dst_mac)[6], uint16_t src_port, uint16_t dst_port,
                       const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> udp = {uint8_t(src_port >> 8), uint8_t(src_port), uint8_t(dst_port >> 8), uint8_t(dst_port),
                                uint8_t((payload.size() + 8) >> 8), uint8_t(payload.size() + 8), 0, 0};
    udp.insert(udp.end(), payload.begin(), payload.end());
    // The sum is taken while bytes 6 and 7 are still zero, and written there afterwards.
    uint16_t sum = checksum(kIp, dst_ip, kNextHeaderUdp, udp.data(), udp.size());
    udp[6] = uint8_t(sum >> 8);
    udp[7] = uint8_t(sum);
    std::vector<uint8_t> frame = ipv6_frame(dst_mac, kIp, dst_ip, kNextHeaderUdp, 64, udp);
    nwp_lan_inject(frame.data(), frame.size());
}

void LanPeer::answer_solicitation(const uint8_t* frame, size_t size) {
    // ICMPv6 neighbour solicitation (135) whose target is this peer: a solicited neighbour
    // advertisement (136) with the override flag and the peer's MAC as target link-layer address.
    const uint8_t* icmp = frame + 14 + 40;
    // 24 bytes cover the ICMPv6 header and the target address. The size test stands first so that
    // the other two do not read past the frame.
    if(size < 14 + 40 + 24 || icmp[0] != 135 || memcmp(icmp + 8, kIp, 16) != 0) return;
    uint8_t src_mac[6], src_ip[16];
    memcpy(src_mac, frame + 6, 6);
    memcpy(src_ip, frame + 14 + 8, 16);
    // 0x60 is the solicited flag 0x40 with the override flag 0x20.
    std::vector<uint8_t> na = {136, 0, 0, 0, 0x60, 0, 0, 0};
    na.insert(na.end(), kIp, kIp + 16);
    // Option 2 with length 1, counted in units of 8 bytes: type, length and the six MAC bytes.
    na.push_back(2);
    na.push_back(1);
    na.insert(na.end(), kMac, kMac + 6);
    uint16_t sum = checksum(kIp, src_ip, kNextHeaderIcmp6, na.data(), na.size());
    na[2] = uint8_t(sum >> 8);
    na[3] = uint8_t(sum);
    // Neighbour discovery messages are valid only with hop limit 255.
    std::vector<uint8_t> reply = ipv6_frame(src_mac, kIp, src_ip, kNextHeaderIcmp6, 255, na);
    nwp_lan_inject(reply.data(), reply.size());
}

void LanPeer::on_frame(const uint8_t* frame, size_t size) {
    if(size < 14 + 40 || uint16_t(frame[12] << 8 | frame[13]) != kEtherTypeIpv6) return;
    const uint8_t next_header = frame[14 + 6];
    if(next_header == kNextHeaderIcmp6) {
        answer_solicitation(frame, size);
        return;
    }
    static const uint8_t kMdnsGroup[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};
    if(next_header != kNextHeaderUdp) return;
    if(memcmp(frame + 14 + 24, kIp, 16) != 0 && memcmp(frame + 14 + 24, kMdnsGroup, 16) != 0) return;
    const uint8_t* udp = frame + 14 + 40;
    if(size < 14 + 40 + 8) return;
    size_t length = size_t(udp[4] << 8 | udp[5]);
    // The UDP length bounds the payload, so padding at the end of the frame does not get into it.
    if(length < 8 || 14 + 40 + length > size) return;
    UdpDatagram datagram;
    memcpy(datagram.src_ip, frame + 14 + 8, 16);
    memcpy(datagram.dst_ip, frame + 14 + 24, 16);
    datagram.src_port = uint16_t(udp[0] << 8 | udp[1]);
    datagram.dst_port = uint16_t(udp[2] << 8 | udp[3]);
    datagram.payload.assign(udp + 8, udp + length);
    std::lock_guard<std::mutex> guard(mutex_);
    datagrams_.push_back(std::move(datagram));
}

bool LanPeer::receive(uint16_t port, UdpDatagram* datagram, uint32_t timeout_ms) {
    // The queue is searched before the time is checked, so a timeout of 0 still takes a waiting
    // datagram. The lock is released before each delay to let the observer add more.
    uint32_t start = hk_tick_count();
    for(;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for(auto it = datagrams_.begin(); it != datagrams_.end(); ++it) {
                if(it->dst_port == port) {
                    *datagram = std::move(*it);
                    datagrams_.erase(it);
                    return true;
                }
            }
        }
        if(hk_tick_count() - start >= timeout_ms) return false;
        hk_task_delay(1);
    }
}

size_t LanPeer::pending() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return datagrams_.size();
}
