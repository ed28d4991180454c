// The stack's clocks: a monotonic clock since boot and the real-time clock, which this device
// only knows once someone has set it. The platform supplies the clock (SystemClock()).
#pragma once

#include <stdint.h>

#include <chrono>

#include "lib/core/CHIPError.h"

namespace chip {
namespace System {
namespace Clock {

using Microseconds64 = std::chrono::duration<uint64_t, std::micro>;
using Milliseconds64 = std::chrono::duration<uint64_t, std::milli>;
using Milliseconds32 = std::chrono::duration<uint32_t, std::milli>;
using Milliseconds16 = std::chrono::duration<uint16_t, std::milli>;
using Seconds64 = std::chrono::duration<uint64_t>;
using Seconds32 = std::chrono::duration<uint32_t>;
using Seconds16 = std::chrono::duration<uint16_t>;

// A point on the monotonic clock, and a span of time for timers.
using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

inline constexpr Timeout kZero{0};

class ClockBase {
public:
    virtual ~ClockBase() = default;
    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) = 0;

    Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }
};

// The platform's clock.
ClockBase& SystemClock();

}  // namespace Clock
}  // namespace System
}  // namespace chip
