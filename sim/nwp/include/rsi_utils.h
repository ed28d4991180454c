// Octet helpers of the network processor's SDK.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes `val` as two octets, least significant first.
void rsi_uint16_to_2bytes(uint8_t* dBuf, uint16_t val);
// Reads two octets, least significant first.
uint16_t rsi_bytes2R_to_uint16(const uint8_t* dBuf);

#ifdef __cplusplus
}
#endif
