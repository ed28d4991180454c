// lwIP's compiler and platform layer for the firmware: the chip is little-endian, assertions stop
// the system with a crash report, random numbers come from the board's generator.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#ifndef BYTE_ORDER
#define BYTE_ORDER LITTLE_ENDIAN
#endif
// The C library's error numbers.
#define LWIP_ERRNO_STDINCLUDE 1

#ifdef __cplusplus
extern "C" {
#endif
// Logs the failed assertion and stops the system.
void lwip_glue_platform_assert(const char* message, const char* file, int line) __attribute__((noreturn));
uint32_t lwip_glue_rand(void);
#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
    } while(0)
#define LWIP_PLATFORM_ASSERT(x) lwip_glue_platform_assert((x), __FILE__, __LINE__)
#define LWIP_RAND() lwip_glue_rand()
