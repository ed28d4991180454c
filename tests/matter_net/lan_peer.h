// A peer on the simulated LAN that speaks UDP over IPv6 to the station with frames it builds
// and parses itself: Ethernet II, IPv6 and UDP with its checksum, and the neighbour
// advertisement the station's stack asks for before it sends to the peer. It takes the
// datagrams the station sends to it and to the mDNS group.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

struct UdpDatagram {
    uint8_t src_ip[16];
    uint8_t dst_ip[16];
    uint16_t src_port = 0;
    uint16_t dst_port = 0;
    std::vector<uint8_t> payload;
};

class LanPeer {
public:
    static const uint8_t kMac[6];
    // fe80::ff:fe00:99, from kMac.
    static const uint8_t kIp[16];

    LanPeer();
    ~LanPeer();

    void send_udp(const uint8_t (&dst_ip)[16], const uint8_t (&dst_mac)[6], uint16_t src_port, uint16_t dst_port,
                  const std::vector<uint8_t>& payload);
    // The next datagram from the station to `port` within `timeout_ms` of simulated time.
    bool receive(uint16_t port, UdpDatagram* datagram, uint32_t timeout_ms);
    // Datagrams received so far and not taken.
    size_t pending() const;

private:
    void on_frame(const uint8_t* frame, size_t size);
    void answer_solicitation(const uint8_t* frame, size_t size);

    mutable std::mutex mutex_;
    std::deque<UdpDatagram> datagrams_;
};

// The link-local address that the station's stack forms from its MAC.
void link_local_from_mac(const uint8_t (&mac)[6], uint8_t (&ip)[16]);
