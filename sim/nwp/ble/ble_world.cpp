#include "sim/nwp/ble/ble_world.h"

namespace simble {

World& World::get() {
    static World world;
    return world;
}

WorldLock::WorldLock() {
    // Reading the clock is a preemption point for a task: done before the lock is taken.
    uint64_t t = hk_cycles();
    World& w = World::get();
    w.mutex.lock();
    w.depth_++;
    w.now = w.powered ? t : 0;
}

WorldLock::~WorldLock() {
    World& w = World::get();
    // Retired objects go while the lock is still held (their destructors cancel timers); the
    // code that retired them has returned by now.
    while(!w.retired_.empty()) {
        std::vector<std::shared_ptr<void>> retired;
        retired.swap(w.retired_);
        retired.clear();
    }
    std::vector<std::function<void()>> deferred;
    deferred.swap(w.deferred_);
    w.depth_--;
    w.mutex.unlock();
    for(auto& fn : deferred) fn();
}

void World::fire(void* context) {
    uint32_t id = uint32_t(reinterpret_cast<uintptr_t>(context));
    WorldLock lock;
    World& w = World::get();
    auto it = w.timers_.find(id);
    if(it == w.timers_.end()) return;
    std::function<void()> fn = std::move(it->second.fn);
    w.timers_.erase(it);
    fn();
}

uint32_t World::timer_start(uint64_t at, std::function<void()> fn) {
    if(!powered) return 0;
    uint32_t id = ++next_timer_;
    if(id == 0) id = ++next_timer_;
    Timer& t = timers_[id];
    t.fn = std::move(fn);
    t.alarm = hk_alarm_at(at, fire, reinterpret_cast<void*>(uintptr_t(id)));
    return id;
}

void World::timer_cancel(uint32_t id) {
    auto it = timers_.find(id);
    if(it == timers_.end()) return;
    if(powered) hk_alarm_cancel(it->second.alarm);
    // The function may own objects whose destructors cancel timers: released after the erase.
    std::function<void()> fn = std::move(it->second.fn);
    timers_.erase(it);
}

void world_power_on() {
    uint64_t t = hk_cycles();
    WorldLock lock;
    World& w = World::get();
    w.timers_.clear();
    w.powered = true;
    w.now = t;
    for(auto& hook : w.power_hooks_) hook(true);
}

void world_power_off() {
    WorldLock lock;
    World& w = World::get();
    for(auto& hook : w.power_hooks_) hook(false);
    for(auto& entry : w.timers_) hk_alarm_cancel(entry.second.alarm);
    std::map<uint32_t, World::Timer> timers;
    timers.swap(w.timers_);
    w.powered = false;
}

void Timer::start_at(uint64_t at, std::function<void()> fn) {
    cancel();
    id_ = World::get().timer_start(at, [this, fn = std::move(fn)] {
        id_ = 0;
        fn();
    });
}

void Timer::cancel() {
    if(id_) World::get().timer_cancel(id_);
    id_ = 0;
}

}  // namespace simble
