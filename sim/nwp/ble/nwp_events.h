// The BLE side's events reach the application's callbacks on the SDK's asynchronous
// receive-event thread, the one the Wi-Fi side's events take (priority 27), one at a time and in
// the order the NWP raised them; the NWP wakes the thread through its interrupt line.
#pragma once

#include <functional>

namespace simble::nwp {

// Queues one callback invocation (under the world's lock); the line is raised once the lock is
// released.
void events_post(std::function<void()> call);
// A new power cycle (under the world's lock): the queued invocations are gone.
void events_reset();

}  // namespace simble::nwp
