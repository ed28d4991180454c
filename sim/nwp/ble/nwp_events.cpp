#include "sim/nwp/ble/nwp_events.h"

#include "sim/nwp/ble/ble_world.h"
#include "sim/nwp/nwp_internal.h"

namespace simble::nwp {

namespace {

void raise_events() { ::nwp::raise(::nwp::IrqReasonEvents); }

}  // namespace

void events_post(std::function<void()> call) {
    // Queued at once, so that events keep the order in which the world raised them.
    ::nwp::post_call(std::move(call));
    World::get().after_unlock(raise_events);
}

void events_reset() { ::nwp::drop_calls(); }

}  // namespace simble::nwp
