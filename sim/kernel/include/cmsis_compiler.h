// The processor core's intrinsics, with the names of the core's support header, for what the
// firmware needs of the core itself: the interrupt masks, the exception it is in, and waiting.
// The host kernel implements them: it is the simulated core that takes the interrupts.
//
// PRIMASK disables every interrupt. BASEPRI holds off the interrupts whose priority number is at
// or above its value; the priority sits in the register's top configPRIO_BITS bits (priority 5
// reads 0x14), and 0 means no threshold.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 while interrupts are disabled.
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t priMask);
void __disable_irq(void);
void __enable_irq(void);

uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t basePri);
// Sets BASEPRI only when that raises the threshold (a lower non-zero value, or any value over 0).
void __set_BASEPRI_MAX(uint32_t basePri);

// The number of the exception being handled (16 + the interrupt number for interrupts); 0 in
// thread mode.
uint32_t __get_IPSR(void);

// Waits for an interrupt: pending interrupts are taken, then execution goes on. With PRIMASK set
// the simulated core does not come back: it halts for good (the chip's core would wake on a
// pending interrupt without taking it; the firmware waits with interrupts disabled only in its
// final halt loop). The simulation learns of the halt through its halt hook.
void __WFI(void);

#ifdef __cplusplus
}
#endif
