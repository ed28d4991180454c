// The crypto library's platform initialisation, the last step of the board start-up.
#pragma once

// Hook for the crypto library's platform set-up (sl_mbedtls_init). The crypto library is not part
// of the firmware yet: until it is, there is nothing to set up and this does nothing.
void vesk_hal_crypto_platform_init(void);
