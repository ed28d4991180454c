/*
 * Narrows the configuration manager's counters to the widths the diagnostics interface uses, and
 * takes a snapshot of lwIP's interface list. GetNetworkInterfaces copies each interface into a
 * heap entry while it holds the TCP/IP core lock, so the result stays usable after the lock is
 * released. The caller owns that list and hands it back through ReleaseNetworkInterfaces.
 */
#include "matter_glue/platform/zrb/DiagnosticDataProviderImpl.h"

#include <stdio.h>
#include <string.h>

#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "matter_glue/platform/zrb/ZrbSingleton.h"
#include "platform/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {

namespace {

// The General Diagnostics cluster's InterfaceTypeEnum.
constexpr uint8_t kInterfaceTypeWiFi = 1;
constexpr uint8_t kInterfaceTypeEthernet = 2;

// Tells the type from the two-letter lwIP name. On a mismatch type is left untouched, so an entry
// of GetNetworkInterfaces keeps the 0 it was cleared to and is still listed.
CHIP_ERROR InterfaceType(const struct netif* netif, uint8_t& type) {
    if(netif->name[0] == 'W' && netif->name[1] == 'L') {
        type = kInterfaceTypeWiFi;
        return CHIP_NO_ERROR;
    }
    if(netif->name[0] == 'E' && netif->name[1] == 'X') {
        type = kInterfaceTypeEthernet;
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NOT_FOUND;
}

}  // namespace

DiagnosticDataProvider& GetDiagnosticDataProvider() {
    ZRB_SINGLETON_INSTANCE(DiagnosticDataProviderImpl);
}

CHIP_ERROR DiagnosticDataProviderImpl::GetUpTime(uint64_t& value) {
    (void)value;
    return CHIP_ERROR_UNSUPPORTED_PLATFORM_FEATURE;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetRebootCount(uint16_t& value) {
    uint32_t count = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetRebootCount(count));
    // Checked before narrowing: 65535 passes, while 65536 is an error instead of wrapping to 0.
    VerifyOrReturnError(count <= UINT16_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    value = static_cast<uint16_t>(count);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetTotalOperationalHours(uint32_t& value) {
    return ConfigurationMgr().GetTotalOperationalHours(value);
}

CHIP_ERROR DiagnosticDataProviderImpl::GetBootReason(uint8_t& value) {
    uint32_t reason = 0;
    ReturnErrorOnFailure(ConfigurationMgr().GetBootReason(reason));
    VerifyOrReturnError(reason <= UINT8_MAX, CHIP_ERROR_INVALID_INTEGER_VALUE);
    value = static_cast<uint8_t>(reason);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DiagnosticDataProviderImpl::GetNetworkInterfaces(NetworkInterface** list) {
    NetworkInterface* head = nullptr;
    // Points at the link to fill next, at first head itself. This keeps lwIP's order without a
    // special case for the first entry; with no interfaces the caller gets a null list and
    // success.
    NetworkInterface** tail = &head;
    // Held for the whole walk, as the list and its fields belong to the lwIP core. Problems inside
    // the loop are logged rather than returned, so the unlock is reached.
    LOCK_TCPIP_CORE();
    for(struct netif* netif = netif_list; netif != nullptr; netif = netif->next) {
        auto* entry = new NetworkInterface();
        memset(entry, 0, sizeof(*entry));
        snprintf(entry->Name, sizeof(entry->Name), "%c%c%u", netif->name[0], netif->name[1],
                 static_cast<unsigned>(netif->num));
        entry->IsOperational = netif_is_up(netif) && netif_is_link_up(netif);
        if(!InterfaceType(netif, entry->Type).IsSuccess()) {
            ChipLogError(DeviceLayer, "Failed to get interface type");
        }
        // A missing or oversized address leaves the entry's address and length at zero, and the
        // memcpy cannot overrun the array.
        if(netif->hwaddr_len == 0 || netif->hwaddr_len > sizeof(entry->HardwareAddress)) {
            ChipLogError(DeviceLayer, "Failed to get network hardware address");
        } else {
            memcpy(entry->HardwareAddress, netif->hwaddr, netif->hwaddr_len);
            entry->HardwareAddressLength = netif->hwaddr_len;
        }
        // i walks lwIP's address slots, while Ipv6AddressCount counts only the valid ones: valid
        // slots 0 and 2 end up at indexes 0 and 1. At most 8 are kept.
        for(uint8_t i = 0; i < LWIP_IPV6_NUM_ADDRESSES && entry->Ipv6AddressCount < 8; i++) {
            if(ip6_addr_isvalid(netif_ip6_addr_state(netif, i))) {
                memcpy(entry->Ipv6Addresses[entry->Ipv6AddressCount++], netif_ip6_addr(netif, i)->addr, 16);
            }
        }
        *tail = entry;
        tail = &entry->Next;
    }
    UNLOCK_TCPIP_CORE();
    *list = head;
    return CHIP_NO_ERROR;
}

void DiagnosticDataProviderImpl::ReleaseNetworkInterfaces(NetworkInterface* list) {
    while(list != nullptr) {
        // Read before the delete, since the link lives in the entry being freed.
        NetworkInterface* next = list->Next;
        delete list;
        list = next;
    }
}

}  // namespace DeviceLayer
}  // namespace chip
