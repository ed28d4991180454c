// The Matter channel: frames from the host (on the host link's receive thread) handed to the
// Matter thread or applied under the stack lock, and the frames the service sends.
#include <string.h>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app/clusters/on-off-server/on-off-server.h"
#include "app/server/OnboardingCodesUtil.h"
#include "applications/services/matter/matter_i.h"
#include "platform/PlatformManager.h"
#include "matter_glue/platform/zrb/ZrbProviders.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

// Translates between the fixed-size frames of the host channel and Matter calls.
// matter_handle_frame runs on the receive thread, checks the size and dispatches on the type:
// switch and start-up settings are queued for the Matter thread, Initialization fills the
// providers and wakes the waiting start-up, and Commission builds its reply under the stack lock.
// In the other direction, each sender composes a zeroed frame and passes it to matter_send_frame.
// Handlers that need the server test whether it is initialized, since start-up may have failed
// while the channel stays open.
#define TAG MATTER_SRV_TAG

using chip::DeviceLayer::PlatformMgr;
using namespace chip::app::Clusters;

// How long the window opened by a Commission frame stays open.
#define MATTER_COMMISSIONING_WINDOW_S 900

void matter_send_frame(MatterSrv* instance, const MatterIntercomFrame* frame) {
    size_t sent = intercom_tx(instance->m_intercom_ch, frame, sizeof(MatterIntercomFrame), VeskWaitForever);
    // Frames have one fixed size, so a shorter count means a broken channel and trips the check.
    vesk_check(sent == sizeof(MatterIntercomFrame));
}

void matter_send_state_update(MatterSrv* instance, bool state) {
    MatterIntercomFrame frame;
    // Clears the unused payload as well, since the whole frame is sent whatever its type.
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeSwitchState;
    // Mapped by hand because the wire values are 1 for off and 2 for on; 0 means unknown.
    frame.switch_state.state = state ? MatterSwitchStateOn : MatterSwitchStateOff;
    matter_send_frame(instance, &frame);
}

void matter_send_current_state(MatterSrv* instance) {
    bool state = false;
    // If the attribute cannot be read, nothing is sent rather than a guessed state.
    if(OnOffServer::Instance().getOnOffValue(onOffEndpointId, &state) == chip::Protocols::InteractionModel::Status::Success) {
        matter_send_state_update(instance, state);
    }
}

void matter_send_fabric_count_update(MatterSrv* instance) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeFabricCountUpdate;
    frame.fabric_count_update.fabric_count = chip::Server::GetInstance().GetFabricTable().FabricCount();
    matter_send_frame(instance, &frame);
}

void matter_send_commission_status(MatterSrv* instance, MatterCommissioningStatus status) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeCommissionStatus;
    frame.commission_status.status = status;
    matter_send_frame(instance, &frame);
}

void matter_send_backend_ready(MatterSrv* instance) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypeBackendReady;
    matter_send_frame(instance, &frame);
}

// Walks the code, inserting a hyphen after each group until the next group would reach the end.
// With 11 digits, hyphens go in at 4 and 8, the length grows to 13, and the next stop, 13, ends
// the loop. With 21 digits, five hyphens give 26 characters, which with the terminator fill
// exactly the 27 bytes required.
void matter_hyphenate_manual_code(char* buffer, size_t buf_size) {
    vesk_check(buffer != NULL && buf_size >= MATTER_MANUAL_CODE_SIZE);
    size_t length = strnlen(buffer, buf_size);
    if(length == 0) {
        return;
    }
    // Also catches a buffer without a terminator: strnlen then returns buf_size, at least 27,
    // which is neither length.
    vesk_check(length == 11 || length == 21);
    size_t position = 0;
    bool four = true;
    while(true) {
        position += four ? 4 : 3;
        if(position >= length) {
            return;
        }
        // Shift the rest, its terminator included, one place to the right.
        memmove(buffer + position + 1, buffer + position, length - position + 1);
        buffer[position] = '-';
        // Steps past the new hyphen so that the next group counts digits only; length grows with
        // it to keep the end test right.
        position++;
        length++;
        four = !four;
    }
}

static void matter_set_switch_work(intptr_t arg) {
    chip::CommandId command = arg ? OnOff::Commands::On::Id : OnOff::Commands::Off::Id;
    OnOffServer::Instance().setOnOffValue(onOffEndpointId, command, false);
}

static void matter_set_startup_mode_work(intptr_t arg) {
    uint8_t mode = (uint8_t)arg;
    // Off, On and Toggle have the same values, 0 to 2, in the protocol and in the Matter
    // enumeration, so the cast is direct. Values from 3 up take the null branch.
    if(mode <= MatterSwitchStartupModeToggle) {
        OnOff::Attributes::StartUpOnOff::Set(onOffEndpointId, (OnOff::StartUpOnOffEnum)mode);
    } else {
        // Null: the switch comes up in its previous state.
        OnOff::Attributes::StartUpOnOff::SetNull(onOffEndpointId);
    }
}

static void matter_open_window_work(intptr_t arg) {
    (void)arg;
    chip::Server& server = chip::Server::GetInstance();
    // Runs later on the Matter thread and so tests for itself; the Commission handler queues it
    // before making its own test.
    if(!server.IsInitialized()) {
        return;
    }
    CHIP_ERROR err = server.GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        chip::System::Clock::Seconds32(MATTER_COMMISSIONING_WINDOW_S), chip::CommissioningWindowAdvertisement::kAllSupported);
    if(!err.IsSuccess()) {
        VESK_LOG_E(TAG, "Opening the commissioning window failed: 0x%lx", (unsigned long)err.AsInteger());
    }
}

// Runs on the receive thread while init_internal holds the stack lock and waits, so it works
// without that lock. A frame that arrives after the timeout still fills the providers, but
// start-up no longer waits for it.
static void matter_handle_initialization(MatterSrv* instance, const MatterIntercomFrame* frame) {
    const MatterIntercomInitializationFrame* init = &frame->initialization;
    uint16_t cd_length = init->cd.length;
    // Tested before the taken flag is set, so an oversized frame does not use up the one
    // Initialization of this boot. A length of exactly 512 is accepted.
    if(cd_length > MATTER_CD_DATA_SIZE) {
        VESK_LOG_W(TAG, "Dropping an Initialization frame with a declaration of %u bytes (at most %u)", (unsigned)cd_length,
                   (unsigned)MATTER_CD_DATA_SIZE);
        return;
    }
    if(instance->m_initialization_taken) {
        VESK_LOG_W(TAG, "Dropping a repeated Initialization frame: the declaration is set once per boot");
        return;
    }
    instance->m_initialization_taken = true;
    chip::Credentials::ZRB::GetDeviceAttestationCredentialsProvider()->SetCertificationDeclaration(init->cd.data, cd_length);
    // The text field need not be terminated: a copy with its terminator.
    char text[MATTER_HW_VERSION_STR_SIZE + 1];
    memcpy(text, init->hardware_version_str, MATTER_HW_VERSION_STR_SIZE);
    text[MATTER_HW_VERSION_STR_SIZE] = '\0';
    chip::DeviceLayer::ZRB::GetDeviceInstanceInfoProvider()->SetHardwareVersion(init->hardware_version_num, text);
    // Must come last: start_server may run as soon as this is released, and both providers have to
    // be filled by then.
    vesk_semaphore_release(instance->m_initialization_received);
}

static void matter_handle_commission(MatterSrv* instance) {
    // The window opens on the Matter thread, before or after the reply below; the codes do not
    // depend on it being open.
    PlatformMgr().ScheduleWork(matter_open_window_work, 0);
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypePairingCodes;
    PlatformMgr().LockChipStack();
    if(!chip::Server::GetInstance().IsInitialized()) {
        // This early exit must give the lock back, or the Matter thread could not go on.
        PlatformMgr().UnlockChipStack();
        VESK_LOG_W(TAG, "Dropping a Commission frame: the Matter server is not running");
        return;
    }
    chip::RendezvousInformationFlags flags(chip::RendezvousInformationFlag::kOnNetwork);
    chip::MutableCharSpan qr(frame.pairing_codes.qr_code, MATTER_QR_CODE_SIZE);
    chip::MutableCharSpan manual(frame.pairing_codes.manual_code, MATTER_MANUAL_CODE_SIZE);
    bool qr_ok = GetQRCode(qr, flags).IsSuccess();
    bool manual_ok = GetManualPairingCode(manual, flags).IsSuccess();
    // The reply is sent even on failure, with success 0, so the host gets an answer either way.
    frame.pairing_codes.success = (qr_ok && manual_ok) ? 1 : 0;
    // A code left empty by the zero fill passes through unchanged.
    matter_hyphenate_manual_code(frame.pairing_codes.manual_code, MATTER_MANUAL_CODE_SIZE);
    matter_send_frame(instance, &frame);
    PlatformMgr().UnlockChipStack();
}

static void matter_handle_reset(void) {
    if(!chip::Server::GetInstance().IsInitialized()) {
        VESK_LOG_W(TAG, "Dropping a Reset frame: the Matter server is not running");
        return;
    }
    // Only schedules the reset, so the receive thread does not wait for it.
    chip::Server::GetInstance().ScheduleFactoryReset();
}

// Names only the types that the service itself sends, because the types from the host have their
// own cases in matter_handle_frame and never get here.
static const char* matter_frame_type_name(uint8_t type) {
    switch(type) {
    case MatterIntercomFrameTypeBackendReady:
        return "BackendReady";
    case MatterIntercomFrameTypePairingCodes:
        return "PairingCodes";
    case MatterIntercomFrameTypeCommissionStatus:
        return "CommissionStatus";
    case MatterIntercomFrameTypeFabricCountUpdate:
        return "FabricCountUpdate";
    default:
        return "unknown";
    }
}

// Input outside the protocol is dropped with a warning that says what came, so that a faulty
// host cannot stop the system.
void matter_handle_frame(const void* data, size_t data_size, void* context) {
    MatterSrv* instance = (MatterSrv*)context;
    vesk_check(instance != NULL);
    // Must precede the cast: once the size matches, every field of every payload lies inside the
    // data. The struct is packed, so the data needs no particular alignment.
    if(data_size != sizeof(MatterIntercomFrame)) {
        VESK_LOG_W(TAG, "Dropping a frame of %u bytes (a frame has %u)", (unsigned)data_size,
                   (unsigned)sizeof(MatterIntercomFrame));
        return;
    }
    const MatterIntercomFrame* frame = (const MatterIntercomFrame*)data;
    switch(frame->type) {
    case MatterIntercomFrameTypeInitialization:
        VESK_LOG_D(TAG, "Initialization frame");
        matter_handle_initialization(instance, frame);
        break;
    case MatterIntercomFrameTypeSwitchState:
        VESK_LOG_D(TAG, "SwitchState frame");
        // The value travels in the work item's integer, so the queued work does not refer to the
        // frame after this call returns. Anything but On, Unknown included, becomes Off.
        PlatformMgr().ScheduleWork(matter_set_switch_work, frame->switch_state.state == MatterSwitchStateOn ? 1 : 0);
        break;
    case MatterIntercomFrameTypeSwitchStartupMode:
        VESK_LOG_D(TAG, "SwitchStartupMode frame");
        PlatformMgr().ScheduleWork(matter_set_startup_mode_work, frame->startup_mode.mode);
        break;
    case MatterIntercomFrameTypeReset:
        VESK_LOG_D(TAG, "Reset frame");
        matter_handle_reset();
        break;
    case MatterIntercomFrameTypeCommission:
        VESK_LOG_D(TAG, "Commission frame");
        matter_handle_commission(instance);
        break;
    default:
        VESK_LOG_W(TAG, "Dropping a frame of type %u (%s), which the host does not send", (unsigned)frame->type,
                   matter_frame_type_name(frame->type));
        break;
    }
}
