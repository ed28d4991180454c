/*
 * Drives the pins of three domains through memory-mapped registers and passes their edge
 * interrupts on to registered callbacks. Configuration goes through vesk_hal_gpio_init_ex, which
 * validates the pin, enters a critical section and picks the routine for the pin's domain.
 * Registration fills an entry in gpio_interrupt first and unmasks the hardware last, and the
 * interrupt handlers later read that table to find the callback. HP and ULP pins share code and
 * take slots from a pool, while always-on pins index the table by pin number.
 */
#include "targets/vesk_hal/vesk_hal_gpio.h"

#include <stddef.h>

#include "si91x_device.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_critical.h"

// Shared by registration and the handlers. Static storage starts zeroed, so the callbacks begin
// null and the HP/ULP slots begin free.
GpioInterrupt gpio_interrupt;

// An unknown domain has zero pins, so the range check in vesk_hal_gpio_check_pin rejects any pin
// number in it.
static uint32_t vesk_hal_gpio_pin_count(GpioType type) {
    switch(type) {
    case GpioTypeHp: return GPIO_HP_PIN_COUNT;
    case GpioTypeUlp: return GPIO_ULP_PIN_COUNT;
    case GpioTypeUulp: return GPIO_UULP_PIN_COUNT;
    default: return 0;
    }
}

static uint32_t vesk_hal_gpio_read_reg(uint32_t offset) {
    return si91x_read32(GPIO_BASE + offset);
}

static void vesk_hal_gpio_write_reg(uint32_t offset, uint32_t value) {
    si91x_write32(GPIO_BASE + offset, value);
}

static void vesk_hal_gpio_check_pin(const GpioPin* pin) {
    vesk_check(pin);
    vesk_check(pin->pin < vesk_hal_gpio_pin_count(pin->type));
}

// HP and ULP pins: pad first (receiver, speed, pull), then multiplexer and direction.
static void vesk_hal_gpio_init_hp_ulp(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    bool hp = pin->type == GpioTypeHp;
    vesk_check(pull <= GpioPullDown);
    // The pad word is built from scratch, so settings from an earlier configuration do not linger;
    // the pull enumerator's value goes straight into the pull field, which is why it is
    // range-checked first.
    uint32_t pad = GPIO_PAD_REN | ((uint32_t)pull << GPIO_PAD_PULL_SHIFT);
    if(speed == GpioSpeedHigh) pad |= GPIO_PAD_DRIVE_HIGH;
    vesk_hal_gpio_write_reg(hp ? GPIO_HP_PAD_CONFIG(pin->pin) : GPIO_ULP_PAD_CONFIG(pin->pin), pad);
    uint32_t reg = hp ? GPIO_HP_PIN_CONFIG(pin->pin) : GPIO_ULP_PIN_CONFIG(pin->pin);
    // Only the output level survives from the old configuration, so reconfiguring an output does
    // not change the level it drives. Function and direction are rebuilt from zero.
    uint32_t config = vesk_hal_gpio_read_reg(reg) & GPIO_PIN_OUT;
    config |= (uint32_t)alt_fn & GPIO_PIN_FUNCTION_MASK;
    switch(mode) {
    case GpioModeInput: config |= GPIO_PIN_INPUT; break;
    // A clear input bit means output, and the rebuilt word already has it clear.
    case GpioModeOutputPushPull: break;
    case GpioModeOutputOpenDrain:
        // Driven low only when switched to output.
        config = (config | GPIO_PIN_INPUT) & ~GPIO_PIN_OUT;
        break;
    default: vesk_check(false);
    }
    vesk_hal_gpio_write_reg(reg, config);
}

// Works like the HP/ULP routine but has no pad register to write, so a pull is refused and the
// caller's speed is not passed on.
static void vesk_hal_gpio_init_uulp(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioAltFn alt_fn) {
    vesk_check(pull == GpioPullNo);
    uint32_t config = vesk_hal_gpio_read_reg(GPIO_UULP_PIN_CONFIG(pin->pin)) & GPIO_UULP_OUT;
    config |= GPIO_UULP_BUFFER_EN | ((uint32_t)alt_fn & GPIO_UULP_FUNCTION_MASK);
    switch(mode) {
    case GpioModeInput: config |= GPIO_UULP_INPUT_EN; break;
    case GpioModeOutputPushPull: break;
    case GpioModeOutputOpenDrain: config = (config | GPIO_UULP_INPUT_EN) & ~GPIO_UULP_OUT; break;
    default: vesk_check(false);
    }
    vesk_hal_gpio_write_reg(GPIO_UULP_PIN_CONFIG(pin->pin), config);
}

void vesk_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    vesk_hal_gpio_check_pin(pin);
    // The helpers read, change and write back a pin register; the critical section keeps an
    // interrupt from changing it in between.
    VESK_CRITICAL_ENTER();
    switch(pin->type) {
    case GpioTypeHp:
    case GpioTypeUlp: vesk_hal_gpio_init_hp_ulp(pin, mode, pull, speed, alt_fn); break;
    case GpioTypeUulp: vesk_hal_gpio_init_uulp(pin, mode, pull, alt_fn); break;
    default: vesk_check(false);
    }
    VESK_CRITICAL_EXIT();
}

void vesk_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vesk_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void vesk_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    vesk_hal_gpio_init_ex(pin, mode, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
}

bool vesk_hal_gpio_read(const GpioPin* pin) {
    vesk_hal_gpio_check_pin(pin);
    switch(pin->type) {
    case GpioTypeHp: return vesk_hal_gpio_read_reg(GPIO_HP_LEVEL(pin->pin)) & 1u;
    case GpioTypeUlp: return vesk_hal_gpio_read_reg(GPIO_ULP_LEVEL(pin->pin)) & 1u;
    case GpioTypeUulp: return vesk_hal_gpio_read_reg(GPIO_UULP_LEVEL(pin->pin)) & 1u;
    default: vesk_check(false);
    }
    // Reached by no valid pin: the three domains return above and an unknown one has already
    // stopped the system.
    return false;
}

void vesk_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_pin, uint8_t alt_fn) {
    vesk_hal_gpio_check_pin(ulp_pin);
    vesk_check(ulp_pin->type == GpioTypeUlp);
    // The whole register is replaced, and bits of alt_fn above the mode mask are dropped without
    // an error.
    vesk_hal_gpio_write_reg(GPIO_ULP_ON_HP(ulp_pin->pin), GPIO_ULP_ON_HP_ENABLE | (alt_fn & GPIO_ULP_ON_HP_MODE_MASK));
}

static uint32_t vesk_hal_gpio_slot_edges(GpioCondition cond) {
    switch(cond) {
    case GpioConditionRise: return GPIO_INT_RISE;
    case GpioConditionFall: return GPIO_INT_FALL;
    case GpioConditionRiseFall: return GPIO_INT_RISE | GPIO_INT_FALL;
    default: vesk_check(false);
    }
    return 0;
}

static void vesk_hal_gpio_add_hp_ulp_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                              void* context) {
    // The domain's enumerator is the row index, so GpioTypeHp and GpioTypeUlp must stay 0 and 1.
    GpioHpUlpInterrupt* slots = gpio_interrupt.hp_ulp[pin->type];
    uint32_t slot = 0;
    while(slot < GPIO_HP_ULP_INTERRUPT_SLOTS && slots[slot].callback) slot++;
    // Slots are not released in this driver, so registering the same pin twice uses two of the
    // eight.
    if(slot == GPIO_HP_ULP_INTERRUPT_SLOTS) vesk_crash("Maximum HP/ULP interrupt count exceeded");
    // The pointer is stored, not the pin's contents, so the pin object must outlive the
    // registration.
    slots[slot].gpio = pin;
    slots[slot].callback = callback;
    slots[slot].context = context;
    // The slot selects its pin as a port of 16 pins plus a number within it. Pin 46 gives port 46
    // / 16 = 2 and number 46 % 16 = 14.
    uint32_t port = ((uint32_t)pin->pin / 16u) % 4u;
    uint32_t config = (port << GPIO_INT_PORT_SHIFT) | ((uint32_t)pin->pin % 16u) | vesk_hal_gpio_slot_edges(cond);
    bool hp = pin->type == GpioTypeHp;
    // Clears an edge left over in the slot before the next write unmasks it; otherwise the new
    // callback could run at once for an old event.
    vesk_hal_gpio_write_reg(hp ? GPIO_HP_INT_STATUS(slot) : GPIO_ULP_INT_STATUS(slot), 1u);
    // Written without the mask bit: the slot is unmasked.
    vesk_hal_gpio_write_reg(hp ? GPIO_HP_INT_CONFIG(slot) : GPIO_ULP_INT_CONFIG(slot), config);
}

static void vesk_hal_gpio_add_uulp_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                            void* context) {
    vesk_assert(pin->pin < GPIO_UULP_PIN_COUNT);
    // A pin has one fixed entry, so a second registration replaces the callback and context
    // instead of adding another.
    GpioUulpInterrupt* entry = &gpio_interrupt.uulp[pin->pin];
    entry->callback = callback;
    entry->context = context;
    uint32_t enable = vesk_hal_gpio_read_reg(GPIO_UULP_INT_ENABLE);
    // Rising edges are enabled in the bits from 0 and falling edges in the bits from 8. Pin 2 with
    // GpioConditionRiseFall sets bits 2 and 10, which is 0x404.
    if(cond == GpioConditionRise || cond == GpioConditionRiseFall) enable |= 1u << pin->pin;
    if(cond == GpioConditionFall || cond == GpioConditionRiseFall) enable |= 1u << (pin->pin + 8u);
    vesk_hal_gpio_write_reg(GPIO_UULP_INT_ENABLE, enable);
    // Unmasking comes last, when the entry and the edge selection are in place.
    vesk_hal_gpio_write_reg(GPIO_UULP_INT_MASK, vesk_hal_gpio_read_reg(GPIO_UULP_INT_MASK) & ~(1u << pin->pin));
}

void vesk_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback, void* context) {
    vesk_check(pin);
    vesk_check(callback);
    vesk_check(cond <= GpioConditionRiseFall);
    // Finding a free slot and filling it must be one step, or two callers could claim the same
    // slot.
    VESK_CRITICAL_ENTER();
    switch(pin->type) {
    case GpioTypeHp:
    case GpioTypeUlp: vesk_hal_gpio_add_hp_ulp_callback(pin, cond, callback, context); break;
    case GpioTypeUulp: vesk_hal_gpio_add_uulp_callback(pin, cond, callback, context); break;
    default: vesk_check(false);
    }
    VESK_CRITICAL_EXIT();
}

// ---------------------------------------------------------------------------------------------
// Interrupt handlers

static void vesk_hal_gpio_hp_slot_irq(uint32_t slot) {
    // An HP slot has an interrupt line of its own, so the slot is known without reading a status
    // register.
    const GpioHpUlpInterrupt* entry = &gpio_interrupt.hp_ulp[GpioTypeHp][slot];
    if(entry->callback) entry->callback(entry->context);
    vesk_hal_gpio_write_reg(GPIO_HP_INT_STATUS(slot), 1u);
}

// Interrupts 52 to 59 serve HP slots 0 to 7 in order.
void IRQ052_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(0);
}

void IRQ053_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(1);
}

void IRQ054_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(2);
}

void IRQ055_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(3);
}

void IRQ056_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(4);
}

void IRQ057_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(5);
}

void IRQ058_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(6);
}

void IRQ059_Handler(void) {
    vesk_hal_gpio_hp_slot_irq(7);
}

// The ULP slots share this one interrupt, so the status of all eight is polled. A pending slot
// without a callback is still acknowledged.
void IRQ018_Handler(void) {
    for(uint32_t slot = 0; slot < GPIO_HP_ULP_INTERRUPT_SLOTS; slot++) {
        if(!(vesk_hal_gpio_read_reg(GPIO_ULP_INT_STATUS(slot)) & 1u)) continue;
        const GpioHpUlpInterrupt* entry = &gpio_interrupt.hp_ulp[GpioTypeUlp][slot];
        if(entry->callback) entry->callback(entry->context);
        vesk_hal_gpio_write_reg(GPIO_ULP_INT_STATUS(slot), 1u);
    }
}

void IRQ021_Handler(void) {
    uint32_t status = vesk_hal_gpio_read_reg(GPIO_UULP_INT_STATUS);
    for(uint32_t pin = 0; pin < GPIO_UULP_PIN_COUNT; pin++) {
        // Status bits sit one above the pin number, unlike the enable and mask bits. A status of
        // 0x0A has bits 1 and 3 set and so serves pins 0 and 2.
        uint32_t bit = 1u << (pin + 1u);
        if(!(status & bit)) continue;
        const GpioUulpInterrupt* entry = &gpio_interrupt.uulp[pin];
        if(entry->callback) entry->callback(entry->context);
        // Writes this pin's bit alone, so events of other pins in the register stay pending until
        // their turn.
        vesk_hal_gpio_write_reg(GPIO_UULP_INT_STATUS, bit);
    }
    // Tested after the loop, so callbacks of real pins have run before the system stops.
    if(status & GPIO_UULP_INT_STATUS_NOT_PRESENT) vesk_crash("Not present");
}

// This vector and the two below have no dispatch behind them; if one fires, the system stops
// instead of returning with the source unserved.
void IRQ050_Handler(void) {
    vesk_crash("Not implemented");
}

void IRQ051_Handler(void) {
    vesk_crash("Not implemented");
}

void IRQ019_Handler(void) {
    vesk_crash("Not implemented");
}
