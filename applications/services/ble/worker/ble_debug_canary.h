// A log limiter: a message that would repeat (a retry in a loop) is logged once until reset.
#pragma once

#include <stdint.h>

#include "vesk/core/vesk_mutex.h"

typedef enum {
    BleCanaryTypeHitOnce = 0,    // hits until the first hit, then not until reset
    BleCanaryTypeHitAlways = 1,  // always hits
    BleCanaryTypeCount = 2,
} BleCanaryType;

typedef struct {
    bool state;  // already hit
    BleCanaryType type;
    uint32_t hit_count;
    VeskMutex* lock;
    void* callback;  // unused
} BleDebugCanary;

BleDebugCanary* ble_debug_canary_alloc(BleCanaryType type);
void ble_debug_canary_free(BleDebugCanary* canary);
void ble_debug_canary_reset(BleDebugCanary* canary);
// Counts a hit and returns true when the canary lets the message through.
bool ble_debug_canary_hit(BleDebugCanary* canary);
// Logs the message at warning level when the canary hits.
void ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
