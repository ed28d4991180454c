// The Matter service: start-up of the Matter server once the host has given the device its
// certification declaration and hardware version, then the Matter event loop.
#include <new>

#include "applications/services/matter/matter_i.h"
#include "lib/support/CHIPMem.h"
#include "platform/PlatformManager.h"
#include "matter_glue/platform/zrb/ZrbProviders.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

// Builds the single service object, brings up the Matter stack and then gives the thread over to
// the Matter event loop. Control runs from matter_srv through init to run, whose init_internal
// opens the host channel and waits for the receive thread to signal that the Initialization data
// is stored. Only then does start_server run, because the providers it installs must already hold
// that data.
#define TAG MATTER_SRV_TAG

using chip::DeviceLayer::PlatformMgr;

// The host must send Initialization this soon after the channel opened.
#define MATTER_INITIALIZATION_TIMEOUT_MS 5000

MatterSrv* matter_global_srv = nullptr;

MatterSrv::MatterSrv()
    : m_identify(onOffEndpointId, matter_start_blinking, matter_stop_blinking,
                 chip::app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator, nullptr,
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault) {
    m_status_lights = (StatusLights*)vesk_record_open(STATUS_LIGHTS_RECORD_NAME);
    // Starts at 0, so init_internal blocks until matter_handle_initialization releases it. It must
    // exist before the channel opens, as a frame may arrive at once.
    m_initialization_received = vesk_semaphore_alloc(1, 0);
}

bool MatterSrv::init() {
    CHIP_ERROR err = chip::Platform::MemoryInit(nullptr, 0);
    if(err.IsSuccess()) {
        err = PlatformMgr().InitChipStack();
    }
    if(!err.IsSuccess()) {
        VESK_LOG_E(TAG, "Early initialization failed: 0x%lx", (unsigned long)err.AsInteger());
        return false;
    }
    return true;
}

// The providers, the server's resources and the server; then the handlers that report to the
// host.
CHIP_ERROR MatterSrv::start_server() {
    using namespace chip;
    DeviceLayer::SetDeviceInfoProvider(DeviceLayer::ZRB::GetDeviceInfoProvider());
    DeviceLayer::SetDeviceInstanceInfoProvider(DeviceLayer::ZRB::GetDeviceInstanceInfoProvider());
    DeviceLayer::SetCommissionableDataProvider(DeviceLayer::ZRB::GetCommissionableDataProvider());
    Credentials::SetDeviceAttestationCredentialsProvider(Credentials::ZRB::GetDeviceAttestationCredentialsProvider());
    ReturnErrorOnFailure(m_server_init_params.InitializeStaticResourcesBeforeServerInit());
    Server& server = Server::GetInstance();
    ReturnErrorOnFailure(server.Init(m_server_init_params));
    DeviceLayer::ZRB::GetDeviceInfoProvider()->SetStorageDelegate(&server.GetPersistentStorage());
    // matter_device_event casts the integer back to this object, which must therefore outlive the
    // registration.
    ReturnErrorOnFailure(PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this)));
    return server.GetFabricTable().AddFabricDelegate(&m_fabric_delegate);
}

void MatterSrv::init_internal() {
    // Held during the whole wait below, so the Initialization handler on the receive thread must
    // not take this lock, or the wait would run out.
    PlatformMgr().LockChipStack();
    Intercom* intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    m_intercom_ch = intercom_channel_open(intercom, IntercomChannelIdMatter, matter_handle_frame, this);
    // Stands as the result if no frame comes in time, so a timeout and a server error share one
    // exit.
    CHIP_ERROR err = CHIP_ERROR_TIMEOUT;
    if(vesk_semaphore_acquire(m_initialization_received, vesk_ms_to_ticks(MATTER_INITIALIZATION_TIMEOUT_MS)) ==
       VeskStatusOk) {
        err = start_server();
    }
    if(!err.IsSuccess()) {
        PlatformMgr().UnlockChipStack();
        VESK_LOG_E(TAG, "Initialization failed: 0x%lx", (unsigned long)err.AsInteger());
        return;
    }
    matter_send_current_state(this);
    matter_send_fabric_count_update(this);
    // Sent last, so the fabric count, and the switch state if it could be read, are already on
    // their way.
    matter_send_backend_ready(this);
    PlatformMgr().UnlockChipStack();
}

void MatterSrv::run() {
    init_internal();
    PlatformMgr().RunEventLoop();
}

void MatterSrv::deinit() {
    PlatformMgr().Shutdown();
    PlatformMgr().SetInitialized(false);
    vesk_thread_suspend(vesk_thread_get_current_id());
}

int32_t matter_srv(void* arg) {
    (void)arg;
    MatterSrv* instance = new MatterSrv();
    // Set before init because the Identify, attribute and fabric callbacks find the service only
    // through this pointer.
    matter_global_srv = instance;
    if(instance->init()) {
        instance->run();
    }
    instance->deinit();
    return 0;
}
