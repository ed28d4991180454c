// The chip's master boot record: 496 bytes at 0x081F0000 of the chip's flash, written when the chip
// is made and read-only afterwards. It records the security configuration of both processors
// (secure boot, anti-rollback, signature checks, firmware encryption, debug ports).
#pragma once

#include <stdint.h>

#define SL_SI91X_MBR_ADDRESS 0x081F0000u
#define SL_SI91X_MBR_SIZE 496u

// Where the application core reads the record in place (on the chip the address itself).
const uint8_t* sl_si91x_mbr(void);
