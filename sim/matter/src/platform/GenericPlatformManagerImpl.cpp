// The platform manager's generic part: event handlers, dispatch and the device layer's start-up.
#include "platform/internal/GenericPlatformManagerImpl.h"

#include "inet/UDPEndPoint.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "platform/ConnectivityManager.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

// For callers that cannot go on without the event: a failed post is logged and ends in chipDie, so
// no error comes back. The casts make the arguments match the %u and %lx formats.
void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
    CHIP_ERROR err = PostEvent(event);
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Failed to post event %u: %lx", static_cast<unsigned>(event->Type),
                     static_cast<unsigned long>(err.AsInteger()));
        chipDie();
    }
}

namespace Internal {

// A registration is the pair of handler and arg, so one function may be added several times with
// different args. The duplicate check comes before the capacity check: adding a known pair again
// succeeds even when the table is full.
CHIP_ERROR GenericPlatformManagerImpl::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    VerifyOrReturnError(handler != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    for(size_t i = 0; i < mHandlerCount; i++) {
        if(mHandlers[i].handler == handler && mHandlers[i].arg == arg) {
            return CHIP_NO_ERROR;
        }
    }
    VerifyOrReturnError(mHandlerCount < kMaxEventHandlers, CHIP_ERROR_NO_MEMORY);
    mHandlers[mHandlerCount++] = Handler{handler, arg};
    return CHIP_NO_ERROR;
}

// Closes the gap by moving the later entries down one, which keeps the call order. With A, B, C,
// removing B moves C from index 2 to 1 and the count drops from 3 to 2. An unknown pair changes
// nothing.
void GenericPlatformManagerImpl::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    for(size_t i = 0; i < mHandlerCount; i++) {
        if(mHandlers[i].handler == handler && mHandlers[i].arg == arg) {
            for(size_t j = i + 1; j < mHandlerCount; j++) {
                mHandlers[j - 1] = mHandlers[j];
            }
            mHandlerCount--;
            return;
        }
    }
}

// Work functions and lambdas run right here and end the dispatch; neither the platform nor the
// registered handlers see those events.
void GenericPlatformManagerImpl::DispatchEvent(const ChipDeviceEvent* event) {
    switch(event->Type) {
    case DeviceEventType::kNoOp:
        return;
    case DeviceEventType::kCallWorkFunct:
        event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg);
        return;
    case DeviceEventType::kChipLambdaEvent:
        event->LambdaEvent();
        return;
    default:
        break;
    }
    DispatchToPlatform(event);
    // A handler may remove itself (or add one) while it runs: walk a copy.
    Handler handlers[kMaxEventHandlers];
    // The count is fixed before the first call, so a handler added during the pass waits for the
    // next event. One removed during the pass is still called from the copy, so its arg must stay
    // usable until the dispatch ends.
    size_t count = mHandlerCount;
    for(size_t i = 0; i < count; i++) {
        handlers[i] = mHandlers[i];
    }
    for(size_t i = 0; i < count; i++) {
        handlers[i].handler(event, handlers[i].arg);
    }
}

CHIP_ERROR GenericPlatformManagerImpl::InitChipStackGeneric() {
    CHIP_ERROR err = InitEntropy();
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Entropy initialization failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    err = SystemLayer().Init();
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "SystemLayer initialization failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    err = ConfigurationMgr().Init();
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Configuration Manager initialization failed: %lx",
                     static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    // The UDP end points are built on the system layer, which is why that layer has to be
    // initialized earlier. A failure at any step returns at once and leaves the earlier steps
    // initialized.
    err = UDPEndPointManager()->Init(SystemLayer());
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "UDP initialization failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    err = ConnectivityMgr().Init();
    if(!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Connectivity Manager initialization failed: %lx",
                     static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    return CHIP_NO_ERROR;
}

// Goes down in the opposite order to the start-up, with the system layer last because the UDP end
// points were initialized with it.
void GenericPlatformManagerImpl::ShutdownGeneric() {
    ConnectivityMgr().Shutdown();
    ChipLogProgress(DeviceLayer, "Inet Layer shutdown");
    UDPEndPointManager()->Shutdown();
    ChipLogProgress(DeviceLayer, "System Layer shutdown");
    SystemLayer().Shutdown();
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
