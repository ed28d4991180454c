/*
 * Brings up the Matter stack on this device and keeps its hour count. InitChipStack prepares the
 * lock, the key-value store, the clock and the random function before the runtime and generic
 * parts start, then arms a timer whose callback re-arms itself. Platform events are passed on to
 * the connectivity manager. The random mutex is shared by start-up, which creates it, and
 * EccRandom, which holds it while drawing bytes.
 */
#include "matter_glue/platform/zrb/PlatformManagerImpl.h"

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"
#include "matter_glue/platform/zrb/GenericPlatformManagerImpl_Vesk.ipp"
#include "matter_glue/platform/zrb/KeyValueStoreManagerImpl.h"
#include "matter_glue/platform/zrb/SystemTimeSupport.h"
#include "matter_glue/platform/zrb/ZrbSingleton.h"
#include "platform/ConfigurationManager.h"
#include "platform/ConnectivityManager.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "tinycrypt/ecc.h"
#include "vesk/core/vesk_check.h"

namespace chip {
namespace DeviceLayer {

template class Internal::GenericPlatformManagerImpl_Vesk<PlatformManagerImpl>;

PlatformManagerImpl& PlatformMgrImpl() {
    ZRB_SINGLETON_INSTANCE(PlatformManagerImpl);
}

PlatformManager& PlatformMgr() {
    return PlatformMgrImpl();
}

namespace {

void BoardEntropy(uint8_t* out, size_t length, void* context) {
    (void)context;
    vesk_hal_random_fill_buf(out, static_cast<uint32_t>(length));
}

}  // namespace

CHIP_ERROR InitEntropy() {
    return Crypto::InstallEntropySource(BoardEntropy, nullptr);
}

// Follows the tinycrypt convention: 1 for success, 0 for failure. The result is kept in err so
// that the mutex is released on both paths.
int PlatformManagerImpl::EccRandom(uint8_t* dest, unsigned int size) {
    VeskMutex* mutex = PlatformMgrImpl().rngMutexHandle;
    vesk_check(vesk_mutex_acquire(mutex, VeskWaitForever) == VeskStatusOk);
    CHIP_ERROR err = Crypto::DRBG_get_bytes(dest, size);
    vesk_check(vesk_mutex_release(mutex) == VeskStatusOk);
    return err.IsSuccess() ? 1 : 0;
}

CHIP_ERROR PlatformManagerImpl::InitChipStack() {
    // The key-value store's clean-up task takes the stack lock, so the lock exists before the
    // store starts that task.
    CreateStackLock();
    ReturnErrorOnFailure(PersistedStorage::KeyValueStoreMgrImpl().Init());
    ReturnErrorOnFailure(System::Clock::InitClock_RealTime());
    // The mutex must exist before uECC_set_rng, since EccRandom takes it without a null check.
    // Shutdown keeps it, so a later start reuses it.
    if(rngMutexHandle == nullptr) {
        rngMutexHandle = vesk_mutex_alloc(VeskMutexTypeNormal);
    }
    uECC_set_rng(EccRandom);
    ReturnErrorOnFailure(InitChipStackVesk());
    ReturnErrorOnFailure(InitChipStackGeneric());
    LockChipStack();
    // The error is checked only after unlocking; returning straight from here would leave the
    // stack locked.
    CHIP_ERROR err = SystemLayer().StartTimer(System::Clock::Seconds32(kOperationalHoursPeriodSeconds),
                                              UpdateOperationalHours, nullptr);
    UnlockChipStack();
    ReturnErrorOnFailure(err);
    SetInitialized(true);
    return CHIP_NO_ERROR;
}

// Only full periods count: a run of 2 h 59 min adds 2 hours, and the rest is lost at a restart.
void PlatformManagerImpl::UpdateOperationalHours(System::Layer* layer, void* appState) {
    (void)appState;
    uint32_t hours = 0;
    if(ConfigurationMgr().GetTotalOperationalHours(hours).IsSuccess()) {
        ConfigurationMgr().StoreTotalOperationalHours(hours + 1);
    } else {
        ChipLogError(DeviceLayer, "Failed to get total operational hours of the Node");
    }
    // The timer fires once per start, so it is armed again even when the hours could not be read.
    layer->StartTimer(System::Clock::Seconds32(kOperationalHoursPeriodSeconds), UpdateOperationalHours, nullptr);
}

void PlatformManagerImpl::DispatchToPlatform(const ChipDeviceEvent* event) {
    ConnectivityMgr().OnPlatformEvent(event);
}

void PlatformManagerImpl::Shutdown() {
    ShutdownGeneric();
    SetInitialized(false);
}

}  // namespace DeviceLayer
}  // namespace chip

void chipDie(void) {
    vesk_crash("Matter stack: fatal error");
}
