/*
 * Turns the Wi-Fi service's publications into platform events and keeps the flag that
 * IsWiFiStationConnected returns. Init opens both records and subscribes, and Shutdown undoes this
 * in reverse order; mIsInitialized makes a repeated call of either do nothing. After that,
 * WifiEvent does the work, posting four events for each publication.
 */
#include "matter_glue/platform/zrb/ConnectivityManagerImpl.h"

#include <string.h>

#include "applications/services/network/network.h"
#include "applications/services/wifi/wifi.h"
#include "lib/support/logging/CHIPLogging.h"
#include "matter_glue/platform/zrb/ZrbSingleton.h"
#include "platform/PlatformManager.h"
#include "vesk/core/vesk_record.h"

namespace chip {
namespace DeviceLayer {

ConnectivityManagerImpl& ConnectivityMgrImpl() {
    ZRB_SINGLETON_INSTANCE(ConnectivityManagerImpl);
}

ConnectivityManager& ConnectivityMgr() {
    return ConnectivityMgrImpl();
}

CHIP_ERROR ConnectivityManagerImpl::Init() {
    if(mIsInitialized) {
        return CHIP_NO_ERROR;
    }
    mNetwork = vesk_record_open(NETWORK_RECORD_NAME);
    // Applies to the calling thread, as does its counterpart in Shutdown, so both methods belong
    // on the same thread.
    network_init_current_thread(static_cast<Network*>(mNetwork));
    mWifiPubSub = static_cast<VeskPubSub*>(vesk_record_open(WIFI_RECORD_NAME));
    mPubSubSub = vesk_pubsub_subscribe(mWifiPubSub, WifiEvent, this);
    mIsConnected = false;
    mIsInitialized = true;
    return CHIP_NO_ERROR;
}

void ConnectivityManagerImpl::Shutdown() {
    if(!mIsInitialized) {
        return;
    }
    // The subscription ends before the record that supplies the pubsub is closed, while
    // mWifiPubSub is still usable.
    vesk_pubsub_unsubscribe(mWifiPubSub, mPubSubSub);
    mPubSubSub = nullptr;
    vesk_record_close(WIFI_RECORD_NAME);
    mWifiPubSub = nullptr;
    network_deinit_current_thread(static_cast<Network*>(mNetwork));
    vesk_record_close(NETWORK_RECORD_NAME);
    mNetwork = nullptr;
    mIsInitialized = false;
}

namespace {

void Post(ChipDeviceEvent& event) {
    PlatformMgr().PostEvent(&event);
    // Lets the caller reuse one event object without fields of the previous event showing up in
    // the next.
    memset(&event, 0, sizeof(event));
}

}  // namespace

void ConnectivityManagerImpl::WifiEvent(void* message, void* context) {
    auto* self = static_cast<ConnectivityManagerImpl*>(context);
    uint8_t state = *static_cast<const uint8_t*>(message);
    ChipLogDetail(DeviceLayer, "ConnectivityManagerImpl::WifiEvent(%d)", state);
    // One hold of the stack lock covers the flag and all four posts, so other holders of the lock
    // never see the flag changed with only some events queued.
    PlatformMgr().LockChipStack();
    // The previous state is not compared: going from 0 to 2 leaves the flag false and posts the
    // lost events again.
    self->mIsConnected = state == WifiBackendStateConnected;
    ConnectivityChange change = self->mIsConnected ? kConnectivity_Established : kConnectivity_Lost;
    ChipDeviceEvent event;
    memset(&event, 0, sizeof(event));
    event.Type = DeviceEventType::kWiFiConnectivityChange;
    event.WiFiConnectivityChange.Result = change;
    Post(event);
    event.Type = DeviceEventType::kInternetConnectivityChange;
    event.InternetConnectivityChange.IPv4 = kConnectivity_NoChange;
    // Follows the Wi-Fi state alone; no address is looked up here.
    event.InternetConnectivityChange.IPv6 = change;
    Post(event);
    event.Type = DeviceEventType::kInterfaceIpAddressChanged;
    event.InterfaceIpAddress.Type =
        self->mIsConnected ? InterfaceIpChangeType::kIpV6_Assigned : InterfaceIpChangeType::kIpV6_Lost;
    Post(event);
    event.Type = DeviceEventType::kDnssdRestartNeeded;
    Post(event);
    PlatformMgr().UnlockChipStack();
}

void ConnectivityManagerImpl::OnPlatformEvent(const ChipDeviceEvent* event) {
    ChipLogDetail(DeviceLayer, "Platform event of type %hu", event->Type);
}

}  // namespace DeviceLayer
}  // namespace chip
