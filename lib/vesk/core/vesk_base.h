// Base types shared by the whole runtime.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Status of runtime operations. 32 bits wide.
typedef enum {
    VeskStatusOk = 0,
    VeskStatusError = -1,
    VeskStatusErrorTimeout = -2,
    VeskStatusErrorResource = -3,
    VeskStatusErrorParameter = -4,
    VeskStatusErrorNoMemory = -5,
    VeskStatusErrorISR = -6,
    VeskStatusReserved = 0x7FFFFFFF,
} VeskStatus;

// Wait options and error results of thread flags and event flags. Results with bit 31 set are errors.
typedef enum {
    VeskFlagWaitAny = 0x00000000,
    VeskFlagWaitAll = 0x00000001,
    VeskFlagNoClear = 0x00000002,
    VeskFlagError = 0x80000000,
    VeskFlagErrorUnknown = 0xFFFFFFFF,
    VeskFlagErrorTimeout = 0xFFFFFFFE,
    VeskFlagErrorResource = 0xFFFFFFFD,
    VeskFlagErrorParameter = 0xFFFFFFFC,
    VeskFlagErrorISR = 0xFFFFFFFA,
} VeskFlag;

// Timeouts are kernel ticks (one tick is one millisecond).
#define VeskWaitForever 0xFFFFFFFFU

// A thread id is the kernel task handle; for runtime threads also the VeskThread pointer.
typedef void* VeskThreadId;
