// The quadrature decoder: a position counter moved by the encoder's steps, velocity windows,
// and the decoder's interrupt causes on interrupt 49.
//
// Each step moves the position counter by one (32 bits, wrapping). A step that makes the counter
// equal the position match value sets the position-count-match cause; a step below 0 (the counter
// wraps) sets the position-counter-reset cause. While the velocity counter runs, windows follow
// one another, each `delta time` periods of the velocity clock (the core clock divided by the
// clock frequency field + 1; 10,000 x 512 cycles = 28.4 ms with the board's settings). At the end
// of a window the number of steps in it becomes the velocity, the velocity-computation-over
// cause sets, and velocity-less-than too when the velocity is below the compare value. A cause
// that is set and not masked raises the interrupt.
//
// Steps come from outside (chip_qei_turn), at a given speed, in simulated time.
#pragma once

#include <stdint.h>

#define CHIP_QEI_IRQ 49

#define CHIP_QEI_INT_POSITION_RESET 0x01u
#define CHIP_QEI_INT_INDEX_MATCH 0x02u
#define CHIP_QEI_INT_POSITION_ERROR 0x04u
#define CHIP_QEI_INT_VELOCITY_LESS 0x08u
#define CHIP_QEI_INT_POSITION_MATCH 0x10u
#define CHIP_QEI_INT_VELOCITY_DONE 0x20u
#define CHIP_QEI_INT_ALL 0x3Fu

typedef enum {
    ChipQeiRegControl = 0,           // encoding mode in bits 0-1
    ChipQeiRegClockFrequency = 1,    // velocity clock divider field (9 bits)
    ChipQeiRegDeltaTime = 2,         // velocity window length in velocity clock periods
    ChipQeiRegPositionMatch = 3,
    ChipQeiRegVelocityCompare = 4,
    ChipQeiRegPosition = 5,          // the position counter (read and write)
    ChipQeiRegVelocity = 6,          // read only: steps in the last window
    ChipQeiRegIntStatus = 7,         // read only
    ChipQeiRegIntAck = 8,            // write 1: clear a cause
    ChipQeiRegIntMask = 9,           // write 1: mask a cause; read: the masked causes
    ChipQeiRegIntUnmask = 10,        // write 1: unmask a cause
    ChipQeiRegVelocityControl = 11,  // bit 0: velocity counter running
    ChipQeiRegCount = 12,
} ChipQeiReg;

// Register access by the board layer (a preemption point).
uint32_t chip_qei_read(ChipQeiReg reg);
void chip_qei_write(ChipQeiReg reg, uint32_t value);

// Turns the encoder by `steps` (negative: the other way) at `steps_per_second`, the first step
// one step time from now (or from the end of the turn still in progress). Any host thread.
void chip_qei_turn(int32_t steps, uint32_t steps_per_second);
// Steps of the turns given that have not happened yet.
uint32_t chip_qei_steps_pending(void);
// Observation: the position counter.
int32_t chip_qei_position(void);
