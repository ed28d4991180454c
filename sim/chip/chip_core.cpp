// The chip lock, deferred interrupt lines and work, model alarms and the power-on reset.
#include <mutex>
#include <utility>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/chip_internal.h"

namespace chip {

namespace {

std::mutex chip_mutex;

struct Deferred {
    void (*fn)(void*);
    void* context;
};

// Per host thread: the nesting depth of Guard and what waits for the lock to be released.
thread_local int guard_depth = 0;
thread_local std::vector<int> pending_irqs;
thread_local std::vector<Deferred> pending_work;

}  // namespace

Guard::Guard() {
    if(guard_depth++ == 0) chip_mutex.lock();
}

Guard::~Guard() {
    if(--guard_depth != 0) return;
    chip_mutex.unlock();
    // Raising a line from the CPU's thread may run the handler at once, and a handler calls
    // back into the chip: so only now, with the lock released.
    while(!pending_irqs.empty() || !pending_work.empty()) {
        std::vector<int> irqs;
        std::vector<Deferred> work;
        irqs.swap(pending_irqs);
        work.swap(pending_work);
        for(const Deferred& d : work) d.fn(d.context);
        for(int irqn : irqs) hk_irq_set_pending(irqn);
        // The storage goes back for the next ones (a raised line would otherwise allocate).
        irqs.clear();
        work.clear();
        if(pending_irqs.empty()) pending_irqs.swap(irqs);
        if(pending_work.empty()) pending_work.swap(work);
    }
}

void raise_irq(int irqn) {
    for(int pending : pending_irqs)
        if(pending == irqn) return;
    pending_irqs.push_back(irqn);
}

uint64_t enter() {
    return hk_cycles();
}

void alarm_schedule(Alarm& alarm, uint64_t at, uint64_t now, hk_alarm_fn fire, void* context) {
    if(!hk_is_initialised()) {
        alarm.id = 0;
        return;
    }
    // A due alarm fires at the next preemption point, well within a tick.
    bool lost = alarm.id != 0 && alarm.at + HK_CYCLES_PER_TICK < now;
    if(alarm.id != 0 && !lost && alarm.at <= at) return;
    if(alarm.id != 0) hk_alarm_cancel(alarm.id);
    alarm.id = hk_alarm_at(at, fire, context);
    alarm.at = at;
}

void alarm_fired(Alarm& alarm, uint64_t now) {
    if(alarm.id != 0 && alarm.at <= now) alarm.id = 0;
}

void alarm_cancel(Alarm& alarm) {
    if(alarm.id != 0) hk_alarm_cancel(alarm.id);
    alarm.id = 0;
}

}  // namespace chip

void chip_power_on_reset(void) {
    chip::Guard guard;
    chip::clock_reset();
    chip::systick_reset();
    chip::nvic_reset();
    chip::gpio_reset();
    chip::dma_reset();
    chip::uart_reset();
    chip::pwm_reset();
    chip::qei_reset();
    chip::rng_reset();
}

void chip_defer(void (*fn)(void* context), void* context) {
    if(chip::guard_depth == 0) {
        fn(context);
        return;
    }
    chip::pending_work.push_back(chip::Deferred{fn, context});
}
