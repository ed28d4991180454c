// The network processor's BLE side as the simulation drives it (for sim/ and tests only; the
// firmware sees only the SDK's headers in sim/nwp/include).
#pragma once

#include <array>
#include <stdint.h>

// The co-processor powers on (after hk_init, before the firmware runs) and off (before the
// kernel stops): the NWP's BLE host starts empty (no callbacks, database, advertising or lists),
// the air gets its clock, and a connected central loses its connection.
void ble_sim_power_on();
void ble_sim_power_off();

// The NWP's BLE device address (six octets, least significant first), kept across power cycles.
// The default, D4:17:9E:00:00:01, has the form of a static random address.
void ble_sim_set_device_address(const std::array<uint8_t, 6>& address);
std::array<uint8_t, 6> ble_sim_device_address();
