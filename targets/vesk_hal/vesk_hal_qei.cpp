#include "targets/vesk_hal/vesk_hal_qei.h"

#include <stddef.h>

#include "sim/chip/chip_qei.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_interrupt.h"
#include "targets/vesk_hal/vesk_hal_resources.h"
#include "vesk/core/vesk_check.h"

#define VESK_HAL_QEI_ENCODING_MODE 1u
#define VESK_HAL_QEI_CLOCK_FREQUENCY 0x1FFu
#define VESK_HAL_QEI_DELTA_TIME 10000u
#define VESK_HAL_QEI_POSITION_MATCH 1u
#define VESK_HAL_QEI_VELOCITY_COMPARE 1u

#define VESK_HAL_QEI_POSITION_RESET (1u << 0)
#define VESK_HAL_QEI_VELOCITY_LESS (1u << 3)
#define VESK_HAL_QEI_POSITION_MATCH_HIT (1u << 4)
#define VESK_HAL_QEI_VELOCITY_DONE (1u << 5)
#define VESK_HAL_QEI_MOVEMENT (VESK_HAL_QEI_POSITION_RESET | VESK_HAL_QEI_POSITION_MATCH_HIT)
#define VESK_HAL_QEI_WINDOW (VESK_HAL_QEI_VELOCITY_LESS | VESK_HAL_QEI_VELOCITY_DONE)

VeskHalQei vesk_hal_qei;

void vesk_hal_qei_init(void) {
    vesk_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    vesk_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    vesk_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFn3QEI_PHA);
    vesk_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedLow, GpioAltFn3QEI_PHB);
    vesk_hal_bus_enable(VeskHalBusQEI_PCLK);
    chip_qei_write(ChipQeiRegControl, VESK_HAL_QEI_ENCODING_MODE);
    chip_qei_write(ChipQeiRegClockFrequency, VESK_HAL_QEI_CLOCK_FREQUENCY);
    chip_qei_write(ChipQeiRegDeltaTime, VESK_HAL_QEI_DELTA_TIME);
    chip_qei_write(ChipQeiRegPositionMatch, VESK_HAL_QEI_POSITION_MATCH);
    chip_qei_write(ChipQeiRegVelocityCompare, VESK_HAL_QEI_VELOCITY_COMPARE);
    chip_qei_write(ChipQeiRegIntUnmask, VESK_HAL_QEI_MOVEMENT);
    chip_qei_write(ChipQeiRegIntMask, VESK_HAL_QEI_VELOCITY_DONE);
    vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdQEI, VeskHalInterruptPriorityNormal, vesk_qei_irq_callback, NULL);
}

void vesk_hal_qei_set_delta_pos_callback(VeskHalQeiDeltaPosCallback callback, void* context) {
    if(!callback) vesk_crash("VeskHalQei callback pointer NULL");
    vesk_hal_qei.delta_pos_callback = callback;
    vesk_hal_qei.context = context;
}

void vesk_hal_qei_process(uint16_t pos) {
    if(vesk_hal_qei.state == HalQeiStateIDLE) {
        vesk_hal_qei.pos = 0;
        return;
    }
    int16_t delta = (int16_t)(pos - (uint16_t)vesk_hal_qei.pos);
    if(delta != 0 && vesk_hal_qei.delta_pos_callback) vesk_hal_qei.delta_pos_callback(delta, vesk_hal_qei.context);
    vesk_hal_qei.pos = pos;
}

static uint16_t vesk_hal_qei_position(void) {
    return (uint16_t)chip_qei_read(ChipQeiRegPosition);
}

static uint32_t vesk_hal_qei_status(void) {
    return chip_qei_read(ChipQeiRegIntStatus);
}

void vesk_qei_irq_callback(void* context) {
    (void)context;
    if(vesk_hal_qei_status() & VESK_HAL_QEI_MOVEMENT) {
        // Movement from rest: report the first step and watch the velocity windows.
        if(vesk_hal_qei.state == HalQeiStateIDLE) {
            vesk_hal_qei.state = HalQeiStateStart;
            vesk_hal_qei_process(vesk_hal_qei_position());
            chip_qei_write(ChipQeiRegIntMask, VESK_HAL_QEI_MOVEMENT);
            chip_qei_write(ChipQeiRegIntUnmask, VESK_HAL_QEI_WINDOW);
            chip_qei_write(ChipQeiRegVelocityControl, 1);
            chip_qei_write(ChipQeiRegIntAck, VESK_HAL_QEI_WINDOW);
        }
        chip_qei_write(ChipQeiRegIntAck, VESK_HAL_QEI_MOVEMENT);
    }
    if(vesk_hal_qei_status() & VESK_HAL_QEI_VELOCITY_DONE) {
        vesk_hal_qei.state = HalQeiStateRotation;
        vesk_hal_qei_process(vesk_hal_qei_position());
        chip_qei_write(ChipQeiRegIntAck, VESK_HAL_QEI_VELOCITY_DONE);
    }
    if(vesk_hal_qei_status() & VESK_HAL_QEI_VELOCITY_LESS) {
        // At rest: counting starts again from 0 at the next movement.
        vesk_hal_qei.state = HalQeiStateIDLE;
        vesk_hal_qei_process(vesk_hal_qei_position());
        chip_qei_write(ChipQeiRegVelocityControl, 0);
        chip_qei_write(ChipQeiRegIntAck, VESK_HAL_QEI_WINDOW);
        chip_qei_write(ChipQeiRegIntMask, VESK_HAL_QEI_WINDOW);
        chip_qei_write(ChipQeiRegPosition, 0);
        chip_qei_write(ChipQeiRegIntUnmask, VESK_HAL_QEI_MOVEMENT);
    }
}
