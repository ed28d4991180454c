// Where a message came from or goes to: an IPv6 address (with its interface's zone for
// link-local addresses) and a UDP port.
#pragma once

#include <stdint.h>
#include <string.h>

namespace chip {
namespace Transport {

struct PeerAddress {
    uint8_t ip[16] = {};
    uint8_t zone = 0;
    uint16_t port = 0;

    bool operator==(const PeerAddress& other) const {
        return memcmp(ip, other.ip, sizeof(ip)) == 0 && zone == other.zone && port == other.port;
    }
    bool operator!=(const PeerAddress& other) const { return !(*this == other); }
};

}  // namespace Transport
}  // namespace chip
