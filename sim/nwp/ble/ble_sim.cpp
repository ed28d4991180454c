/*
 * Forwards power changes to the shared BLE world, and reads or replaces the host's public address
 * under the world lock, so that an address is never seen half written by another lock holder.
 */
#include "sim/nwp/ble/ble_sim.h"

#include "sim/nwp/ble/ble_air.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_world.h"
#include "sim/nwp/ble/nwp_host.h"

void ble_sim_power_on() {
    // Every part of the world exists before the world hears of the power.
    simble::Air::get();
    simble::nwp::Host::get();
    simble::central::list();
    simble::world_power_on();
}

void ble_sim_power_off() { simble::world_power_off(); }

void ble_sim_set_device_address(const std::array<uint8_t, 6>& address) {
    simble::WorldLock lock;
    simble::nwp::Host::get().public_address.a = address;
}

std::array<uint8_t, 6> ble_sim_device_address() {
    simble::WorldLock lock;
    return simble::nwp::Host::get().public_address.a;
}
