// A spinning microsecond timer on the processor's cycle counter.
#pragma once

#include <stdint.h>

typedef struct {
    uint32_t start;     // cycle counter at creation
    uint32_t duration;  // cycles
} PreciseTimer;

typedef bool (*TimerConditionCallback)(void* context);

// The duration in cycles must fit in 32 bits (at 180 MHz: about 23.8 s), else the system stops.
void precise_timer_create(PreciseTimer* timer, uint32_t duration_us);
// Whether the duration has passed (modulo 2^32, so a counter wrap does not matter).
bool precise_timer_is_expired(const PreciseTimer* timer);
// Spins, checking `condition` and then the expiry, until one of them holds. True only when the
// condition held at a check at which the time had not run out.
bool precise_timer_wait_for(const PreciseTimer* timer, TimerConditionCallback condition, void* context);
