// The store's lock hooks for tests that use the stand-in without the firmware: they count, and
// check that every begin is matched by an end.
#pragma once

#include <atomic>

struct Nvm3TestLock {
    static std::atomic<int> depth;
    static std::atomic<long> begins;
};
