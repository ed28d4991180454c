// UDP endpoints on lwIP's raw API. lwIP calls the receive function on its own thread; the
// datagram is copied out of its buffer chain at once and handed to the stack's thread, so the
// stack never runs on lwIP's thread and lwIP's buffers go back to their pool immediately.
#include <string.h>

#include "inet/UDPEndPoint.h"
#include "lib/support/CHIPMem.h"
#include "lib/support/logging/CHIPLogging.h"
#include "lwip/ip6_addr.h"
#include "lwip/mld6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "platform/PlatformManager.h"

namespace chip {
namespace Inet {

namespace {

// A datagram on its way from lwIP's thread to the stack's.
struct ReceivedDatagram {
    // The slot may be freed and taken again while the datagram waits, so the pointer alone does
    // not identify the receiver; generation tells the uses of a slot apart.
    UDPEndPoint* endPoint;
    uint32_t generation;
    Transport::PeerAddress from;
    size_t length;
    // Start of a payload of variable size: the allocation reaches past the struct to hold the
    // rest.
    uint8_t data[1];
};

// Leaves out the port, which lwIP takes as a separate argument. The address words are copied
// unchanged because both sides keep them in network byte order.
void ToLwip(const Transport::PeerAddress& address, ip_addr_t* out) {
    memset(out, 0, sizeof(*out));
    IP_SET_TYPE(out, IPADDR_TYPE_V6);
    ip6_addr_t* ip6 = ip_2_ip6(out);
    memcpy(ip6->addr, address.ip, sizeof(address.ip));
    ip6_addr_set_zone(ip6, address.zone);
}

void FromLwip(const ip_addr_t* address, uint16_t port, Transport::PeerAddress* out) {
    const ip6_addr_t* ip6 = ip_2_ip6(address);
    memcpy(out->ip, ip6->addr, sizeof(out->ip));
    out->zone = ip6_addr_zone(ip6);
    out->port = port;
}

void DeliverOnStackThread(intptr_t arg) {
    ReceivedDatagram* datagram = reinterpret_cast<ReceivedDatagram*>(arg);
    // Drops a datagram that outlived its endpoint. If it was queued at generation 4 and the slot
    // has since been freed and reused, Generation() is 5 and the new owner never sees it.
    if(datagram->endPoint->InUse() && datagram->endPoint->Generation() == datagram->generation) {
        datagram->endPoint->Deliver(datagram->from, datagram->data, datagram->length);
    }
    Platform::MemoryFree(datagram);
}

// lwIP's thread.
void OnLwipReceive(void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* address, u16_t port) {
    (void) pcb;
    UDPEndPoint* endPoint = static_cast<UDPEndPoint*>(arg);
    if(p == nullptr) {
        return;
    }
    const size_t length = p->tot_len;
    ReceivedDatagram* datagram =
        static_cast<ReceivedDatagram*>(Platform::MemoryAlloc(offsetof(ReceivedDatagram, data) + (length > 0 ? length : 1)));
    if(datagram == nullptr) {
        pbuf_free(p);
        return;
    }
    datagram->endPoint = endPoint;
    datagram->generation = endPoint->Generation();
    FromLwip(address, port, &datagram->from);
    // Gathers the payload from however many pbufs the chain has into one block.
    datagram->length = pbuf_copy_partial(p, datagram->data, static_cast<u16_t>(length), 0);
    pbuf_free(p);
    if(DeviceLayer::PlatformMgr().ScheduleWork(DeliverOnStackThread, reinterpret_cast<intptr_t>(datagram)) !=
       CHIP_NO_ERROR) {
        // DeliverOnStackThread will not run for work that was not queued, so the copy is released
        // here.
        Platform::MemoryFree(datagram);
    }
}

// Holds lwIP's core lock for a scope, so early returns release it too. The raw API is not
// thread-safe and needs this lock when called from outside lwIP's thread.
class CoreLock {
public:
    CoreLock() { LOCK_TCPIP_CORE(); }
    ~CoreLock() { UNLOCK_TCPIP_CORE(); }
};

}  // namespace

// Takes the first free slot. Raising the generation cuts off datagrams still queued for the slot's
// previous user.
CHIP_ERROR UDPEndPointManager::NewEndPoint(UDPEndPoint** endPoint) {
    for(UDPEndPoint& candidate : mEndPoints) {
        if(!candidate.mInUse) {
            candidate.mInUse = true;
            candidate.mGeneration++;
            *endPoint = &candidate;
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_ENDPOINT_POOL_FULL;
}

// With port 0 lwIP picks a free port, which GetBoundPort then reports. After a failure mPcb is
// null again, so Bind can be retried.
CHIP_ERROR UDPEndPoint::Bind(uint16_t port) {
    if(mPcb != nullptr) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    CoreLock lock;
    mPcb = udp_new_ip_type(IPADDR_TYPE_V6);
    if(mPcb == nullptr) {
        return CHIP_ERROR_ENDPOINT_POOL_FULL;
    }
    const err_t err = udp_bind(mPcb, IP6_ADDR_ANY, port);
    if(err != ERR_OK) {
        udp_remove(mPcb);
        mPcb = nullptr;
        // lwIP's error codes are negative: ERR_USE, −8, is passed on as 8.
        return CHIP_ERROR_LWIP(static_cast<uint8_t>(-err));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR UDPEndPoint::Listen(OnMessageReceived onReceived, void* context) {
    if(mPcb == nullptr) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    // Set before udp_recv, so the handler is in place when the first datagram arrives.
    mOnReceived = onReceived;
    mContext = context;
    CoreLock lock;
    udp_recv(mPcb, OnLwipReceive, this);
    return CHIP_NO_ERROR;
}

CHIP_ERROR UDPEndPoint::SendTo(const Transport::PeerAddress& to, const uint8_t* data, size_t length) {
    if(mPcb == nullptr) {
        return CHIP_ERROR_INCORRECT_STATE;
    }
    // lwIP counts lengths in 16 bits; a larger value would be cut short by the cast below.
    if(length > 0xFFFF) {
        return CHIP_ERROR_MESSAGE_TOO_LONG;
    }
    ip_addr_t address;
    ToLwip(to, &address);
    CoreLock lock;
    // PBUF_TRANSPORT leaves room in front for the headers, and PBUF_RAM gives one contiguous
    // block, so a single memcpy fills it.
    pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(length), PBUF_RAM);
    if(p == nullptr) {
        return CHIP_ERROR_NO_MEMORY;
    }
    memcpy(p->payload, data, length);
    const err_t err = udp_sendto(mPcb, p, &address, to.port);
    // udp_sendto does not take over the buffer, so it is freed here whether or not sending worked.
    pbuf_free(p);
    return err == ERR_OK ? CHIP_NO_ERROR : CHIP_ERROR_LWIP(static_cast<uint8_t>(-err));
}

namespace {

// Works on each interface that is up and carries on after a failure; the last error is the one
// returned. Membership belongs to the interfaces, so no bound endpoint is needed.
CHIP_ERROR ForEachInterfaceMulticast(const uint8_t (&group)[16], bool join) {
    ip6_addr_t address;
    memset(&address, 0, sizeof(address));
    memcpy(address.addr, group, sizeof(group));
    LOCK_TCPIP_CORE();
    err_t result = ERR_OK;
    netif* interface;
    NETIF_FOREACH(interface) {
        if(!netif_is_up(interface)) continue;
        const err_t err = join ? mld6_joingroup_netif(interface, &address) : mld6_leavegroup_netif(interface, &address);
        if(err != ERR_OK) result = err;
    }
    UNLOCK_TCPIP_CORE();
    return result == ERR_OK ? CHIP_NO_ERROR : CHIP_ERROR_LWIP(static_cast<uint8_t>(-result));
}

}  // namespace

CHIP_ERROR UDPEndPoint::JoinMulticastGroup(const uint8_t (&group)[16]) {
    return ForEachInterfaceMulticast(group, true);
}

CHIP_ERROR UDPEndPoint::LeaveMulticastGroup(const uint8_t (&group)[16]) {
    return ForEachInterfaceMulticast(group, false);
}

uint16_t UDPEndPoint::GetBoundPort() const {
    return mPcb != nullptr ? mPcb->local_port : 0;
}

void UDPEndPoint::Deliver(const Transport::PeerAddress& from, const uint8_t* data, size_t length) {
    if(mOnReceived != nullptr) {
        mOnReceived(this, from, data, length, mContext);
    }
}

// Once udp_remove has run under the lock, lwIP no longer calls OnLwipReceive for this endpoint.
// Datagrams already queued are stopped by the InUse check in DeliverOnStackThread.
void UDPEndPoint::Free() {
    if(mPcb != nullptr) {
        CoreLock lock;
        udp_remove(mPcb);
        mPcb = nullptr;
    }
    mOnReceived = nullptr;
    mContext = nullptr;
    mInUse = false;
}

}  // namespace Inet
}  // namespace chip
