// The clock of the Matter stack on the kernel's tick: monotonic time since boot in 64 bits, and
// a real-time clock held as the real time at boot (unknown until someone sets it).
#pragma once

#include <stdint.h>

#include "system/SystemClock.h"

namespace chip {
namespace System {
namespace Clock {

class ClockImpl : public ClockBase {
public:
    Microseconds64 GetMonotonicMicroseconds64() override;
    Milliseconds64 GetMonotonicMilliseconds64() override;
    // Microseconds of real time are not kept: CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE.
    CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) override;
    // CHIP_ERROR_REAL_TIME_NOT_SYNCED while the time at boot is unknown.
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) override;
    CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) override;
};

// The kernel's tick count in 64 bits: the 32-bit count with the wraps seen so far (each read
// notices a wrap, and the stack reads the clock far more often than every 49 days).
uint64_t GetTickCount64();

// Sets the real-time clock to 2000-01-01 00:00:00 UTC as of now.
CHIP_ERROR InitClock_RealTime();

}  // namespace Clock
}  // namespace System
}  // namespace chip
