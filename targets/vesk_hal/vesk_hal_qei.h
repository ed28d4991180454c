// The quadrature decoder: the rotary encoder's contacts become signed step counts. A turn is
// reported at its first step and then once per velocity window that saw movement, each report
// the signed count since the previous one; a window without movement ends the turn, after which
// counting starts again from 0.
#pragma once

#include <stdint.h>

typedef enum {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3,  // not entered
} VeskHalQeiState;

// Called from the decoder's interrupt with the steps since the previous report.
typedef void (*VeskHalQeiDeltaPosCallback)(int16_t delta, void* context);

typedef struct {
    VeskHalQeiState state;
    int pos;  // position counter at the last report, 0 after rest
    VeskHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
} VeskHalQei;

extern VeskHalQei vesk_hal_qei;

// Pins, clock gate, decoder settings and its interrupt (priority Normal).
void vesk_hal_qei_init(void);
// A null callback stops the system with "VeskHalQei callback pointer NULL".
void vesk_hal_qei_set_delta_pos_callback(VeskHalQeiDeltaPosCallback callback, void* context);

// The decoder's interrupt routine.
void vesk_qei_irq_callback(void* context);
// Reports the movement to `pos` (the low 16 bits of the position counter) since the last report.
void vesk_hal_qei_process(uint16_t pos);
