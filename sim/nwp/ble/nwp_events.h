// The SDK's event thread of the BLE side: the NWP's events reach the application's callbacks
// on a kernel task at priority 27 (the SDK's asynchronous receive-event thread), one at a time,
// in the order the NWP raised them. The NWP wakes the thread through its interrupt line to the
// application core.
#pragma once

#include <functional>

namespace simble::nwp {

// The NWP's interrupt line to the application core.
constexpr int kNwpIrq = 74;
constexpr unsigned kEventThreadPriority = 27;

// Queues one callback invocation (under the world's lock).
void events_post(std::function<void()> call);
// Creates the thread if this power cycle has none yet. From a task, without the world's lock.
void events_start();
// A new power cycle (under the world's lock): queued events and the thread are gone.
void events_reset();

}  // namespace simble::nwp
