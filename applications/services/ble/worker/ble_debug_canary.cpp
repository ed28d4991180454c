/*
 * Counts hits on a marker and tells the caller whether a hit counted, optionally logging a warning
 * for it. A hit-once canary accepts the first hit after a reset and ignores the rest, while other
 * types accept every hit. State and counter change only under the canary's lock, so of several
 * threads hitting a hit-once canary together just one gets true.
 */
#include "applications/services/ble/worker/ble_debug_canary.h"

#include <stdarg.h>
#include <stdlib.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

BleDebugCanary* ble_debug_canary_alloc(BleCanaryType type) {
    vesk_check(type < BleCanaryTypeCount);
    BleDebugCanary* canary = (BleDebugCanary*)malloc(sizeof(BleDebugCanary));
    canary->type = type;
    canary->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    return canary;
}

void ble_debug_canary_free(BleDebugCanary* canary) {
    vesk_check(canary);
    vesk_mutex_free(canary->lock);
    free(canary);
}

void ble_debug_canary_reset(BleDebugCanary* canary) {
    vesk_check(canary);
    vesk_check(vesk_mutex_acquire(canary->lock, VeskWaitForever) == VeskStatusOk);
    canary->state = false;
    canary->hit_count = 0;
    vesk_mutex_release(canary->lock);
}

// Called with the canary's lock held.
static bool ble_debug_canary_hit_locked(BleDebugCanary* canary) {
    // An ignored hit leaves the counter alone, so a hit-once canary never counts past 1 between
    // resets.
    if(canary->type == BleCanaryTypeHitOnce && canary->state) return false;
    canary->state = true;
    canary->hit_count++;
    return true;
}

bool ble_debug_canary_hit(BleDebugCanary* canary) {
    vesk_check(canary);
    vesk_check(vesk_mutex_acquire(canary->lock, VeskWaitForever) == VeskStatusOk);
    bool hit = ble_debug_canary_hit_locked(canary);
    vesk_mutex_release(canary->lock);
    return hit;
}

void ble_debug_canary_test_log(BleDebugCanary* canary, const char* tag, const char* format, ...) {
    vesk_check(canary && format);
    vesk_check(vesk_mutex_acquire(canary->lock, VeskWaitForever) == VeskStatusOk);
    // The check and the message share one hold of the lock, so warnings from one canary come out
    // in hit order.
    if(ble_debug_canary_hit_locked(canary)) {
        va_list args;
        va_start(args, format);
        vesk_log_vprint_format(VeskLogLevelWarn, tag, format, args);
        va_end(args);
    }
    vesk_mutex_release(canary->lock);
}
