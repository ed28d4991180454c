// The pin table model.
#include "sim/chip/chip_gpio.h"

#include "sim/chip/chip.h"
#include "sim/chip/chip_internal.h"

namespace {

// Models chip pins as registers plus a computed level, and turns changes of that level into edge
// interrupts and observer calls. Register writes and outside drive both store their input and then
// go through update, which compares the new logic level with the one kept in the pin. An edge is
// latched in the interrupt status, and unmasked ones raise a line. The tables and observer are
// shared between threads, so public functions hold the chip lock, while the `_locked` ones rely on
// their caller for it. Interrupts and observer calls wait until that lock is released.
struct Pin {
    uint32_t config;  // HP/ULP pin register, or the UULP pin register
    uint32_t pad;     // HP/ULP pad register
    uint32_t ulp_on_hp;
    bool level;       // the level the logic sees, as last computed
};

// What the outside applies to a pad. The level counts only while driven is set.
struct Outside {
    bool driven;
    bool level;
};

struct Gpio {
    Pin hp[CHIP_GPIO_HP_PINS];
    Pin ulp[CHIP_GPIO_ULP_PINS];
    Pin uulp[CHIP_GPIO_UULP_PINS];
    uint32_t pad_select[2];
    uint32_t slot_config[2][CHIP_GPIO_SLOTS];  // [HP, ULP]
    // Bit 0 latches a detected edge and stays set, even for a masked slot, until software writes 1
    // to it or the chip is reset.
    uint32_t slot_status[2][CHIP_GPIO_SLOTS];
    uint32_t uulp_enable;
    uint32_t uulp_mask;
    // Shifted by one against the mask: pin 0 is bit 1 here but bit 0 in uulp_mask.
    uint32_t uulp_status;
};

Gpio gpio_state;
// Connections from outside survive a power-on reset.
Outside outside[ChipGpioDomainCount][CHIP_GPIO_HP_PINS];
ChipGpioObserver observer;
void* observer_context;

const uint32_t kPinCount[ChipGpioDomainCount] = {CHIP_GPIO_HP_PINS, CHIP_GPIO_ULP_PINS, CHIP_GPIO_UULP_PINS};

// Guards the public calls that take a domain and pin. The domain is tested before it indexes
// kPinCount.
bool valid(ChipGpioDomain domain, uint32_t pin) {
    return domain >= ChipGpioDomainHp && domain < ChipGpioDomainCount && pin < kPinCount[domain];
}

// Does no range check: callers must have checked the pin against its domain's count. A domain
// other than HP or ULP is taken as UULP.
Pin& pin_of(ChipGpioDomain domain, uint32_t pin) {
    if(domain == ChipGpioDomainHp) return gpio_state.hp[pin];
    if(domain == ChipGpioDomainUlp) return gpio_state.ulp[pin];
    return gpio_state.uulp[pin];
}

// Both direction bits mean input when set, so a config of 0 is a driving pin.
bool drives(ChipGpioDomain domain, const Pin& p) {
    if(domain == ChipGpioDomainUulp) return !(p.config & CHIP_GPIO_UULP_INPUT_EN);
    return !(p.config & CHIP_GPIO_PIN_INPUT);
}

bool output_value(ChipGpioDomain domain, const Pin& p) {
    if(domain == ChipGpioDomainUulp) return p.config & CHIP_GPIO_UULP_OUT;
    return p.config & CHIP_GPIO_PIN_OUT;
}

uint32_t pull_of(ChipGpioDomain domain, const Pin& p) {
    if(domain == ChipGpioDomainUulp) return 0;
    // For example, a pad value of 0x04 gives (0x04 & 0x06) >> 1 = 2, a pull-down.
    return (p.pad & CHIP_GPIO_PAD_PULL_MASK) >> CHIP_GPIO_PAD_PULL_SHIFT;
}

bool receiver_on(ChipGpioDomain domain, const Pin& p) {
    if(domain == ChipGpioDomainUulp) return p.config & CHIP_GPIO_UULP_BUFFER_EN;
    return p.pad & CHIP_GPIO_PAD_REN;
}

// Resolves the pad by priority: the pin's own output wins over outside drive, which wins over the
// pull. An outside level applied to an output is therefore remembered but shows only once the pin
// becomes an input.
bool pad_level(ChipGpioDomain domain, uint32_t pin) {
    const Pin& p = pin_of(domain, pin);
    if(drives(domain, p)) return output_value(domain, p);
    const Outside& o = outside[domain][pin];
    if(o.driven) return o.level;
    uint32_t pull = pull_of(domain, p);
    if(pull == 2) return false;
    return true;  // pulled up, or floating on the board's pull-up
}

bool logic_level(ChipGpioDomain domain, uint32_t pin) {
    return receiver_on(domain, pin_of(domain, pin)) && pad_level(domain, pin);
}

// One level change on its way to the observer, holding the values at the time of the edge because
// the pin may change again before delivery.
struct Change {
    ChipGpioDomain domain;
    uint32_t pin;
    bool level;
};

// Deferred half of update: it owns the Change allocated there and frees it, whether or not an
// observer is still set. The function and its context are copied together under the lock, so they
// belong to the same registration, and the call is made outside it so that the observer may use
// the chip's functions.
void notify_observer(void* context) {
    Change* change = static_cast<Change*>(context);
    ChipGpioObserver fn;
    void* fn_context;
    {
        chip::Guard guard;
        fn = observer;
        fn_context = observer_context;
    }
    if(fn) fn(change->domain, change->pin, change->level, fn_context);
    delete change;
}

// Checks all slots without stopping at a match, since several may select the same pin, for
// instance one for each edge.
void detect_slots(int domain_index, uint32_t pin, bool rose) {
    for(uint32_t slot = 0; slot < CHIP_GPIO_SLOTS; slot++) {
        uint32_t config = gpio_state.slot_config[domain_index][slot];
        // A config of 0x125 selects port 2, pin 5, so 2 * 16 + 5 = 37, on the rising edge. The
        // highest result is 3 * 16 + 15 = 63.
        uint32_t selected = ((config & CHIP_GPIO_SLOT_PORT_MASK) >> CHIP_GPIO_SLOT_PORT_SHIFT) * 16u +
                            (config & CHIP_GPIO_SLOT_PIN_MASK);
        if(selected != pin) continue;
        if(!(config & (rose ? CHIP_GPIO_SLOT_RISE : CHIP_GPIO_SLOT_FALL))) continue;
        // Latched before the mask is tested, so that raise_pending_slots can deliver the edge once
        // the slot is unmasked.
        gpio_state.slot_status[domain_index][slot] |= 1u;
        if(config & CHIP_GPIO_SLOT_MASK) continue;
        chip::raise_irq(domain_index == 0 ? CHIP_GPIO_IRQ_HP_SLOT0 + int(slot) : CHIP_GPIO_IRQ_ULP);
    }
}

// A falling edge on pin 2 needs enable bit 10, sets status bit 3 and is held back by mask bit 2.
// An edge that is not enabled leaves no status, so enabling it later does not bring it back.
void detect_uulp(uint32_t pin, bool rose) {
    uint32_t enable = rose ? (1u << pin) : (1u << (pin + 8));
    if(!(gpio_state.uulp_enable & enable)) return;
    gpio_state.uulp_status |= 1u << (pin + 1);
    if(gpio_state.uulp_mask & (1u << pin)) return;
    chip::raise_irq(CHIP_GPIO_IRQ_UULP);
}

// Recomputes a pin's level and reports an edge to whoever watches it.
void update(ChipGpioDomain domain, uint32_t pin, uint64_t now) {
    Pin& p = pin_of(domain, pin);
    bool level = logic_level(domain, pin);
    if(level == p.level) return;
    // Stored before anything is reported, so code called from here that reads the pin's stored
    // level finds the new one.
    p.level = level;
    if(domain == ChipGpioDomainUulp)
        detect_uulp(pin, level);
    else
        detect_slots(domain == ChipGpioDomainHp ? 0 : 1, pin, level);
    if(domain == ChipGpioDomainHp) chip::uart_hp_pad_changed_locked(uint8_t(pin), now);
    // Deferred because the observer must not run under the chip lock. With no observer set,
    // nothing is allocated.
    if(observer) chip_defer(notify_observer, new Change{domain, pin, level});
}

// A slot or enable change can unmask a status that is already set.
void raise_pending_slots(int domain_index) {
    for(uint32_t slot = 0; slot < CHIP_GPIO_SLOTS; slot++) {
        if(!(gpio_state.slot_status[domain_index][slot] & 1u)) continue;
        if(gpio_state.slot_config[domain_index][slot] & CHIP_GPIO_SLOT_MASK) continue;
        chip::raise_irq(domain_index == 0 ? CHIP_GPIO_IRQ_HP_SLOT0 + int(slot) : CHIP_GPIO_IRQ_ULP);
    }
}

void raise_pending_uulp() {
    for(uint32_t pin = 0; pin < CHIP_GPIO_UULP_PINS; pin++) {
        if((gpio_state.uulp_status & (1u << (pin + 1))) && !(gpio_state.uulp_mask & (1u << pin))) {
            chip::raise_irq(CHIP_GPIO_IRQ_UULP);
            // One line serves all UULP pins, so a single raise is enough however many are pending.
            return;
        }
    }
}

// Tells registers indexed by pin from the rest. On false the two outputs are left unset, so
// callers use them only after true.
bool pin_register(ChipGpioReg reg, ChipGpioDomain* domain, uint32_t* limit) {
    switch(reg) {
    case ChipGpioRegHpPin:
    case ChipGpioRegHpPad:
    case ChipGpioRegHpLevel:
        *domain = ChipGpioDomainHp;
        *limit = CHIP_GPIO_HP_PINS;
        return true;
    case ChipGpioRegUlpPin:
    case ChipGpioRegUlpPad:
    case ChipGpioRegUlpLevel:
    case ChipGpioRegUlpOnHp:
        *domain = ChipGpioDomainUlp;
        *limit = CHIP_GPIO_ULP_PINS;
        return true;
    case ChipGpioRegUulpPin:
    case ChipGpioRegUulpLevel:
        *domain = ChipGpioDomainUulp;
        *limit = CHIP_GPIO_UULP_PINS;
        return true;
    default: return false;
    }
}

uint32_t read_locked(ChipGpioReg reg, uint32_t index) {
    ChipGpioDomain domain;
    uint32_t limit;
    if(pin_register(reg, &domain, &limit)) {
        // An index out of range reads as 0, and a write to one is ignored.
        if(index >= limit) return 0;
        const Pin& p = pin_of(domain, index);
        switch(reg) {
        case ChipGpioRegHpPin:
        case ChipGpioRegUlpPin:
        case ChipGpioRegUulpPin: return p.config;
        case ChipGpioRegHpPad:
        case ChipGpioRegUlpPad: return p.pad;
        case ChipGpioRegUlpOnHp: return p.ulp_on_hp;
        // Only the three level registers get here. The level is worked out afresh from the pin's
        // registers and outside drive.
        default: return logic_level(domain, index) ? 1u : 0u;
        }
    }
    // Picks the slot table row, 0 for HP and 1 otherwise. The value has meaning only for the slot
    // registers below.
    int d = (reg == ChipGpioRegHpSlotConfig || reg == ChipGpioRegHpSlotStatus) ? 0 : 1;
    switch(reg) {
    case ChipGpioRegPadSelect: return index < 2 ? gpio_state.pad_select[index] : 0;
    case ChipGpioRegHpSlotConfig:
    case ChipGpioRegUlpSlotConfig: return index < CHIP_GPIO_SLOTS ? gpio_state.slot_config[d][index] : 0;
    case ChipGpioRegHpSlotStatus:
    case ChipGpioRegUlpSlotStatus: return index < CHIP_GPIO_SLOTS ? gpio_state.slot_status[d][index] : 0;
    case ChipGpioRegUulpIntEnable: return gpio_state.uulp_enable;
    case ChipGpioRegUulpIntMask: return gpio_state.uulp_mask;
    case ChipGpioRegUulpIntStatus: return gpio_state.uulp_status;
    default: return 0;
    }
}

void write_locked(ChipGpioReg reg, uint32_t index, uint32_t value, uint64_t now) {
    ChipGpioDomain domain;
    uint32_t limit;
    if(pin_register(reg, &domain, &limit)) {
        if(index >= limit) return;
        Pin& p = pin_of(domain, index);
        switch(reg) {
        case ChipGpioRegHpPin:
        case ChipGpioRegUlpPin:
        case ChipGpioRegUulpPin: p.config = value; break;
        case ChipGpioRegHpPad:
        case ChipGpioRegUlpPad: p.pad = value; break;
        case ChipGpioRegUlpOnHp: p.ulp_on_hp = value; break;
        // Returns rather than breaks, so a write to a level register triggers neither update nor
        // the UART call.
        default: return;  // levels are read only
        }
        // Any of these registers may alter direction, output, pull or receiver, so a plain
        // register write can produce an edge interrupt too.
        update(domain, index, now);
        // A peripheral's pin may have been routed to its pad or away from it.
        if(domain == ChipGpioDomainHp) chip::uart_hp_pad_changed_locked(uint8_t(index), now);
        return;
    }
    int d = (reg == ChipGpioRegHpSlotConfig || reg == ChipGpioRegHpSlotStatus) ? 0 : 1;
    switch(reg) {
    case ChipGpioRegPadSelect:
        if(index < 2) gpio_state.pad_select[index] = value;
        break;
    case ChipGpioRegHpSlotConfig:
    case ChipGpioRegUlpSlotConfig:
        if(index >= CHIP_GPIO_SLOTS) break;
        gpio_state.slot_config[d][index] = value;
        // The new config may have cleared the mask bit over an edge latched earlier.
        raise_pending_slots(d);
        break;
    case ChipGpioRegHpSlotStatus:
    case ChipGpioRegUlpSlotStatus:
        if(index < CHIP_GPIO_SLOTS) gpio_state.slot_status[d][index] &= ~value;
        break;
    case ChipGpioRegUulpIntEnable: gpio_state.uulp_enable = value; break;
    case ChipGpioRegUulpIntMask:
        gpio_state.uulp_mask = value;
        raise_pending_uulp();
        break;
    // With status 0x0A (pins 0 and 2), writing 0x02 leaves 0x08, so pin 2 stays pending.
    case ChipGpioRegUulpIntStatus: gpio_state.uulp_status &= ~value; break;
    default: break;
    }
}

// Levels at reset: every pin an input without receiver, so the logic reads 0.
void compute_levels() {
    for(int d = 0; d < ChipGpioDomainCount; d++)
        for(uint32_t pin = 0; pin < kPinCount[d]; pin++)
            pin_of(ChipGpioDomain(d), pin).level = logic_level(ChipGpioDomain(d), pin);
}

}  // namespace

namespace chip {

// Expects the chip lock to be held. Outside drive and the observer are left as they are.
void gpio_reset() {
    gpio_state = Gpio{};
    // The input bits must be set after clearing, because an all-zero config would make each pin an
    // output driving low.
    for(Pin& p : gpio_state.hp) p.config = CHIP_GPIO_PIN_INPUT;
    for(Pin& p : gpio_state.ulp) p.config = CHIP_GPIO_PIN_INPUT;
    for(Pin& p : gpio_state.uulp) p.config = CHIP_GPIO_UULP_INPUT_EN;
    compute_levels();
}

// Gives the pad level whether or not the pin's receiver is on, unlike the level register.
bool gpio_hp_level_locked(uint8_t pin) {
    if(pin >= CHIP_GPIO_HP_PINS) return false;
    return pad_level(ChipGpioDomainHp, pin);
}

bool gpio_hp_drives_function_locked(uint8_t pin, uint32_t function) {
    if(pin >= CHIP_GPIO_HP_PINS) return false;
    const Pin& p = gpio_state.hp[pin];
    // The function number alone is not enough: a pin set to that function but configured as input
    // does not count.
    return drives(ChipGpioDomainHp, p) && (p.config & CHIP_GPIO_PIN_FUNCTION_MASK) == function;
}

// Three-way level: 1 drives high, 0 drives low and -1 releases the pad to its pull. The caller
// holds the lock and passes the present cycle count.
void gpio_drive_hp_locked(uint8_t pin, int level, uint64_t now) {
    if(pin >= CHIP_GPIO_HP_PINS) return;
    Outside& o = outside[ChipGpioDomainHp][pin];
    o.driven = level >= 0;
    o.level = level > 0;
    update(ChipGpioDomainHp, pin, now);
}

}  // namespace chip

uint32_t chip_gpio_read(ChipGpioReg reg, uint32_t index) {
    chip::enter();
    chip::Guard guard;
    return read_locked(reg, index);
}

void chip_gpio_write(ChipGpioReg reg, uint32_t index, uint32_t value) {
    // Called before the Guard is taken, since it may preempt and that is not allowed under the
    // chip lock.
    uint64_t now = chip::enter();
    chip::Guard guard;
    write_locked(reg, index, value, now);
}

void chip_gpio_drive(ChipGpioDomain domain, uint32_t pin, bool level) {
    // Takes the cycle count from the kernel directly rather than through chip::enter, as this is
    // an outside event and not a register access by the firmware.
    uint64_t now = hk_cycles();
    chip::Guard guard;
    if(!valid(domain, pin)) return;
    outside[domain][pin] = Outside{true, level};
    update(domain, pin, now);
}

void chip_gpio_release(ChipGpioDomain domain, uint32_t pin) {
    uint64_t now = hk_cycles();
    chip::Guard guard;
    if(!valid(domain, pin)) return;
    outside[domain][pin] = Outside{false, false};
    // The pad falls back to its pull or floats high, so releasing a line that was held low can
    // itself be a rising edge.
    update(domain, pin, now);
}

// Reads the pad, not what the logic sees: an input with its receiver off can be high here while
// its level register reads 0.
bool chip_gpio_level(ChipGpioDomain domain, uint32_t pin) {
    chip::Guard guard;
    if(!valid(domain, pin)) return false;
    return pad_level(domain, pin);
}

// Takes the whole snapshot under one lock, so its fields agree with each other. An invalid domain
// or pin gives a state of zeros.
ChipGpioPinState chip_gpio_pin_state(ChipGpioDomain domain, uint32_t pin) {
    chip::Guard guard;
    ChipGpioPinState state{};
    if(!valid(domain, pin)) return state;
    const Pin& p = pin_of(domain, pin);
    state.level = pad_level(domain, pin);
    state.drives = drives(domain, p);
    state.output_value = output_value(domain, p);
    state.function = uint8_t(p.config & (domain == ChipGpioDomainUulp ? CHIP_GPIO_UULP_FUNCTION_MASK : CHIP_GPIO_PIN_FUNCTION_MASK));
    state.pull = uint8_t(pull_of(domain, p));
    state.receiver = receiver_on(domain, p);
    state.high_speed = domain != ChipGpioDomainUulp && (p.pad & CHIP_GPIO_PAD_DRIVE_HIGH);
    state.driven_outside = outside[domain][pin].driven;
    state.outside_level = outside[domain][pin].level;
    state.routed_to_hp = domain == ChipGpioDomainUlp && (p.ulp_on_hp & CHIP_GPIO_ULP_ON_HP_ENABLE);
    // Reads 0 for HP and UULP pins, as only the ULP routing register ever stores this field.
    state.routing_mode = uint8_t(p.ulp_on_hp & CHIP_GPIO_ULP_ON_HP_MODE_MASK);
    return state;
}

// Changes already deferred go to whichever observer is set when they are delivered, and a null
// function drops them.
void chip_gpio_set_observer(ChipGpioObserver fn, void* context) {
    chip::Guard guard;
    observer = fn;
    observer_context = context;
}
