// The stack's UDP endpoints over the IP stack (lwIP): a pool from which the transport takes its
// endpoints. The platform's start-up initialises the manager.
#pragma once

#include <stddef.h>

#include "lib/core/CHIPError.h"
#include "system/SystemLayer.h"
#include "transport/PeerAddress.h"

struct udp_pcb;

namespace chip {
namespace Inet {

// One UDP endpoint on the IP stack's IPv6 interfaces. Datagrams arrive on the IP stack's thread;
// each is copied into the stack's heap and handed to the stack's thread, where the receive
// callback runs. Sending happens on the stack's thread under the IP stack's core lock.
class UDPEndPoint {
public:
    // `data` lives only for the call.
    using OnMessageReceived = void (*)(UDPEndPoint* endPoint, const Transport::PeerAddress& from, const uint8_t* data,
                                       size_t length, void* context);

    // Binds to `port` on every interface (0: a port the IP stack chooses).
    CHIP_ERROR Bind(uint16_t port);
    CHIP_ERROR Listen(OnMessageReceived onReceived, void* context);
    CHIP_ERROR SendTo(const Transport::PeerAddress& to, const uint8_t* data, size_t length);
    // Joins or leaves an IPv6 multicast group on every interface (mDNS).
    CHIP_ERROR JoinMulticastGroup(const uint8_t (&group)[16]);
    CHIP_ERROR LeaveMulticastGroup(const uint8_t (&group)[16]);
    uint16_t GetBoundPort() const;
    // Closes the endpoint; datagrams already handed over are dropped. The endpoint returns to its pool.
    void Free();

    // The stack's thread's end of a received datagram (internal).
    void Deliver(const Transport::PeerAddress& from, const uint8_t* data, size_t length);
    bool InUse() const { return mInUse; }

private:
    friend class UDPEndPointManager;
    udp_pcb* mPcb = nullptr;
    OnMessageReceived mOnReceived = nullptr;
    void* mContext = nullptr;
    bool mInUse = false;
    // Counts bindings, so that a datagram queued before a Free is not given to a later user.
    uint32_t mGeneration = 0;

public:
    uint32_t Generation() const { return mGeneration; }
};

class UDPEndPointManager {
public:
    static constexpr size_t kMaxEndPoints = 64;

    // An endpoint from the pool; CHIP_ERROR_ENDPOINT_POOL_FULL when none is left.
    CHIP_ERROR NewEndPoint(UDPEndPoint** endPoint);

    CHIP_ERROR Init(System::Layer& systemLayer);
    void Shutdown();
    bool IsInitialized() const { return mSystemLayer != nullptr; }
    System::Layer& SystemLayer() { return *mSystemLayer; }

private:
    System::Layer* mSystemLayer = nullptr;
    UDPEndPoint mEndPoints[kMaxEndPoints];
};

}  // namespace Inet

namespace DeviceLayer {
Inet::UDPEndPointManager* UDPEndPointManager();
}  // namespace DeviceLayer

}  // namespace chip
