// What the Matter stack tells the service on its thread: commissioning progress, switch
// changes, fabric removal, and Identify on the status light.
#include "app/ConcreteAttributePath.h"
#include "app/util/generic-callbacks.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "applications/services/matter/matter_i.h"
#include "platform/PlatformManager.h"
#include "vesk/core/vesk_log.h"

// Turns Matter stack callbacks into frames for the host and presets for the status light. Device
// events carry the service object as their argument, while the fabric, attribute and Identify
// callbacks reach it through matter_global_srv. Each report goes out through the senders in the
// frame code, which read the fabric count afresh.
#define TAG MATTER_SRV_TAG

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformMgr;
namespace DeviceEventType = chip::DeviceLayer::DeviceEventType;

// Identify's colour on the status light: orange.
static const Color matter_identify_color = {0, 170, 255, 255};

// Only queues an event; the restart itself happens when the event loop handles it.
void matter_restart_dnssd() {
    ChipDeviceEvent event;
    event.Type = DeviceEventType::kDnssdRestartNeeded;
    PlatformMgr().PostEventOrDie(&event);
}

void matter_device_event(const ChipDeviceEvent* event, intptr_t arg) {
    MatterSrv* instance = reinterpret_cast<MatterSrv*>(arg);
    switch(event->Type) {
    case DeviceEventType::kSecureSessionEstablished:
        // Only a PASE session, set up with the pairing code, marks the start of commissioning.
        // Controllers that are already commissioned open CASE sessions in normal use, which would
        // otherwise be reported as Started.
        if(event->SessionEstablished.sessionType != chip::DeviceLayer::SecureSessionType::kPASE) {
            return;
        }
        VESK_LOG_D(TAG, "PASE established");
        matter_send_commission_status(instance, MatterCommissioningStatusStarted);
        break;
    case DeviceEventType::kFailSafeTimerExpired:
        VESK_LOG_D(TAG, "Fail-safe expired");
        matter_send_commission_status(instance, MatterCommissioningStatusFailed);
        break;
    case DeviceEventType::kCommissioningComplete:
        VESK_LOG_D(TAG, "Commissioning complete");
        matter_restart_dnssd();
        matter_send_commission_status(instance, MatterCommissioningStatusComplete);
        matter_send_fabric_count_update(instance);
        break;
    default:
        break;
    }
}

void ZrbFabricTableDelegate::OnFabricRemoved(const chip::FabricTable& table, chip::FabricIndex fabricIndex) {
    (void)table;
    (void)fabricIndex;
    matter_restart_dnssd();
    matter_send_fabric_count_update(matter_global_srv);
}

void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath, uint8_t type, uint16_t size,
                                       uint8_t* value) {
    (void)type;
    (void)size;
    MatterSrv* instance = matter_global_srv;
    // Attributes can change before the channel is open; such a change is not reported here, and
    // init_internal sends the current state once the server runs.
    if(instance == nullptr || instance->m_intercom_ch == nullptr) {
        return;
    }
    if(attributePath.mClusterId == chip::app::Clusters::OnOff::Id &&
       attributePath.mAttributeId == chip::app::Clusters::OnOff::Attributes::OnOff::Id) {
        // OnOff is a one-byte boolean, so the first byte is the whole value. A change caused by
        // the host's own SwitchState frame comes back to it this way too.
        matter_send_state_update(instance, value[0] != 0);
    }
}

void matter_start_blinking(Identify* identify) {
    (void)identify;
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink, matter_identify_color);
}

void matter_stop_blinking(Identify* identify) {
    (void)identify;
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff, matter_identify_color);
}
