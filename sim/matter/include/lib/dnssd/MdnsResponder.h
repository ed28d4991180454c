// The node's DNS-SD responder over multicast DNS on the IP stack's IPv6 interfaces (UDP 5353,
// group ff02::fb). It answers for, and announces when they change:
// - the commissionable service "_matterc._udp" while the commissioning window is open: an
//   instance of 16 random hexadecimal digits, subtypes for the long and short discriminator and
//   the commissioning mode, TXT with D, CM, VP, SII, SAI, T;
// - one operational service "_matter._tcp" per fabric: the instance "<compressed fabric
//   id>-<node id>" in hexadecimal, with the subtype "_I<compressed fabric id>";
// each with its SRV (the operational port on this node's host name) and the host's AAAA
// records (every valid IPv6 address of the interfaces).
// Queries are answered by multicast, or unicast to the asker when it asks so or does not speak
// from port 5353.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "credentials/FabricTable.h"
#include "inet/UDPEndPoint.h"
#include "lib/core/CHIPError.h"

namespace chip {

class CommissioningWindowManager;

namespace Dnssd {

class MdnsResponder {
public:
    static constexpr uint16_t kPort = 5353;
    static constexpr size_t kMaxMessage = 1200;

    CHIP_ERROR Init(Inet::UDPEndPointManager& endPoints, FabricTable& fabrics, CommissioningWindowManager& window,
                    uint16_t operationalPort, const uint8_t (&mac)[6]);
    void Shutdown();
    bool IsInitialized() const { return mEndPoint != nullptr; }
    // Sends every current record unasked (after a change of the window, the fabrics or the addresses).
    void Announce();
    // The way in of a query (internal; also the fuzz target's entry).
    void OnQuery(const Transport::PeerAddress& from, const uint8_t* data, size_t length);

    struct Records;

private:
    static void OnUdpMessage(Inet::UDPEndPoint* endPoint, const Transport::PeerAddress& from, const uint8_t* data,
                             size_t length, void* context);
    Inet::UDPEndPoint* mEndPoint = nullptr;
    FabricTable* mFabrics = nullptr;
    CommissioningWindowManager* mWindow = nullptr;
    uint16_t mPort = 0;
    char mHostName[13] = {};
    char mCommissionableInstance[17] = {};
    Records* mRecords = nullptr;
    uint8_t mMessage[kMaxMessage];
};

}  // namespace Dnssd
}  // namespace chip
