/*
 * Turns the quadrature decoder's interrupts into signed step reports. The state in vesk_hal_qei
 * moves from idle to start on the first movement, to rotation at each finished velocity window,
 * and back to idle when a window is too slow. At rest only the movement interrupts matter; during
 * a turn they are masked and the window interrupts take over. vesk_hal_qei_process compares the
 * position with the last one and calls the callback.
 */
#include "targets/vesk_hal/vesk_hal_qei.h"

#include <stddef.h>

#include "si91x_device.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_resources.h"
#include "vesk/core/vesk_check.h"

#define VESK_HAL_QEI_ENCODING_MODE 1u
#define VESK_HAL_QEI_CLOCK_FREQUENCY 0x1FFu
#define VESK_HAL_QEI_DELTA_TIME 10000u
#define VESK_HAL_QEI_POSITION_MATCH 1u
#define VESK_HAL_QEI_VELOCITY_COMPARE 1u

#define VESK_HAL_QEI_MOVEMENT (QEI_INT_POSITION_RESET | QEI_INT_POSITION_MATCH)
#define VESK_HAL_QEI_WINDOW (QEI_INT_VELOCITY_LESS | QEI_INT_VELOCITY_DONE)

VeskHalQei vesk_hal_qei;

static uint32_t vesk_hal_qei_read(uint32_t offset) {
    return si91x_read32(QEI_BASE + offset);
}

static void vesk_hal_qei_write(uint32_t offset, uint32_t value) {
    si91x_write32(QEI_BASE + offset, value);
}

void vesk_hal_qei_init(void) {
    vesk_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    vesk_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    vesk_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFn3QEI_PHA);
    vesk_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFn3QEI_PHB);
    vesk_hal_bus_enable(VeskHalBusQEI_PCLK);
    vesk_hal_qei_write(QEI_CONTROL, VESK_HAL_QEI_ENCODING_MODE);
    vesk_hal_qei_write(QEI_CLOCK_FREQUENCY, VESK_HAL_QEI_CLOCK_FREQUENCY);
    vesk_hal_qei_write(QEI_DELTA_TIME, VESK_HAL_QEI_DELTA_TIME);
    vesk_hal_qei_write(QEI_POSITION_MATCH, VESK_HAL_QEI_POSITION_MATCH);
    vesk_hal_qei_write(QEI_VELOCITY_COMPARE, VESK_HAL_QEI_VELOCITY_COMPARE);
    vesk_hal_qei_write(QEI_INT_UNMASK, VESK_HAL_QEI_MOVEMENT);
    vesk_hal_qei_write(QEI_INT_MASK, QEI_INT_VELOCITY_DONE);
    // Comes last, so the decoder is fully set up before its interrupt can fire. Installing needs a
    // free id, so a second initialisation would stop the system.
    vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdQEI, VeskHalInterruptPriorityNormal, vesk_qei_irq_callback, NULL);
}

void vesk_hal_qei_set_delta_pos_callback(VeskHalQeiDeltaPosCallback callback, void* context) {
    if(!callback) vesk_crash("VeskHalQei callback pointer NULL");
    vesk_hal_qei.delta_pos_callback = callback;
    vesk_hal_qei.context = context;
}

// In the idle state this only resets the remembered position and reports nothing, so the caller
// must set the state first.
void vesk_hal_qei_process(uint16_t pos) {
    if(vesk_hal_qei.state == HalQeiStateIDLE) {
        vesk_hal_qei.pos = 0;
        return;
    }
    // The difference is taken modulo 65,536 and read as signed, so the counter may wrap: from 0 to
    // 65,535 is -1, and from 65,534 to 1 is 3. Movement between two reports must stay within
    // -32,768 to 32,767 for the sign to be right.
    int16_t delta = (int16_t)(pos - (uint16_t)vesk_hal_qei.pos);
    if(delta != 0 && vesk_hal_qei.delta_pos_callback) vesk_hal_qei.delta_pos_callback(delta, vesk_hal_qei.context);
    // Updated even with no callback set, so one installed later does not receive old steps.
    vesk_hal_qei.pos = pos;
}

static uint16_t vesk_hal_qei_position(void) {
    return (uint16_t)vesk_hal_qei_read(QEI_POSITION);
}

static uint32_t vesk_hal_qei_status(void) {
    return vesk_hal_qei_read(QEI_INT_STATUS);
}

void vesk_qei_irq_callback(void* context) {
    (void)context;
    if(vesk_hal_qei_status() & VESK_HAL_QEI_MOVEMENT) {
        // Movement from rest: report the first step and watch the velocity windows.
        if(vesk_hal_qei.state == HalQeiStateIDLE) {
            // Must precede the call below, which discards the position while the state is idle.
            vesk_hal_qei.state = HalQeiStateStart;
            vesk_hal_qei_process(vesk_hal_qei_position());
            vesk_hal_qei_write(QEI_INT_MASK, VESK_HAL_QEI_MOVEMENT);
            vesk_hal_qei_write(QEI_INT_UNMASK, VESK_HAL_QEI_WINDOW);
            vesk_hal_qei_write(QEI_VELOCITY_CONTROL, 1);
            // Clears window flags left from earlier, so that they are not taken for the end of a
            // window in this turn.
            vesk_hal_qei_write(QEI_INT_ACK, VESK_HAL_QEI_WINDOW);
        }
        vesk_hal_qei_write(QEI_INT_ACK, VESK_HAL_QEI_MOVEMENT);
    }
    // The status is read afresh for each test, so it reflects the acknowledgements just written.
    // This test precedes the one for rest: if both flags are set, the last steps are reported
    // before the idle state discards the position.
    if(vesk_hal_qei_status() & QEI_INT_VELOCITY_DONE) {
        vesk_hal_qei.state = HalQeiStateRotation;
        vesk_hal_qei_process(vesk_hal_qei_position());
        vesk_hal_qei_write(QEI_INT_ACK, QEI_INT_VELOCITY_DONE);
    }
    if(vesk_hal_qei_status() & QEI_INT_VELOCITY_LESS) {
        // At rest: counting starts again from 0 at the next movement.
        vesk_hal_qei.state = HalQeiStateIDLE;
        // With the state already idle, this sets the remembered position to 0, matching the
        // hardware counter cleared below.
        vesk_hal_qei_process(vesk_hal_qei_position());
        vesk_hal_qei_write(QEI_VELOCITY_CONTROL, 0);
        vesk_hal_qei_write(QEI_INT_ACK, VESK_HAL_QEI_WINDOW);
        vesk_hal_qei_write(QEI_INT_MASK, VESK_HAL_QEI_WINDOW);
        vesk_hal_qei_write(QEI_POSITION, 0);
        // Movement is let through again only after the counter is back at 0, the base for the next
        // turn's first report.
        vesk_hal_qei_write(QEI_INT_UNMASK, VESK_HAL_QEI_MOVEMENT);
    }
}
