// The Matter service's internals: the service object, its frame senders and handlers, and the
// hooks it gives the Matter stack.
#pragma once

#include "app/clusters/identify-server/identify-server.h"
#include "app/server/Server.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/matter/matter.h"
#include "applications/services/matter/matter_protocol.h"
#include "applications/services/status_lights/status_lights.h"
#include "credentials/FabricTable.h"
#include "platform/CHIPDeviceEvent.h"
#include "vesk/core/vesk_semaphore.h"

#define MATTER_SRV_TAG "MatterSrv"

// The On/Off light's endpoint.
constexpr chip::EndpointId onOffEndpointId = 1;

// Reports the removal of a fabric to the host (and restarts DNS-SD advertising).
class ZrbFabricTableDelegate : public chip::FabricTable::Delegate {
public:
    void OnFabricRemoved(const chip::FabricTable& table, chip::FabricIndex fabricIndex) override;
};

class MatterSrv {
public:
    MatterSrv();

    bool init();
    void init_internal();
    void run();
    void deinit();

    IntercomChannel* m_intercom_ch = nullptr;
    StatusLights* m_status_lights = nullptr;
    VeskSemaphore* m_initialization_received = nullptr;
    chip::CommonCaseDeviceServerInitParams m_server_init_params;
    ZrbFabricTableDelegate m_fabric_delegate;
    Identify m_identify;
    // Set by the first Initialization frame of this boot; a repeated one is refused.
    bool m_initialization_taken = false;

private:
    CHIP_ERROR start_server();
};

extern MatterSrv* matter_global_srv;

void matter_handle_frame(const void* data, size_t data_size, void* context);
void matter_send_frame(MatterSrv* instance, const MatterIntercomFrame* frame);
void matter_send_state_update(MatterSrv* instance, bool state);
void matter_send_current_state(MatterSrv* instance);
void matter_send_fabric_count_update(MatterSrv* instance);
void matter_send_commission_status(MatterSrv* instance, MatterCommissioningStatus status);
void matter_send_backend_ready(MatterSrv* instance);
void matter_restart_dnssd();
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t arg);
void matter_start_blinking(Identify* identify);
void matter_stop_blinking(Identify* identify);
