/*
 * Extends the kernel's 32-bit tick to 64 bits and derives the clocks from it. Monotonic time is
 * the tick count scaled by the tick frequency, and real time is that plus a stored boot time, so
 * setting the clock only moves the boot time.
 */
#include "matter_glue/platform/zrb/SystemTimeSupport.h"

#include "lib/support/CodeUtils.h"
#include "matter_glue/platform/zrb/ZrbSingleton.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_kernel.h"

namespace chip {
namespace System {
namespace Clock {

namespace {

// Real time in microseconds at boot; 0 while unknown.
uint64_t sBootTimeUS;
uint32_t sLastTick;
uint32_t sTickWraps;

constexpr uint64_t kChipEpochSecondsSinceUnixEpoch = 946684800ull;

}  // namespace

uint64_t GetTickCount64() {
    // Reading the tick and updating the wrap state must be one step: a caller interrupted in
    // between could store an older tick and make the next read count a false wrap.
    VESK_CRITICAL_ENTER();
    uint32_t now = vesk_get_tick();
    // A smaller tick than last time means a wrap: 0xFFFFFFF0 followed by 0x10 gives 0x100000010.
    if(now < sLastTick) {
        sTickWraps++;
    }
    sLastTick = now;
    uint64_t ticks = (static_cast<uint64_t>(sTickWraps) << 32) | now;
    VESK_CRITICAL_EXIT();
    return ticks;
}

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
    // Multiplying before dividing keeps the fraction of a second: 1500 ticks at 1000 per second
    // are 1500000 microseconds.
    return Microseconds64(GetTickCount64() * 1000000ull / vesk_kernel_get_tick_frequency());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    return Milliseconds64(GetTickCount64() * 1000ull / vesk_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64& aCurTime) {
    (void)aCurTime;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
    if(sBootTimeUS == 0) {
        return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
    }
    aCurTime = Milliseconds64((sBootTimeUS + GetMonotonicMicroseconds64().count()) / 1000);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
    uint64_t monotonic = GetMonotonicMicroseconds64().count();
    // Setting 10 s at 4 s of uptime stores a boot time of 6 s. A time not later than the uptime
    // stores 0, which makes the clock unknown again.
    sBootTimeUS = aNewCurTime.count() > monotonic ? aNewCurTime.count() - monotonic : 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR InitClock_RealTime() {
    return SystemClock().SetClock_RealTime(Microseconds64(kChipEpochSecondsSinceUnixEpoch * 1000000ull));
}

ClockBase& SystemClock() {
    ZRB_SINGLETON_INSTANCE(ClockImpl);
}

}  // namespace Clock
}  // namespace System
}  // namespace chip
