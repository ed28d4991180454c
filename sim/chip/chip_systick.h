// The processor's system tick timer. The host kernel keeps its tick at 1 kHz; the timer model
// keeps what the board programs (reload, control) and switches the kernel's tick interrupt on or
// off with the timer's interrupt enable.
#pragma once

#include <stdint.h>

typedef enum {
    ChipSystickRegCtrl = 0,   // CHIP_SYSTICK_CTRL_*
    ChipSystickRegLoad = 1,   // reload value, 24 bits
    ChipSystickRegVal = 2,    // current value; any write clears it
    ChipSystickRegCalib = 3,  // read only
    ChipSystickRegCount = 4,
} ChipSystickReg;

#define CHIP_SYSTICK_CTRL_ENABLE 0x1u
#define CHIP_SYSTICK_CTRL_TICKINT 0x2u
#define CHIP_SYSTICK_CTRL_CLKSOURCE 0x4u  // processor clock
#define CHIP_SYSTICK_LOAD_MAX 0x00FFFFFFu

// Register access by the board layer (a preemption point).
uint32_t chip_systick_read(ChipSystickReg reg);
void chip_systick_write(ChipSystickReg reg, uint32_t value);

// Observation: the programmed reload value, and the tick rate it gives at the present core clock
// (0 while the timer is off).
uint32_t chip_systick_reload(void);
uint32_t chip_systick_rate_hz(void);
