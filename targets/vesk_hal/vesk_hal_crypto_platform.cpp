#include "targets/vesk_hal/vesk_hal_crypto_platform.h"

void vesk_hal_crypto_platform_init(void) {
}
