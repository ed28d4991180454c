/*
 * Watches the device's health from one event loop with two timers. The periodic timer walks a
 * table of check functions and adds the failures to a shared error count; a poll with failures
 * also starts the one-shot timer, whose callback clears that count. Both callbacks run on the same
 * loop, so the count needs no lock. The check in the table makes a real signature with a stored
 * key, so it exercises key storage and signing together.
 */
#include "applications/services/supervisor/supervisor.h"

#include <stdlib.h>

#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "Supervisor"
#define SUPERVISOR_WIFI_RECORD_NAME "wifi"
// The device's TLS key (the TLS crypto service's key id Device: storage id 16 + 1).
#define SUPERVISOR_TLS_DEVICE_KEY_ID 0x11u
#define SUPERVISOR_TEST_MESSAGE_SIZE 256u

// A new check needs only a row here, because the poll takes the row count from the array. Each row
// can add one failure per poll, so more rows can reach the threshold sooner.
static const SupervisorPolledHealthCheck supervisor_polled_health_checks[] = {
    {"TlsCrypto", supervisor_check_tls_crypto},
};

bool supervisor_check_tls_crypto(void) {
    VeskHalCryptoKey* key = NULL;
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain,
                                                              VeskHalCryptoKeyTypeEcdsaPriv256,
                                                              SUPERVISOR_TLS_DEVICE_KEY_ID);
    // Has to come before the general error test, which would turn a missing key into a failure.
    if(status == VeskHalCryptoStatusNotFound) return true;
    if(status != VeskHalCryptoStatusOk) return false;
    bool healthy = false;
    VeskHalCryptoEcdsaSign* sign = NULL;
    if(vesk_hal_crypto_ecdsa_sign_init(&sign, VeskHalCryptoEcdsaModeSha256, key) == VeskHalCryptoStatusOk) {
        uint8_t* message = (uint8_t*)malloc(SUPERVISOR_TEST_MESSAGE_SIZE);
        vesk_hal_random_fill_buf(message, SUPERVISOR_TEST_MESSAGE_SIZE);
        uint8_t signature[VESK_HAL_CRYPTO_ECDSA_SIGNATURE_MAX_LENGTH];
        size_t length = sizeof(signature);
        healthy = vesk_hal_crypto_ecdsa_sign(sign, message, SUPERVISOR_TEST_MESSAGE_SIZE, signature, &length) ==
                  VeskHalCryptoStatusOk;
        free(message);
        vesk_hal_crypto_ecdsa_sign_deinit(sign);
    }
    // Also reached when the signing context could not be opened, so a key that was read is
    // released on either path.
    vesk_hal_crypto_key_free(key);
    return healthy;
}

static void supervisor_poll_callback(void* context) {
    Supervisor* supervisor = (Supervisor*)context;
    uint32_t failures = 0;
    for(size_t i = 0; i < sizeof(supervisor_polled_health_checks) / sizeof(supervisor_polled_health_checks[0]); i++) {
        const SupervisorPolledHealthCheck* check = &supervisor_polled_health_checks[i];
        if(!check->handler()) {
            VESK_LOG_W(TAG, "Health check failed: %s", check->name);
            failures++;
        }
    }
    if(failures > 0) {
        supervisor->error_count += failures;
        // Started again by each poll with failures, which pushes the clearing of the count back by
        // the full period.
        vesk_event_loop_timer_start(supervisor->cooldown_timer, SUPERVISOR_COOLDOWN_MS);
    }
    // The comparison is strict: a count of 10 goes on, 11 stops the system. With one check, a
    // failure every 5 s counted from 0 gets there 50 s after the first.
    if(supervisor->error_count > SUPERVISOR_ERROR_THRESHOLD) vesk_crash("Error threshold exceeded");
}

static void supervisor_cooldown_callback(void* context) {
    Supervisor* supervisor = (Supervisor*)context;
    supervisor->error_count = 0;
    VESK_LOG_D(TAG, "Resetting error count");
}

int32_t supervisor_srv(void* arg) {
    (void)arg;
    Supervisor* supervisor = (Supervisor*)malloc(sizeof(Supervisor));
    supervisor->event_loop = vesk_event_loop_alloc();
    supervisor->poll_timer = vesk_event_loop_timer_alloc(supervisor->event_loop, supervisor_poll_callback,
                                                         VeskEventLoopTimerTypePeriodic, supervisor);
    supervisor->cooldown_timer = vesk_event_loop_timer_alloc(supervisor->event_loop, supervisor_cooldown_callback,
                                                             VeskEventLoopTimerTypeOnce, supervisor);
    // The checks reach the network processor, which is up once the Wi-Fi service has its record.
    vesk_record_open(SUPERVISOR_WIFI_RECORD_NAME);
    // The cooldown timer is not started here; only a failed poll starts it.
    vesk_event_loop_timer_start(supervisor->poll_timer, SUPERVISOR_POLL_PERIOD_MS);
    vesk_event_loop_run(supervisor->event_loop);
    vesk_crash("Supervisor loop ended");
}
