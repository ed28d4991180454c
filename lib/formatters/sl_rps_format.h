// Text forms of the network processor's facts.
#pragma once

#include <stdint.h>

#include "vesk/core/vesk_string.h"

// The network processor's firmware version as its fields come.
typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

// "%x%x.%u.%u.%u.%u.%u.%u" of chip id, ROM id, major, minor, security, patch, customer id and
// build, into `string`: chip 0x1B, ROM 0x0E, 2.14.5.1 (security 5, patch 1), customer 0, build 17
// give "1be.2.14.5.1.0.17".
void sl_rps_format_nwp_version(VeskString* string, const SlRpsNwpVersion* version);
