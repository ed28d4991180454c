// The standard CRC-32 (IEEE 802.3, zlib): reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF.
#pragma once

#include <stddef.h>
#include <stdint.h>

// `crc` is the result of the previous piece (0 to start), so calls chain over pieces.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
