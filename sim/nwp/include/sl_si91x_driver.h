// The network processor's commands on its common flash: the area that the application core may
// use, addresses 0x0000 to 0x4FFF (20,480 bytes, sectors of 4,096 bytes).
//
// Flash semantics: erased bytes read 0xFF; a write programs bytes without erasing, so it can only
// clear bits, and the processor checks afterwards that the flash holds what was written; an
// erase works on whole sectors.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#define SL_SI91X_COMMON_FLASH_SIZE 0x5000u
#define SL_SI91X_COMMON_FLASH_SECTOR_SIZE 0x1000u
// Most bytes one read or write command carries.
#define SL_SI91X_COMMON_FLASH_MAX_TRANSFER 1024u

// An address or length outside the area, a transfer above the limit, an erase that is not
// sector-aligned.
#define SL_STATUS_SI91X_COMMON_FLASH_INVALID_ACCESS ((sl_status_t)0x10062)
// After a write the flash does not hold the data (the place was not erased).
#define SL_STATUS_SI91X_COMMON_FLASH_VERIFY_FAILED ((sl_status_t)0x10063)
// The flash did not complete the command.
#define SL_STATUS_SI91X_COMMON_FLASH_FAILED ((sl_status_t)0x10064)

// Reads `length` bytes at `address` into `output_buffer`.
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer);
// flash_sector_erase_enable 0: programs `write_data_length` bytes of `write_data` at
// `write_address`. 1: erases `write_data_length` bytes from `write_address` (whole sectors;
// `write_data` is not used).
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                   uint32_t write_data_length, uint8_t flash_sector_erase_enable);
