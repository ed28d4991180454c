#include "targets/vesk_hal/vesk_hal_crypto_platform.h"

#include <stdint.h>
#include <stdlib.h>

#include "mbedtls/platform.h"
#include "psa/crypto.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_mutex.h"

static VeskMutex* vesk_hal_crypto_platform_mutex;

// Mbed TLS treats a null result as an allocation failure; the firmware heap never returns one
// (exhaustion stops the system) and takes no request of 0 bytes, which Mbed TLS may make.
static void* vesk_hal_crypto_platform_calloc(size_t count, size_t size) {
    if(count != 0 && size > SIZE_MAX / count) return NULL;
    if(count == 0 || size == 0) return calloc(1, 1);
    return calloc(count, size);
}

static void vesk_hal_crypto_platform_free(void* pointer) {
    free(pointer);
}

void vesk_hal_crypto_platform_init(void) {
    mbedtls_platform_set_calloc_free(vesk_hal_crypto_platform_calloc, vesk_hal_crypto_platform_free);
    if(!vesk_hal_crypto_platform_mutex) vesk_hal_crypto_platform_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
}

void vesk_hal_crypto_platform_lock(void) {
    vesk_check(vesk_hal_crypto_platform_mutex != NULL);
    vesk_check(vesk_mutex_acquire(vesk_hal_crypto_platform_mutex, VeskWaitForever) == VeskStatusOk);
}

void vesk_hal_crypto_platform_unlock(void) {
    vesk_check(vesk_mutex_release(vesk_hal_crypto_platform_mutex) == VeskStatusOk);
}

// PSA's random source: the board's true random number generator.
extern "C" psa_status_t mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t* context,
                                                         uint8_t* output, size_t output_size, size_t* output_length) {
    (void)context;
    vesk_hal_random_fill_buf(output, (uint32_t)output_size);
    *output_length = output_size;
    return PSA_SUCCESS;
}
